// What the placement file costs at start (load) and at exit (save) with 1,000 records,
// far more windows than the application will ever have.
#include <unistd.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "window_state/placement_file.h"

namespace {

using namespace morvane::window_state;

Placements many_records(int count) {
  Placements placements;
  for (int i = 0; i < count; ++i) {
    placements["window-" + std::to_string(i)] =
        PlacementRecord{1440u + static_cast<std::uint32_t>(i),
                        900,
                        -1920 + i,
                        120,
                        240,
                        120,
                        i % 2 == 0,
                        true,
                        true,
                        false};
  }
  return placements;
}

std::filesystem::path bench_file() {
  return std::filesystem::temp_directory_path() /
         ("window-state-bench-" + std::to_string(::getpid()) + ".json");
}

void BM_Parse(benchmark::State& state) {
  const std::string text = serialize_placements(many_records(1000)).value();
  for (auto _ : state) benchmark::DoNotOptimize(parse_placements(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

// Reference: nlohmann's parse alone, without the duplicate-key detection and record checks.
void BM_ParseJsonOnly(benchmark::State& state) {
  const std::string text = serialize_placements(many_records(1000)).value();
  for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
}
BENCHMARK(BM_ParseJsonOnly)->Unit(benchmark::kMillisecond);

void BM_Serialize(benchmark::State& state) {
  const Placements placements = many_records(1000);
  for (auto _ : state) benchmark::DoNotOptimize(serialize_placements(placements));
}
BENCHMARK(BM_Serialize)->Unit(benchmark::kMillisecond);

// Start-up: open, read through the 8 KiB buffer, parse and check.
void BM_LoadFile(benchmark::State& state) {
  const auto file = bench_file();
  if (!write_placement_file(file, many_records(1000))) state.SkipWithError("cannot write");
  for (auto _ : state) benchmark::DoNotOptimize(read_placement_file(file));
  std::filesystem::remove(file);
}
BENCHMARK(BM_LoadFile)->Unit(benchmark::kMillisecond);

// The application's real case at start: one record.
void BM_LoadFileOneRecord(benchmark::State& state) {
  const auto file = bench_file();
  if (!write_placement_file(file, many_records(1))) state.SkipWithError("cannot write");
  for (auto _ : state) benchmark::DoNotOptimize(read_placement_file(file));
  std::filesystem::remove(file);
}
BENCHMARK(BM_LoadFileOneRecord)->Unit(benchmark::kMicrosecond);

// Exit: serialise, write a temporary file, fsync, rename, fsync the directory.
void BM_SaveFile(benchmark::State& state) {
  const auto file = bench_file();
  const Placements placements = many_records(1000);
  for (auto _ : state) {
    if (!write_placement_file(file, placements)) state.SkipWithError("cannot write");
  }
  std::filesystem::remove(file);
}
BENCHMARK(BM_SaveFile)->Unit(benchmark::kMillisecond);

// The application's real case: one record.
void BM_SaveFileOneRecord(benchmark::State& state) {
  const auto file = bench_file();
  const Placements placements = many_records(1);
  for (auto _ : state) {
    if (!write_placement_file(file, placements)) state.SkipWithError("cannot write");
  }
  std::filesystem::remove(file);
}
BENCHMARK(BM_SaveFileOneRecord)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
