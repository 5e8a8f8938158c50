#!/bin/sh
# Runs a command on a private Xvfb server (one 1920x1080 screen, no TCP).
# The server picks a free display number itself and reports it, so runs side
# by side on one machine never share or race for a display.
set -eu
scratch=$(mktemp -d)
mkfifo "$scratch/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$scratch/display" 2>"$scratch/xvfb.log" &
server=$!
stop() {
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
  rm -rf "$scratch"
}
trap stop EXIT
trap 'exit 130' INT TERM
if ! read -r display <"$scratch/display"; then
  echo "Xvfb did not start:" >&2
  cat "$scratch/xvfb.log" >&2
  exit 1
fi
DISPLAY=":$display"
export DISPLAY
unset WAYLAND_DISPLAY
"$@"
