#!/usr/bin/env bash
# Installs the dependencies, builds, and runs the development service with the shell.
#   scripts/run-dev.sh [--with-update]
# --with-update serves a newer signed demo release, so the restart prompt appears.
# With a display the shell runs until its window is closed. Without one it runs on a
# private Xvfb + openbox with a fresh profile, waits for the desk page to load, saves a
# screenshot, prints its path and stops.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/dev

if [ "${1:-}" = "--with-update" ]; then
  export MORVANE_RUN_WITH_UPDATE=1
  shift
fi

if [ "${1:-}" != "--under-display" ]; then
  "$root/scripts/install-deps.sh"
  (cd "$root" && cmake --preset dev >/dev/null)
  cmake --build "$build" -j2 --target morvane morvane-devservice
  if [ -z "${DISPLAY:-}" ]; then
    exec "$root/scripts/with-display.sh" "$0" --under-display
  fi
fi

# The development service's plain-http port, as this build was configured.
http_port=$(sed -n 's/^MORVANE_DEVSERVICE_HTTP_PORT:[A-Z]*=//p' "$build/CMakeCache.txt")
reports=http://127.0.0.1:${http_port:-47080}/reports

pids=()
release=""
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  [ -z "$release" ] || rm -rf "$release"
}
trap cleanup EXIT

service_args=()
if [ -n "${MORVANE_RUN_WITH_UPDATE:-}" ]; then
  release=$(mktemp -d)
  "$root/tools/devservice/release/make-release.sh" --out "$release" >/dev/null
  service_args=(--release-dir "$release")
fi
"$build/tools/devservice/morvane-devservice" "${service_args[@]}" &
pids+=($!)
for _ in $(seq 1 100); do
  sleep 0.1
  kill -0 "${pids[0]}" 2>/dev/null || { echo "the development service did not start" >&2; exit 1; }
  curl -fsS "$reports" >/dev/null 2>&1 && break
done

if [ "${1:-}" != "--under-display" ]; then
  "$build/src/app/morvane"
  exit 0
fi

# Headless: a fresh profile, so the window opens as on a first run (maximized).
profile=$(mktemp -d)
trap 'cleanup; rm -rf "$profile"' EXIT
HOME=$profile XDG_CONFIG_HOME=$profile/config XDG_DATA_HOME=$profile/data XDG_CACHE_HOME=$profile/cache \
  "$build/src/app/morvane" &
pids+=($!)

loaded=""
for _ in $(seq 1 300); do
  if curl -fsS "$reports" 2>/dev/null | grep -q '"kind":"load"'; then loaded=yes; break; fi
  kill -0 "${pids[1]}" 2>/dev/null || { echo "morvane exited before the desk page loaded" >&2; exit 1; }
  sleep 0.1
done
[ -n "$loaded" ] || { echo "the desk page did not load within 30 s" >&2; exit 1; }
sleep 1  # let the first frame reach the screen
[ -z "${MORVANE_RUN_WITH_UPDATE:-}" ] || sleep 4  # the update check, download and prompt

mkdir -p "$build/screenshots"
shot=$build/screenshots/desk-$(date +%Y%m%d-%H%M%S).png
import -window root "$shot"
echo "$shot"
