#!/usr/bin/env bash
# Runs every fuzz target for a fixed time and prints what each run did.
#
#   scripts/fuzz.sh [seconds-per-target] [parallel-jobs] [target...]
#
# Defaults: 600 seconds, 2 jobs, every target. Installs clang 16 and its fuzzer runtime
# if missing, builds the `fuzz` preset (build/fuzz) and runs each target at nice 19 on a
# working corpus in build/fuzz/corpus/<name> (seeded from fuzz/corpus/<name>, with
# fuzz/regressions/<name> read as well). Crash inputs land in build/fuzz/crashes/<name>/,
# logs in build/fuzz/logs/<name>.log. Exits 1 when any target found a crash.
set -euo pipefail

seconds=${1:-600}
jobs=${2:-2}
shift $(($# > 2 ? 2 : $#))

root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
all_targets=(url url_pattern glob semver bridge_request message_call channel_args manifest
  minisign_key minisign_signature placement)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

# clang 16: Debian 12's clang 14 cannot compile libstdc++ 12's <expected>.
if ! command -v clang++-16 >/dev/null ||
  ! ls /usr/lib/llvm-16/lib/clang/16/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1; then
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends clang-16 libclang-rt-16-dev
fi

cd "$root"
cmake --preset fuzz >/dev/null
nice -n 19 cmake --build "$build" --target "${targets[@]/#/fuzz_}" -j"$jobs"

run_target() {
  local name=$1 corpus=$build/corpus/$1 crashes=$build/crashes/$1
  rm -rf "$crashes"
  mkdir -p "$corpus" "$crashes" "$build/logs"
  cp -n "$root/fuzz/corpus/$name/"* "$corpus/" 2>/dev/null || true
  local seeds=("$corpus")
  [ -d "$root/fuzz/regressions/$name" ] && seeds+=("$root/fuzz/regressions/$name")
  # A finding stops the target early; the table shows it and the input is in $crashes.
  local start=$SECONDS
  nice -n 19 "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$crashes/" "${seeds[@]}" \
    >"$build/logs/$name.log" 2>&1 || true
  echo $((SECONDS - start)) >"$build/logs/$name.seconds"
}

running=0
for name in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n
    running=$((running - 1))
  fi
  echo "fuzzing $name for ${seconds}s"
  run_target "$name" &
  running=$((running + 1))
done
wait

found=0
printf '\n%-20s %7s %12s %9s %7s %7s %8s %8s\n' target seconds executions exec/s cov ft corpus crashes
for name in "${targets[@]}"; do
  log=$build/logs/$name.log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  files=$(find "$build/corpus/$name" -type f | wc -l)
  crashes=$(find "$build/crashes/$name" -type f | wc -l)
  [ "$crashes" -eq 0 ] || found=1
  printf '%-20s %7s %12s %9s %7s %7s %8s %8s\n' "$name" "$(cat "$build/logs/$name.seconds")" "${execs:-?}" "${rate:-?}" \
    "${cov:-?}" "${ft:-?}" "$files" "$crashes"
done
if [ "$found" -ne 0 ]; then
  echo "crash inputs: $build/crashes/<target>/ (logs in $build/logs/)"
  exit 1
fi
