// Downloads land on a free, plain file name in the download folder.
#include <gtest/gtest.h>

#include <fstream>

#include <unistd.h>

#include "shell/download_path.h"

using morvane::shell::free_download_path;

// Expected names follow from what is taken. "a.txt" and "a (1).txt" exist, so the next free name
// is "a (2).txt". The counter goes before the last extension only, as in "archive.tar (1).gz".
TEST(DownloadPath, PicksAFreePlainName) {
  const auto folder = std::filesystem::temp_directory_path() /
                      ("morvane-download-path-" + std::to_string(::getpid()));
  // Leftovers from a run with the same process id are removed first, so each case starts from the
  // same taken names.
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  for (const char* taken :
       {"a.txt", "a (1).txt", "archive.tar.gz", ".profile", "noext", "download"})
    std::ofstream(folder / taken) << "x";
  std::filesystem::create_directory(folder / "dir.d");

  // Names without an extension, or starting with a dot, get the counter at the end. An empty name
  // or ".." falls back to "download", which is itself taken.
  const struct {
    const char* suggested;
    const char* expected;
  } cases[] = {
      {"fresh.bin", "fresh.bin"},
      {"a.txt", "a (2).txt"},
      {"archive.tar.gz", "archive.tar (1).gz"},
      {".profile", ".profile (1)"},
      {"noext", "noext (1)"},
      {"dir.d", "dir (1).d"},          // a folder takes the name too
      {"../../etc/passwd", "passwd"},  // only the last component
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"..", "download (1)"},
      {"", "download (1)"},
      {"line\nbreak.txt", "linebreak.txt"},  // no control characters
  };
  for (const auto& c : cases) {
    EXPECT_EQ(free_download_path(folder, c.suggested), folder / c.expected) << c.suggested;
  }
  std::filesystem::remove_all(folder);
}
