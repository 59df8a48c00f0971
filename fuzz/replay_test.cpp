// Replays a fuzz target's seed corpus and its regression inputs through the target, so
// every build checks the properties on them without a fuzzing engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> inputs_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  if (!std::filesystem::is_directory(folder)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void replay(const std::filesystem::path& folder) {
  for (const auto& file : inputs_in(folder)) {
    SCOPED_TRACE(file.string());
    std::ifstream in(file, std::ios::binary);
    ASSERT_TRUE(in) << "cannot read " << file;
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                  std::istreambuf_iterator<char>()};
    // A failed property aborts: name the input first so the log shows which one.
    std::fprintf(stderr, "replaying %s\n", file.c_str());
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    EXPECT_EQ(LLVMFuzzerTestOneInput(data.data(), data.size()), 0);
  }
}

}  // namespace

TEST(FuzzReplay, SeedCorpus) {
  EXPECT_FALSE(inputs_in(FUZZ_CORPUS_DIR).empty()) << "no seeds in " << FUZZ_CORPUS_DIR;
  replay(FUZZ_CORPUS_DIR);
}

TEST(FuzzReplay, Regressions) {
  replay(FUZZ_REGRESSIONS_DIR);
}
