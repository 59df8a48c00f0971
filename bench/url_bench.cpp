// URL parsing throughput on the web-platform-tests inputs, each with its base
// (parsed every time, as `new URL(input, base)` does). bench/url_node.mjs
// measures Node's URL on the same inputs; bench/run-core.sh prints both.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/url.h"

namespace {

struct Case {
  std::string input;
  std::optional<std::string> base;
};

std::filesystem::path data_file() {
  if (const char* path = std::getenv("MORVANE_URL_TEST_DATA")) return path;
  return std::filesystem::path(__FILE__).parent_path() / "../tests/url/data/urltestdata.json";
}

// All cases, or only those that parse (no failure path, no exceptions in Node).
std::vector<Case> load_cases(bool valid_only) {
  std::vector<Case> cases;
  std::ifstream file(data_file());
  const nlohmann::json table = nlohmann::json::parse(file, nullptr, false);
  if (!table.is_array()) return cases;
  for (const auto& entry : table) {
    if (!entry.is_object()) continue;
    if (valid_only && entry.value("failure", false)) continue;
    Case c{entry["input"].get<std::string>(), std::nullopt};
    if (!entry["base"].is_null()) c.base = entry["base"].get<std::string>();
    cases.push_back(std::move(c));
  }
  return cases;
}

void parse_all(benchmark::State& state, bool valid_only) {
  const std::vector<Case> cases = load_cases(valid_only);
  if (cases.empty()) {
    state.SkipWithError("cannot read urltestdata.json");
    return;
  }
  std::size_t parsed = 0;
  for (auto _ : state) {
    for (const Case& c : cases) {
      auto url = c.base ? morvane::Url::parse(c.input, *c.base) : morvane::Url::parse(c.input);
      parsed += url.has_value() ? 1U : 0U;
      benchmark::DoNotOptimize(url);
    }
  }
  benchmark::DoNotOptimize(parsed);
  state.counters["urls_per_second"] = benchmark::Counter(
      static_cast<double>(cases.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_UrlParseWpt(benchmark::State& state) {
  parse_all(state, false);
}
void BM_UrlParseWptValid(benchmark::State& state) {
  parse_all(state, true);
}

// The shell's typical case: a page URL of the service, no base.
void BM_UrlParseTypical(benchmark::State& state) {
  const std::string input = "https://localhost:47443/desk/app?tab=inbox#message-42";
  for (auto _ : state) {
    auto url = morvane::Url::parse(input);
    benchmark::DoNotOptimize(url);
  }
  state.counters["urls_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// Rates per CPU second (Google Benchmark's default), as Node's figures are:
// on a shared machine wall time would mostly measure the other processes.
BENCHMARK(BM_UrlParseWpt)->MinTime(1.0);
BENCHMARK(BM_UrlParseWptValid)->MinTime(1.0);
BENCHMARK(BM_UrlParseTypical);

BENCHMARK_MAIN();
