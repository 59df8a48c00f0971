#!/usr/bin/env bash
# Start-up benchmark: Morvane against what a user would run instead, side by side.
#   nice -n -10 bench/startup/run.sh [BUILD_DIR]    (default build/release-bench)
# Candidates, each loading the development service's desk page in a fresh profile:
#   shell      the build's `morvane` (configure it Release with MORVANE_DEV_CERT=ON)
#   floor      bare_webkit.c: a bare WebKitGTK window with the shell's engine set-up
#   epiphany   Epiphany's web-app mode, trusting the development CA through a private
#              mount namespace whose system CA bundle includes it
#   chromium   Chromium --app=, trusting the development certificate by its SPKI hash
# Runs are interleaved (shell, floor, epiphany, chromium, shell, ...); round 0 is a
# warm-up and is dropped. Figures per run (bench/startup/sample_tree.c): time from
# process start to the page's load report reaching the service; peak summed PSS and RSS
# of every process of the run, sampled every 50 ms until 3 s after the load; CPU time
# of the run until then; processes alive then. Prints median, min and max of each, the
# ratios of the medians, and the installed sizes.
# Environment: RUNS (measured rounds, default 6), CANDIDATES (default all four),
# SMAPS_DIR (keep every run's smaps at load + 3 s there).
# Epiphany and Chromium come from bench/startup/install-alternatives.sh; a candidate
# that is not installed is skipped. Without a DISPLAY the script runs itself under
# scripts/with-display.sh (Xvfb, openbox, a session bus), so all share one display.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$root/build/release-bench}" && pwd)
runs=${RUNS:-6}
candidates=${CANDIDATES:-shell floor epiphany chromium}

if [ -z "${DISPLAY:-}" ]; then exec "$root/scripts/with-display.sh" "$0" "$build"; fi

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
service_host=$(cache_value MORVANE_SERVICE_HOST)
http_port=$(cache_value MORVANE_DEVSERVICE_HTTP_PORT)
desk=https://$service_host/desk
reports=http://127.0.0.1:${http_port:-47080}/reports
devcert=$build/devcert
[ -s "$devcert/localhost.pem" ] || { echo "$build has no development certificate (configure it with MORVANE_DEV_CERT=ON)" >&2; exit 1; }

for who in $candidates; do
  case $who in
    epiphany) command -v epiphany >/dev/null || { echo "epiphany is not installed: skipped (bench/startup/install-alternatives.sh)" >&2; candidates=${candidates/epiphany/}; } ;;
    chromium) command -v chromium >/dev/null || { echo "chromium is not installed: skipped (bench/startup/install-alternatives.sh)" >&2; candidates=${candidates/chromium/}; } ;;
  esac
done

