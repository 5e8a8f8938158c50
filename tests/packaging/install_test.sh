#!/bin/sh
# Installs the build into a temporary prefix, checks the installed desktop
# entry, AppStream metadata and icons with Debian's validators, then starts
# the program from its desktop entry as a launcher does and waits for its
# window. Runs on a private X server and Secret Service.
# Usage: install_test.sh BUILD_DIR APP_ID
set -eu
build=$1
app_id=$2
scratch=$(mktemp -d)
prefix=$scratch/prefix
# The programs started from this test's prefix (the launcher's child is not
# this shell's): found by their executable, which only this test installed.
started() {
  find /proc -mindepth 2 -maxdepth 2 -name exe -lname "$prefix/bin/velkin" 2>/dev/null | cut -d/ -f3
}
cleanup() {
  for p in $(started); do kill "$p" 2>/dev/null || true; done
  n=0
  while [ -n "$(started)" ] && [ $n -lt 50 ]; do sleep 0.1; n=$((n + 1)); done
  for p in $(started); do kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" || { cat "$scratch/install.log" >&2; fail "cmake --install"; }

share=$prefix/share
desktop=$share/applications/$app_id.desktop
metainfo=$share/metainfo/$app_id.metainfo.xml
for f in bin/velkin share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
  share/icons/hicolor/scalable/apps/$app_id.svg; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
[ -x "$prefix/bin/velkin" ] || fail "bin/velkin is not executable"

# The PNG icons: one per size, each of its folder's size.
for size in 32 128 256; do
  png=$share/icons/hicolor/${size}x$size/apps/$app_id.png
  [ -f "$png" ] || fail "no ${size}x$size icon"
  # Width and height: the big-endian words at bytes 16 and 20 of a PNG.
  dims=$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
  [ "$dims" = "${size}x$size" ] || fail "the ${size}x$size icon is $dims"
done

desktop-file-validate "$desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"

# What the launcher reads: name, comment, categories, icon, command and window class.
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Name)" = "Velkin" ] || fail "Name is '$(entry Name)'"
[ "$(entry Comment)" = "Velkin — local-first API workspace" ] || fail "Comment is '$(entry Comment)'"
[ "$(entry Categories)" = "Development;WebDevelopment;" ] || fail "Categories is '$(entry Categories)'"
[ "$(entry Icon)" = "$app_id" ] || fail "Icon is '$(entry Icon)'"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" || fail "metainfo names no launchable"

# Start it the way a launcher does: by its desktop file id, found through the
# data folders, with the installed bin folder on PATH; from a folder outside
# the source tree, on a fresh data folder.
cd "$scratch"
export XDG_DATA_DIRS="$share:/usr/share" PATH="$prefix/bin:$PATH" XDG_DATA_HOME="$scratch/data"
gtk-launch "$app_id" >"$scratch/launch.log" 2>&1 || { cat "$scratch/launch.log" >&2; fail "gtk-launch"; }

# The window: a mapped top-level window titled "Velkin" whose class is the
# desktop entry's StartupWMClass and whose process is the installed program.
wm_class=$(entry StartupWMClass)
window=
i=0
while [ $i -lt 150 ]; do
  for id in $(xwininfo -root -children 2>/dev/null | awk '/"Velkin": \(/ { print $1 }'); do
    xwininfo -id "$id" | grep -q 'Map State: IsViewable' || continue
    p=$(xprop -id "$id" _NET_WM_PID | awk '{ print $3 }')
    [ -n "$p" ] && [ "$(readlink "/proc/$p/exe" 2>/dev/null)" = "$prefix/bin/velkin" ] || continue
    window=$id
  done
  [ -n "$window" ] && break
  i=$((i + 1))
  sleep 0.2
done
[ -n "$window" ] || { cat "$scratch/launch.log" >&2; fail "no window of the installed program within 30 s"; }
xprop -id "$window" WM_CLASS | grep -q "\"$wm_class\"" || fail "window class $(xprop -id "$window" WM_CLASS) lacks '$wm_class'"
width=$(xwininfo -id "$window" | awk '/Width:/ { print $2 }')
[ "$width" -ge 960 ] || fail "window is $width wide"
echo "the installed program shows its window $window"
