#!/usr/bin/env bash
# Runs a command on a virtual display of its own: Xvfb on a free display
# number, 1920x1080 at 24 bits, with openbox as the window manager (the
# launcher's minimising and system move need one). Both are stopped when the
# command ends; the command's status is the script's.
# Usage: scripts/with-xvfb.sh COMMAND [ARGUMENT...]
set -euo pipefail
[ $# -gt 0 ] || { echo "usage: $0 COMMAND [ARGUMENT...]" >&2; exit 2; }

display_pipe=$(mktemp -u)
mkfifo "$display_pipe"
exec 3<>"$display_pipe"
rm -f "$display_pipe"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
wm_pid=""
stop() {
  [ -z "$wm_pid" ] || kill "$wm_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap stop EXIT

number=""
read -r -t 20 number <&3 || true
[ -n "$number" ] || { echo "with-xvfb: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
unset WAYLAND_DISPLAY

openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
# The window manager is ready when it has claimed the screen.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.1
done

status=0
"$@" || status=$?
exit "$status"
