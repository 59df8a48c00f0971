#!/usr/bin/env bash
# Start-up benchmark: time from process start to the desk page's load event, and the
# peak PSS of the program with all its WebKit processes, for `morvane` and for a bare
# WebKitGTK window (bare_webkit.c) on the same page, engine, flags and TLS trust.
# Runs interleaved; prints the median of RUNS runs of each and their ratio.
#   bench/startup/run.sh [BUILD_DIR]      (default build/dev; RUNS=5)
# Needs a built `morvane` and `morvane-devservice`; without a DISPLAY it runs itself
# under scripts/with-display.sh.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/dev}" && pwd)
runs=${RUNS:-5}
# The build's service host and the development service's plain-http port.
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
service_host=$(cache_value MORVANE_SERVICE_HOST)
http_port=$(cache_value MORVANE_DEVSERVICE_HTTP_PORT)
desk=https://$service_host/desk
reports=http://127.0.0.1:${http_port:-47080}/reports

if [ -z "${DISPLAY:-}" ]; then exec "$root/scripts/with-display.sh" "$0" "$build"; fi

work=$(mktemp -d)
devservice_pid=""
cleanup() {
  [ -n "$devservice_pid" ] && kill "$devservice_pid" 2>/dev/null && wait "$devservice_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/bare_webkit" "$root/bench/startup/bare_webkit.c" \
  $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)

"$build/tools/devservice/morvane-devservice" >"$work/devservice.log" 2>&1 &
devservice_pid=$!
for _ in $(seq 1 100); do curl -fsS "$reports" >/dev/null 2>&1 && break; sleep 0.1; done

# PSS (kB) of a process and all its descendants.
tree_pss() {
  local top=$1 f line pid rest
  : >"$work/parents"
  for f in /proc/[0-9]*/stat; do
    { read -r line <"$f"; } 2>/dev/null || continue
    pid=${f#/proc/}; pid=${pid%/stat}
    rest=${line##*) }
    set -- $rest
    echo "$pid $2" >>"$work/parents"
  done
  awk -v top="$top" '
    { parent[$1] = $2 }
    END {
      tree[top] = 1; grown = 1
      while (grown) { grown = 0; for (p in parent) if (!(p in tree) && (parent[p] in tree)) { tree[p] = 1; grown = 1 } }
      for (p in tree) print p
    }' "$work/parents" |
    while read -r pid; do cat "/proc/$pid/smaps_rollup" 2>/dev/null; done |
    awk '/^Pss:/ { sum += $2 } END { print sum + 0 }'
}

# One run: prints "<ms to load> <peak PSS kB>".
measure() {
  local profile pid start loaded_at peak pss settle_until
  profile=$(mktemp -d "$work/profile.XXXXXX")
  curl -fsS -X DELETE "$reports" >/dev/null
  start=$(date +%s%N)
  if [ "$1" = shell ]; then
    HOME=$profile XDG_CONFIG_HOME=$profile/config XDG_DATA_HOME=$profile/data XDG_CACHE_HOME=$profile/cache \
      "$build/src/app/morvane" >/dev/null 2>&1 &
  else
    HOME=$profile XDG_CONFIG_HOME=$profile/config XDG_DATA_HOME=$profile/data XDG_CACHE_HOME=$profile/cache \
      "$work/bare_webkit" "$desk" "$profile/data/bare" \
      "$build/devcert/localhost.pem" "${service_host%:*}" >/dev/null 2>&1 &
  fi
  pid=$!
  peak=0 loaded_at="" settle_until=""
  for _ in $(seq 1 600); do
    pss=$(tree_pss "$pid"); [ "$pss" -gt "$peak" ] && peak=$pss
    if [ -z "$loaded_at" ]; then
      loaded_at=$(curl -fsS "$reports" | grep -o '"at_ns":[0-9]*' | head -n1 | cut -d: -f2 || true)
      [ -n "$loaded_at" ] && settle_until=$(( $(date +%s%N) + 2000000000 ))
    elif [ "$(date +%s%N)" -ge "$settle_until" ]; then
      break
    fi
    sleep 0.05
  done
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null || true
  sleep 1  # let the WebKit processes go before the next run
  rm -rf "$profile"
  [ -n "$loaded_at" ] || { echo "the page did not load ($1)" >&2; exit 1; }
  echo "$(( (loaded_at - start) / 1000000 )) $peak"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for i in $(seq 1 "$runs"); do
  for who in shell bare; do
    read -r ms kb < <(measure "$who")
    echo "$who $ms $kb" >>"$work/results"
    printf 'run %d %-5s load %5d ms  peak PSS %7d kB\n' "$i" "$who" "$ms" "$kb"
  done
done

s_ms=$(awk '$1 == "shell" { print $2 }' "$work/results" | median)
b_ms=$(awk '$1 == "bare" { print $2 }' "$work/results" | median)
s_kb=$(awk '$1 == "shell" { print $3 }' "$work/results" | median)
b_kb=$(awk '$1 == "bare" { print $3 }' "$work/results" | median)
echo
printf '%-22s %10s %10s %8s\n' "median of $runs" morvane bare ratio
printf '%-22s %10d %10d %8s\n' "load event (ms)" "$s_ms" "$b_ms" "$(awk -v a="$s_ms" -v b="$b_ms" 'BEGIN { printf "%.3f", a / b }')"
printf '%-22s %10d %10d %8s\n' "peak PSS (MiB)" "$((s_kb / 1024))" "$((b_kb / 1024))" "$(awk -v a="$s_kb" -v b="$b_kb" 'BEGIN { printf "%.3f", a / b }')"
