#!/usr/bin/env bash
# Builds the core-library benchmarks in release mode and prints their figures:
# URL parsing next to Node's built-in URL on the same inputs (with the ratio),
# then the URL Pattern and glob benchmarks when they exist.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build/bench}

targets=(url_bench)
if [ -f "$root/bench/pattern_bench.cpp" ]; then targets+=(pattern_bench); fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null

# Reads the urls_per_second counter of one benchmark from Google Benchmark's JSON.
counter() {
  node -e '
    const report = JSON.parse(require("fs").readFileSync(0, "utf8"));
    const run = report.benchmarks.find((b) => b.name.split("/")[0] === process.argv[1]);
    console.log(run ? run.urls_per_second : NaN);
  ' "$1" <"$2"
}

report=$(mktemp)
trap 'rm -f "$report"' EXIT
"$build/bench/url_bench" --benchmark_format=json >"$report" 2>/dev/null
node_figures=$(node "$root/bench/url_node.mjs")

ours_all=$(counter BM_UrlParseWpt "$report")
ours_valid=$(counter BM_UrlParseWptValid "$report")
ours_typical=$(counter BM_UrlParseTypical "$report")

node -e '
  const [oursAll, oursValid, oursTypical, nodeJson] = process.argv.slice(1);
  const n = JSON.parse(nodeJson);
  const m = (x) => (Number(x) / 1e6).toFixed(2).padStart(8);
  console.log(`URL parsing, WPT urltestdata inputs with bases (million URLs/s; Node ${n.node})`);
  console.log(`                      Url::parse      Node URL   ratio`);
  console.log(`  all inputs          ${m(oursAll)}      ${m(n.all_urls_per_second)}   ${(oursAll / n.all_urls_per_second).toFixed(2)}x`);
  console.log(`  valid inputs only   ${m(oursValid)}      ${m(n.valid_urls_per_second)}   ${(oursValid / n.valid_urls_per_second).toFixed(2)}x`);
  console.log(`  typical page URL    ${m(oursTypical)}`);
' "$ours_all" "$ours_valid" "$ours_typical" "$node_figures"

if [ -x "$build/bench/pattern_bench" ]; then
  echo
  echo "URL Pattern and glob:"
  "$build/bench/pattern_bench" 2>/dev/null
fi
