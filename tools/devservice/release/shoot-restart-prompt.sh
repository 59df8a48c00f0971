#!/usr/bin/env bash
# Takes the screenshot of the restart prompt over the desk page for the docs:
#   scripts/with-display.sh tools/devservice/release/shoot-restart-prompt.sh BUILD_DIR OUT.png
# Runs the development service with a demo release and `morvane` in a throw-away
# profile, waits for the desk page and the prompt, shoots the screen, answers "Later".
set -euo pipefail

build="${1:?build directory}"
out="${2:?output PNG}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d /tmp/morvane-shot-XXXXXX)"
service_pid="" app_pid=""
stop() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}
cleanup() {
  stop "$app_pid"
  stop "$service_pid"
  rm -rf "$work"
}
trap cleanup EXIT

"$here/make-release.sh" --out "$work/release" >/dev/null
"$build/tools/devservice/morvane-devservice" --release-dir "$work/release" >"$work/service.log" 2>&1 &
service_pid=$!
mkdir -p "$work"/{home,config,share,cache,tmp}
# Software GL under Xvfb paints nothing in compositing mode.
HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/share" \
  XDG_CACHE_HOME="$work/cache" TMPDIR="$work/tmp" WEBKIT_DISABLE_COMPOSITING_MODE=1 \
  MORVANE_DEMO_INSTALLER_LOG="$work/installer.log" "$build/src/app/morvane" >"$work/morvane.log" 2>&1 &
app_pid=$!

prompt=""
for _ in $(seq 1 120); do
  if curl -sk https://localhost:47443/reports | grep -q '"kind":"load"'; then
    prompt="$(xdotool search --onlyvisible --name '^Update ready$' 2>/dev/null | head -n1 || true)"
    [ -n "$prompt" ] && break
  fi
  sleep 0.25
done
[ -n "$prompt" ] || { echo "no restart prompt appeared" >&2; cat "$work/morvane.log" >&2; exit 1; }
sleep 1.5  # let the page finish painting
import -window root "$out"
xdotool windowactivate --sync "$prompt" key Escape
echo "$out"
