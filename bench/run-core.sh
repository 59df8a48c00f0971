#!/usr/bin/env bash
# Builds the core-library benchmarks in release mode and prints their figures:
# URL parsing next to Node's built-in URL on the same inputs (with the ratio),
# then the URL Pattern and glob benchmarks when they exist.
#
# Rates are per CPU second on both sides, and each side runs ROUNDS times in
# turn (best round kept), so load from other processes affects both alike.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build/bench}
rounds=${ROUNDS:-3}

targets=(url_bench)
if [ -f "$root/bench/pattern_bench.cpp" ]; then targets+=(pattern_bench); fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMORVANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}" >/dev/null

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
for round in $(seq "$rounds"); do
  "$build/bench/url_bench" --benchmark_format=json >"$results/ours-$round.json" 2>/dev/null
  node "$root/bench/url_node.mjs" >"$results/node-$round.json"
done

node - "$results" "$rounds" <<'JS'
const fs = require('fs');
const [dir, rounds] = process.argv.slice(2);
const best = { all: 0, valid: 0, typical: 0, nodeAll: 0, nodeValid: 0 };
let nodeVersion = '';
const rate = (report, name) =>
  report.benchmarks.find((b) => b.name.split('/')[0] === name)?.urls_per_second ?? NaN;
for (let r = 1; r <= Number(rounds); r++) {
  const ours = JSON.parse(fs.readFileSync(`${dir}/ours-${r}.json`, 'utf8'));
  const node = JSON.parse(fs.readFileSync(`${dir}/node-${r}.json`, 'utf8'));
  best.all = Math.max(best.all, rate(ours, 'BM_UrlParseWpt'));
  best.valid = Math.max(best.valid, rate(ours, 'BM_UrlParseWptValid'));
  best.typical = Math.max(best.typical, rate(ours, 'BM_UrlParseTypical'));
  best.nodeAll = Math.max(best.nodeAll, node.all_urls_per_second);
  best.nodeValid = Math.max(best.nodeValid, node.valid_urls_per_second);
  nodeVersion = node.node;
}
const m = (x) => (x / 1e6).toFixed(2).padStart(8);
const ratio = (a, b) => `${(a / b).toFixed(2)}x`.padStart(7);
console.log(`URL parsing of the WPT urltestdata inputs with their bases`);
console.log(`(million URLs per CPU second, best of ${rounds}; Node ${nodeVersion})`);
console.log(`                      Url::parse   Node URL    ratio`);
console.log(`  all inputs          ${m(best.all)}   ${m(best.nodeAll)}  ${ratio(best.all, best.nodeAll)}`);
console.log(`  valid inputs only   ${m(best.valid)}   ${m(best.nodeValid)}  ${ratio(best.valid, best.nodeValid)}`);
console.log(`  typical page URL    ${m(best.typical)}`);
JS

if [ -x "$build/bench/pattern_bench" ]; then
  echo
  echo "URL Pattern and glob:"
  "$build/bench/pattern_bench" 2>/dev/null
fi
