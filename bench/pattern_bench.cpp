// The page authority's hot path: a compiled "https://<host>/*" pattern tested
// on every bridge call, and the window-label glob "main". Each benchmark also
// reports heap allocations per test, counted by the operator new below.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>

#include "support/glob.h"
#include "support/url.h"
#include "support/url_pattern.h"

// Counts every heap allocation, C++ and C (PCRE2 allocates with malloc), by
// wrapping glibc's allocator.
namespace {
std::atomic<long> allocations{0};
}  // namespace

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* malloc(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

namespace {

using morvane::Glob;
using morvane::Url;
using morvane::UrlPattern;

constexpr const char* kPageUrl = "https://app.morvane.example/desk/projects/42?tab=files#activity";

// Runs `test` per iteration and reports allocations per test.
template <class F>
void measure(benchmark::State& state, F test) {
  bool all = true;
  const long before = allocations.load();
  for (auto _ : state) {
    const bool matched = test();
    all = all && matched;
    benchmark::DoNotOptimize(matched);
  }
  state.counters["allocs_per_test"] = benchmark::Counter(
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations()));
  if (!all) state.SkipWithError("the input did not match");
}

void BM_UrlPatternTestString(benchmark::State& state) {
  const UrlPattern pattern = UrlPattern::compile("https://app.morvane.example/*").value();
  measure(state, [&] { return pattern.test(kPageUrl); });
}
BENCHMARK(BM_UrlPatternTestString);

void BM_UrlPatternTestParsedUrl(benchmark::State& state) {
  const UrlPattern pattern = UrlPattern::compile("https://app.morvane.example/*").value();
  const Url url = Url::parse(kPageUrl).value();
  measure(state, [&] { return pattern.test(url); });
}
BENCHMARK(BM_UrlPatternTestParsedUrl);

// A pattern whose path needs the regular expression engine (PCRE2 JIT).
void BM_UrlPatternTestParsedUrlRegexp(benchmark::State& state) {
  const UrlPattern pattern =
      UrlPattern::compile("https://app.morvane.example/desk/:section/:id(\\d+)").value();
  const Url url = Url::parse(kPageUrl).value();
  measure(state, [&] { return pattern.test(url); });
}
BENCHMARK(BM_UrlPatternTestParsedUrlRegexp);

void BM_UrlPatternExecParsedUrl(benchmark::State& state) {
  const UrlPattern pattern =
      UrlPattern::compile("https://app.morvane.example/desk/:section/:id(\\d+)").value();
  const Url url = Url::parse(kPageUrl).value();
  measure(state, [&] { return pattern.exec(url).has_value(); });
}
BENCHMARK(BM_UrlPatternExecParsedUrl);

void BM_GlobMain(benchmark::State& state) {
  const Glob glob = Glob::compile("main").value();
  measure(state, [&] { return glob.matches("main"); });
}
BENCHMARK(BM_GlobMain);

void BM_GlobWildcard(benchmark::State& state) {
  const Glob glob = Glob::compile("win-[0-9]*").value();
  measure(state, [&] { return glob.matches("win-42-settings"); });
}
BENCHMARK(BM_GlobWildcard);

}  // namespace

BENCHMARK_MAIN();
