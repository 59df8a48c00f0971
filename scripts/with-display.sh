#!/usr/bin/env bash
# Runs a command on a private X display with a window manager and its own session bus:
#   scripts/with-display.sh <command...>
# dbus-run-session, then Xvfb (a free display, one 1920x1080x24 screen) and openbox;
# waits until both are up, runs the command, stops them and exits with the command's status.
set -euo pipefail

if [ "$#" -eq 0 ]; then
  echo "usage: $0 <command...>" >&2
  exit 2
fi

if [ -z "${MORVANE_DISPLAY_SESSION:-}" ]; then
  export MORVANE_DISPLAY_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
unset MORVANE_DISPLAY_SESSION

work=$(mktemp -d)
xvfb_pid="" openbox_pid=""
cleanup() {
  [ -n "$openbox_pid" ] && kill "$openbox_pid" 2>/dev/null && wait "$openbox_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 200); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; echo "Xvfb failed to start" >&2; exit 1; }
  sleep 0.05
done
[ -s "$work/display" ] || { echo "Xvfb did not report a display" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
export GDK_BACKEND=x11
# Xvfb has no GPU buffers to share: without this WebKit renders pages it never shows.
export WEBKIT_DISABLE_DMABUF_RENDERER=1
unset WAYLAND_DISPLAY

openbox --sm-disable >"$work/openbox.log" 2>&1 &
openbox_pid=$!
# The window manager is up once it has claimed the root window's WM check property.
for _ in $(seq 1 200); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$openbox_pid" 2>/dev/null || { cat "$work/openbox.log" >&2; echo "openbox failed to start" >&2; exit 1; }
  sleep 0.05
done

status=0
"$@" || status=$?
exit "$status"