work=$(mktemp -d)
devservice_pid=""
cleanup() {
  [ -n "$devservice_pid" ] && kill "$devservice_pid" 2>/dev/null && wait "$devservice_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

cc -O2 -o "$work/bare_webkit" "$root/bench/startup/bare_webkit.c" \
  $(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)
cc -O2 -o "$work/sample_tree" "$root/bench/startup/sample_tree.c"

"$build/tools/devservice/morvane-devservice" >"$work/devservice.log" 2>&1 &
devservice_pid=$!
for _ in $(seq 1 100); do curl -fsS "$reports" >/dev/null 2>&1 && break; sleep 0.1; done

# Epiphany reads only the system trust store: its runs see a bundle that adds the CA.
cat /etc/ssl/certs/ca-certificates.crt "$devcert/ca.pem" >"$work/ca-bundle.crt"
# Chromium is told to accept the service's certificate by the hash of its public key.
spki=$(openssl x509 -in "$devcert/localhost.pem" -pubkey -noout |
  openssl pkey -pubin -outform der | openssl dgst -sha256 -binary | base64)
chromium_sandbox=()
[ "$(id -u)" -ne 0 ] || chromium_sandbox=(--no-sandbox)  # Chromium refuses root otherwise

# Each run in its own cgroup when cgroup v1 accounting is at hand: it counts the CPU of
# helpers that have ended and finds those that left the process tree.
cgroups=/sys/fs/cgroup/cpuacct
[ -w "$cgroups" ] || cgroups=""

# SMAPS_DIR: keep each run's /proc/<pid>/smaps at load + 3 s, to see where memory goes.
save_smaps() {
  local who=$1 profile=$2 pid dir
  dir=$SMAPS_DIR/$who-$(date +%s%N)
  mkdir -p "$dir"
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "HOME=$profile" || continue
    cp "/proc/$pid/smaps" "$dir/$(cat "/proc/$pid/comm" 2>/dev/null | tr -c 'A-Za-z0-9\n' _)-$pid" 2>/dev/null || true
  done
}

# One run of $1 in round $2: prints "<ms to load> <peak PSS kB> <peak RSS kB> <CPU ms> <processes>".
measure() {
  local who=$1 profile command out sampler at_ns wait_ns
  profile=$(mktemp -d "$work/profile.XXXXXX")
  mkdir -p "$profile/config" "$profile/data" "$profile/cache"
  mkdir -m 700 "$profile/runtime"  # a desktop session has one; Epiphany's web processes need it
  case $who in
    shell) command=("$build/src/app/morvane") ;;
    floor) command=("$work/bare_webkit" "$desk" "$profile/data/bare" "$devcert/localhost.pem" "${service_host%:*}") ;;
    epiphany)
      # A web-app profile: the folder's name marks it, an empty .app file confirms it.
      local app_profile=$profile/data/org.gnome.Epiphany.WebApp_morvanebench
      mkdir -p "$app_profile" && : >"$app_profile/.app"
      command=(unshare --mount --propagation private sh -c \
        'mount --bind "$0" /etc/ssl/certs/ca-certificates.crt && exec "$@"' "$work/ca-bundle.crt" \
        epiphany --application-mode "--profile=$app_profile" "$desk") ;;
    chromium)
      command=(chromium "--app=$desk" "--user-data-dir=$profile/chromium" --no-first-run
        --no-default-browser-check --disable-background-networking --disable-component-update
        --disable-sync "--ignore-certificate-errors-spki-list=$spki" "${chromium_sandbox[@]}") ;;
  esac
  curl -fsS -X DELETE "$reports" >/dev/null
  out=$profile/sample
  HOME=$profile XDG_CONFIG_HOME=$profile/config XDG_DATA_HOME=$profile/data \
    XDG_CACHE_HOME=$profile/cache XDG_RUNTIME_DIR=$profile/runtime \
    "$work/sample_tree" "${cgroups:+$cgroups/morvane-bench-$$-$RANDOM}" "${command[@]}" \
    >"$out" 2>"$profile/stderr" &
  sampler=$!
  at_ns=$(curl -fsS --max-time 70 "$reports?wait=load" |
    grep -o '"kind":"load","at_ns":[0-9]*\|"at_ns":[0-9]*,"body":{[^}]*},"kind":"load"' | grep -o 'at_ns":[0-9]*' |
    head -n1 | cut -d: -f2 || true)
  if [ -n "$at_ns" ]; then
    wait_ns=$((at_ns + 3000000000 - $(date +%s%N)))
    [ "$wait_ns" -le 0 ] || sleep "$(awk -v ns="$wait_ns" 'BEGIN { printf "%.3f", ns / 1e9 }')"
  fi
  [ -z "${SMAPS_DIR:-}" ] || save_smaps "$who" "$profile"
  kill -USR1 "$sampler"
  wait "$sampler" || true
  if [ -z "$at_ns" ]; then
    echo "the page did not load ($who); its output:" >&2
    tail -n 20 "$profile/stderr" >&2
    exit 1
  fi
  local start pss rss cpu procs
  read -r start pss rss cpu procs <"$out"
  rm -rf "$profile"
  echo "$(((at_ns - start) / 1000000)) $pss $rss $cpu $procs"
}

echo "load before: $(uptime)"
echo "nice $(nice); $(nproc) cores; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2-)"
for round in $(seq 0 "$runs"); do
  for who in $candidates; do
    measure "$who" >"$work/run"
    read -r ms pss rss cpu procs <"$work/run"
    printf 'round %d %-9s load %5d ms  PSS %4d MiB  RSS %4d MiB  CPU %5d ms  %2d processes%s\n' \
      "$round" "$who" "$ms" $((pss / 1024)) $((rss / 1024)) "$cpu" "$procs" \
      "$([ "$round" -eq 0 ] && echo '  (warm-up, dropped)')"
    [ "$round" -eq 0 ] || echo "$who $ms $pss $rss $cpu $procs" >>"$work/results"
    sleep 1  # let the run's processes go before the next one starts
  done
done
echo "load after: $(uptime)"

