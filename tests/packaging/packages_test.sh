#!/bin/sh
# Makes the packages with CPack from the build and checks them: the .deb
# (control data, contents, the program and its desktop module stripped, the
# -dbgsym package, and an install and removal with dpkg into a scratch root)
# and the update archive (one top-level folder with the installed tree, the
# .debug files beside it).
# Usage: packages_test.sh BUILD_DIR APP_ID VERSION PLATFORM_KEY
set -eu
build=$1
app_id=$2
version=$3
platform=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

out=$scratch/out
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$scratch/cpack.log" 2>&1 || { cat "$scratch/cpack.log" >&2; fail "cpack"; }

arch=$(dpkg --print-architecture)
deb=$out/velkin_${version}_$arch.deb
ddeb=$out/velkin-dbgsym_${version}_$arch.ddeb
archive=$out/velkin-$version-$platform.tar.gz
debug=$out/velkin-$version-$platform.debug
module_debug=$out/velkin-$version-$platform-desktop.debug
module=lib/velkin/$version/velkin-desktop.so
for f in "$deb" "$ddeb" "$archive" "$debug" "$module_debug"; do
  [ -f "$f" ] || { ls -l "$out" >&2; fail "cpack made no $(basename "$f")"; }
done

# ELF checks: no debug sections, and the build id that ties a program to its
# debug file.
has_debug_info() { readelf -S --wide "$1" | grep -q '\.debug_info'; }
build_id() { readelf -n "$1" | awk '/Build ID:/ { print $3 }'; }

# ---- the .deb -------------------------------------------------------------------
info=$(dpkg-deb --info "$deb")
field() { dpkg-deb --field "$deb" "$1"; }
[ "$(field Package)" = velkin ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$version" ] || fail "Version is '$(field Version)'"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture is '$(field Architecture)'"
# Dependencies come from the shared libraries the program and its desktop
# module link.
depends=$(field Depends)
for lib in libc6 libstdc++6 libgtk-3-0 libwebkit2gtk-4.1-0 libsecret-1-0 libsqlite3-0 libcurl4 libssl3 libicu; do
  echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib: $depends"
done
echo "$info" | grep -q 'Description: local-first API workspace' || fail "no description: $info"

contents=$(dpkg-deb --contents "$deb" | awk '{ print $6 }')
for f in ./usr/bin/velkin ./usr/$module ./usr/share/applications/$app_id.desktop ./usr/share/metainfo/$app_id.metainfo.xml \
  ./usr/share/icons/hicolor/32x32/apps/$app_id.png ./usr/share/icons/hicolor/128x128/apps/$app_id.png \
  ./usr/share/icons/hicolor/256x256/apps/$app_id.png ./usr/share/icons/hicolor/scalable/apps/$app_id.svg; do
  echo "$contents" | grep -qx "$f" || fail "the .deb lacks $f"
done
outside=$(echo "$contents" | grep -v '^\./usr/' | grep -v '^\./$' || true)
[ -z "$outside" ] || fail "the .deb installs outside /usr: $outside"

dpkg-deb --extract "$deb" "$scratch/deb"
program=$scratch/deb/usr/bin/velkin
has_debug_info "$program" && fail "the .deb's program is not stripped"
has_debug_info "$scratch/deb/usr/$module" && fail "the .deb's desktop module is not stripped"
# Their debug information: the -dbgsym package, under the build ids.
dpkg-deb --extract "$ddeb" "$scratch/ddeb"
for elf in "$program" "$scratch/deb/usr/$module"; do
  id=$(build_id "$elf")
  [ -n "$id" ] || fail "$elf has no build id"
  dbgfile=./usr/lib/debug/.build-id/$(echo "$id" | cut -c1-2)/$(echo "$id" | cut -c3-).debug
  dpkg-deb --contents "$ddeb" | awk '{ print $6 }' | grep -qx "$dbgfile" || fail "the -dbgsym package lacks $dbgfile"
  has_debug_info "$scratch/ddeb/$dbgfile" || fail "$dbgfile holds no debug information"
done
# The program itself loads no desktop toolkit; the module does.
readelf -d "$program" | grep -q 'libgtk-3\|libwebkit2gtk' && fail "the program links the desktop toolkit"
readelf -d "$scratch/deb/usr/$module" | grep -q 'libwebkit2gtk-4.1' || fail "the desktop module does not link WebKitGTK"

# Its dependencies can be met: apt would install it.
apt-get install --simulate --no-install-recommends "$deb" >"$scratch/apt.log" 2>&1 ||
  { cat "$scratch/apt.log" >&2; fail "apt-get cannot install the .deb"; }
grep -q '^Inst velkin ' "$scratch/apt.log" || { cat "$scratch/apt.log" >&2; fail "apt-get would not install velkin"; }

# Installs and removes cleanly: dpkg into a root of its own, then nothing of
# it is left.
root=$scratch/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
: >"$root/var/lib/dpkg/status"
dpkg --root="$root" --force-depends --force-not-root --log=/dev/null -i "$deb" >"$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log" >&2; fail "dpkg -i"; }
[ "$(dpkg --root="$root" -s velkin | sed -n 's/^Status: //p')" = "install ok installed" ] || fail "not installed"
[ -x "$root/usr/bin/velkin" ] || fail "dpkg -i left no /usr/bin/velkin"
dpkg --root="$root" --force-not-root --log=/dev/null -r velkin >"$scratch/dpkg.log" 2>&1 ||
  { cat "$scratch/dpkg.log" >&2; fail "dpkg -r"; }
