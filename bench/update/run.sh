#!/usr/bin/env bash
# Download and verification of an installer (200 MiB by default) from a loopback HTTPS
# server, side by side in one run: the updater's download (into memory, then verified)
# against `curl -o file` followed by `minisign -V` on the same file. Prints the time
# ratio and the updater's peak memory against its goal (1.1 x size + 30 MiB).
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build/bench-update}
size_mib=${SIZE_MIB:-200}
runs=${RUNS:-3}
keys=$root/tools/devservice/keys

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target update_download_verify update_serve_file >/dev/null

work=$(mktemp -d)
server_pid=
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A throw-away CA and a certificate for "localhost".
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -keyout "$work/ca.key" -out "$work/ca.pem" -subj "/CN=bench CA" \
  -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$work/leaf.key" -out "$work/leaf.csr" -subj "/CN=localhost" 2>/dev/null
printf 'subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$work/leaf.ext"
openssl x509 -req -in "$work/leaf.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" -CAcreateserial \
  -days 1 -out "$work/leaf.pem" -extfile "$work/leaf.ext" 2>/dev/null

# The installer: "MZ" and random bytes, signed with the development key.
{ printf 'MZ'; head -c $((size_mib * 1024 * 1024 - 2)) /dev/urandom; } >"$work/installer.exe"
minisign -S -s "$keys/dev.key" -m "$work/installer.exe" -x "$work/installer.minisig" >/dev/null
base64 -w0 "$work/installer.minisig" >"$work/signature.b64"
base64 -w0 "$keys/dev.pub" >"$work/pubkey.b64"

# The server stops when its standard input closes (fd 3 here).
mkfifo "$work/server-in"
"$build/bench/update/update_serve_file" "$work/leaf.pem" "$work/leaf.key" "$work/installer.exe" \
  <"$work/server-in" >"$work/port" &
server_pid=$!
exec 3>"$work/server-in"
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
url="https://localhost:$(cat "$work/port")/installer.exe"

now() { date +%s.%N; }
# Runs a command, noting its peak memory in $work/<name>.rss when GNU time is there.
measured() {
  local name=$1; shift
  if [ -x /usr/bin/time ]; then /usr/bin/time -f %M -o "$work/$name.rss" "$@"; else echo 0 >"$work/$name.rss"; "$@"; fi
}
best_ref=; best_ours=; best_null=; ours_rss=0; curl_rss=0; minisign_rss=0
for _ in $(seq "$runs"); do
  # The transfer alone, for context: nothing stored, nothing verified.
  start=$(now)
  curl -sS --fail --cacert "$work/ca.pem" -o /dev/null "$url"
  null=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
  best_null=$(awk -v a="$null" -v b="${best_null:-1e9}" 'BEGIN { print (a < b ? a : b) }')

  start=$(now)
  measured curl curl -sS --fail --cacert "$work/ca.pem" -o "$work/copy.exe" "$url"
  measured minisign minisign -Vq -p "$keys/dev.pub" -m "$work/copy.exe" -x "$work/installer.minisig"
  ref=$(awk -v a="$start" -v b="$(now)" 'BEGIN { print b - a }')
  rm -f "$work/copy.exe"
  read -r ours rss bytes < <("$build/bench/update/update_download_verify" "$url" \
    "$work/signature.b64" "$work/pubkey.b64" "$work/ca.pem")
  [ "$bytes" -eq $((size_mib * 1024 * 1024)) ] || { echo "short download: $bytes bytes" >&2; exit 1; }
  best_ref=$(awk -v a="$ref" -v b="${best_ref:-1e9}" 'BEGIN { print (a < b ? a : b) }')
  best_ours=$(awk -v a="$ours" -v b="${best_ours:-1e9}" 'BEGIN { print (a < b ? a : b) }')
  ours_rss=$(( rss > ours_rss ? rss : ours_rss ))
  curl_rss=$(cat "$work/curl.rss"); minisign_rss=$(cat "$work/minisign.rss")
done

goal_kib=$(awk -v s="$size_mib" 'BEGIN { printf "%d", (1.1 * s + 30) * 1024 }')
awk -v size="$size_mib" -v runs="$runs" -v ref="$best_ref" -v ours="$best_ours" -v null="$best_null" \
  -v rss="$ours_rss" -v goal="$goal_kib" -v crss="$curl_rss" -v mrss="$minisign_rss" 'BEGIN {
  printf "download + verify of a %d MiB installer over HTTPS on loopback (best of %d)\n", size, runs
  printf "  curl -o /dev/null          : %7.3f s  (the transfer alone)\n", null
  printf "  curl -o file; minisign -V : %7.3f s  (peak %d MiB curl, %d MiB minisign)\n", ref, crss / 1024, mrss / 1024
  printf "  updater download          : %7.3f s  (peak %d MiB, in memory, verified)\n", ours, rss / 1024
  printf "  time ratio updater/ref    : %7.2f    (goal <= 1.00)\n", ours / ref
  printf "  peak memory               : %7.1f MiB (goal <= %.1f MiB = 1.1 x size + 30) %s\n", rss / 1024, goal / 1024, (rss <= goal ? "ok" : "OVER")
}'