# Installed sizes, KiB. The shell: what `cmake --install --strip` puts in a prefix, plus
# any library it loads from outside the system's folders. The others: dpkg's
# Installed-Size of the program's own packages.
cmake --install "$build" --prefix "$work/prefix" --strip >/dev/null
shell_kb=$(du -sk "$work/prefix" | cut -f1)
own_libs=$(ldd "$build/src/app/morvane" | awk '$3 ~ /^\// && $3 !~ /^\/(usr\/)?lib/ { print $3 }')
for lib in $own_libs; do shell_kb=$((shell_kb + $(du -skL "$lib" | cut -f1))); done
package_kb() { dpkg-query -Wf '${db:Status-Abbrev} ${Installed-Size}\n' "$@" 2>/dev/null | awk '$1 == "ii" { s += $2 } END { print s + 0 }'; }
chromium_packages=$(dpkg-query -Wf '${db:Status-Abbrev} ${Package}\n' 'chromium*' 2>/dev/null | awk '$1 == "ii" { print $2 }' | tr '\n' ' ')
epiphany_kb=$(package_kb epiphany-browser epiphany-browser-data)
chromium_kb=$(package_kb $chromium_packages)
engine_kb=$(package_kb libwebkit2gtk-4.1-0 libjavascriptcoregtk-4.1-0)

awk -v runs="$runs" -v candidates="$candidates" -v shell_kb="$shell_kb" -v epiphany_kb="$epiphany_kb" \
  -v chromium_kb="$chromium_kb" -v engine_kb="$engine_kb" -v chromium_packages="$chromium_packages" '
  { n[$1]++; for (f = 2; f <= 6; f++) v[$1, f, n[$1]] = $f }
  function median(who, f,   i, j, t, a, k) {
    k = n[who]; for (i = 1; i <= k; i++) a[i] = v[who, f, i]
    for (i = 2; i <= k; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    lo[who, f] = a[1]; hi[who, f] = a[k]
    return k % 2 ? a[(k + 1) / 2] : (a[k / 2] + a[k / 2 + 1]) / 2
  }
  END {
    split(candidates, who, " "); count = length(who)
    name[2] = "load event (ms)"; name[3] = "peak PSS (MiB)"; name[4] = "peak RSS (MiB)"
    name[5] = "CPU to load+3s (ms)"; name[6] = "processes"
    scale[2] = 1; scale[3] = 1024; scale[4] = 1024; scale[5] = 1; scale[6] = 1
    printf "\nmedian [min-max] of %d interleaved runs each\n%-22s", runs, ""
    for (c = 1; c <= count; c++) printf "%22s", who[c]; printf "\n"
    for (f = 2; f <= 6; f++) {
      printf "%-22s", name[f]
      for (c = 1; c <= count; c++) {
        m[who[c], f] = median(who[c], f)
        printf "%22s", sprintf("%.0f [%.0f-%.0f]", m[who[c], f] / scale[f], lo[who[c], f] / scale[f], hi[who[c], f] / scale[f])
      }
      printf "\n"
    }
    size["shell"] = shell_kb; size["floor"] = 0; size["epiphany"] = epiphany_kb; size["chromium"] = chromium_kb
    printf "%-22s", "installed (MiB)"
    for (c = 1; c <= count; c++) printf "%22s", who[c] == "floor" ? "-" : sprintf("%.1f", size[who[c]] / 1024)
    printf "\n\nratios of the medians\n%-22s", ""
    pairs = 0
    for (c = 1; c <= count; c++) if (who[c] != "floor" && ("floor" in n)) { a[++pairs] = who[c]; b[pairs] = "floor" }
    for (c = 1; c <= count; c++) if (who[c] != "shell" && who[c] != "floor" && ("shell" in n)) { a[++pairs] = "shell"; b[pairs] = who[c] }
    for (p = 1; p <= pairs; p++) printf "%18s", a[p] "/" b[p]; printf "\n"
    for (f = 2; f <= 6; f++) {
      printf "%-22s", name[f]
      for (p = 1; p <= pairs; p++) printf "%18s", m[b[p], f] ? sprintf("%.3f", m[a[p], f] / m[b[p], f]) : "-"
      printf "\n"
    }
    printf "%-22s", "installed size"
    for (p = 1; p <= pairs; p++) printf "%18s", (b[p] != "floor" && size[b[p]]) ? sprintf("%.3f", size[a[p]] / size[b[p]]) : "-"
    printf "\n\ninstalled: shell = cmake --install --strip of the build (%d KiB; its libraries are all system packages);\n", shell_kb
    printf "  epiphany = epiphany-browser + epiphany-browser-data (%d KiB); chromium = %s(%d KiB);\n", epiphany_kb, chromium_packages, chromium_kb
    printf "  the WebKitGTK engine the shell and Epiphany share (libwebkit2gtk-4.1-0 + libjavascriptcoregtk-4.1-0): %d KiB\n", engine_kb
  }' "$work/results"
