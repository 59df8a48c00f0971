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

// Runs for at least `seconds` after a warm-up, as Google Benchmark does.
function measure(cases, seconds) {
  for (let i = 0; i < 200; i++) parseAll(cases);
  let rounds = 0;
  let sink = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  do {
    sink += parseAll(cases);
    rounds++;
    elapsed = Number(process.hrtime.bigint() - start) / 1e9;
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
