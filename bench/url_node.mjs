// Node's built-in URL on the web-platform-tests inputs, the same work as
// bench/url_bench.cpp: each input parsed with its base (base parsed too).
// Prints one JSON object: URLs per second for all inputs and valid ones.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const file = process.env.MORVANE_URL_TEST_DATA ?? join(here, '../tests/url/data/urltestdata.json');
const table = JSON.parse(readFileSync(file, 'utf8')).filter((e) => typeof e === 'object');
const all = table.map((e) => [e.input, e.base]);
const valid = table.filter((e) => !e.failure).map((e) => [e.input, e.base]);

function parseAll(cases) {
  let parsed = 0;
  for (const [input, base] of cases) {
    try {
      const url = base === null ? new URL(input) : new URL(input, base);
      if (url.href) parsed++;
    } catch {
      // a failure is a result too
    }
  }
  return parsed;
}

// CPU seconds of this process (all its threads, so garbage collection counts).
function cpuSeconds() {
  const { user, system } = process.cpuUsage();
  return (user + system) / 1e6;
}

// Runs for at least `seconds` of CPU time after a warm-up, as Google Benchmark
// does; rates are per CPU second so that other load on the machine cancels out.
function measure(cases, seconds) {
  for (let i = 0; i < 200; i++) parseAll(cases);
  let rounds = 0;
  let sink = 0;
  const start = cpuSeconds();
  let elapsed = 0;
  do {
    sink += parseAll(cases);
    rounds++;
    elapsed = cpuSeconds() - start;
  } while (elapsed < seconds);
  if (sink < 0) console.error(sink);
  return (rounds * cases.length) / elapsed;
}

const seconds = Number(process.env.URL_BENCH_SECONDS ?? 1);
console.log(
  JSON.stringify({
    node: process.version,
    all_urls_per_second: measure(all, seconds),
    valid_urls_per_second: measure(valid, seconds),
  }),
);