left=$(find "$root/usr" -type f 2>/dev/null || true)
[ -z "$left" ] || fail "dpkg -r left: $left"

# ---- the update archive -----------------------------------------------------------
top=velkin-$version-$platform
tops=$(tar -tzf "$archive" | cut -d/ -f1 | sort -u)
[ "$tops" = "$top" ] || fail "the archive's top level is '$tops', not one folder $top"
tar -xzf "$archive" -C "$scratch"
for f in bin/velkin share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml \
  share/icons/hicolor/256x256/apps/$app_id.png share/icons/hicolor/scalable/apps/$app_id.svg; do
  [ -f "$scratch/$top/$f" ] || fail "the archive lacks $top/$f"
done
[ -x "$scratch/$top/bin/velkin" ] || fail "the archive's bin/velkin is not executable"
has_debug_info "$scratch/$top/bin/velkin" && fail "the archive's program is not stripped"
has_debug_info "$debug" || fail "$(basename "$debug") holds no debug information"
[ "$(build_id "$debug")" = "$(build_id "$scratch/$top/bin/velkin")" ] || fail "the .debug file is not the archive program's"
readelf -p .gnu_debuglink "$scratch/$top/bin/velkin" | grep -q "$(basename "$debug")" ||
  fail "the archive's program does not link its .debug file"
[ -f "$scratch/$top/$module" ] || fail "the archive lacks $top/$module"
has_debug_info "$scratch/$top/$module" && fail "the archive's desktop module is not stripped"
[ "$(build_id "$module_debug")" = "$(build_id "$scratch/$top/$module")" ] ||
  fail "$(basename "$module_debug") is not the archive module's"
readelf -p .gnu_debuglink "$scratch/$top/$module" | grep -q "$(basename "$module_debug")" ||
  fail "the archive's desktop module does not link its .debug file"

# The packaged program runs: the headless engine answers from the archive's tree.
answer=$(echo '{"id":1,"method":"app.info"}' |
  VELKIN_ENGINE_MODE=stdio "$scratch/$top/bin/velkin" --data-dir "$scratch/data" --secret-backend memory)
echo "$answer" | grep -q "\"version\":\"$version\"" || fail "the archive's program answered: $answer"
echo "packages: $(cd "$out" && ls velkin*)"
