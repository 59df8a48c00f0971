// A file-system access scope: which paths page commands may use. Granted files and
// folders are kept as paths (not patterns), so names holding glob characters stay exact.
#pragma once

#include <filesystem>
#include <mutex>
#include <string_view>
#include <vector>

#include "support/glob.h"
#include "support/result.h"

namespace morvane::families {

class FsScope {
 public:
  FsScope() = default;
  FsScope(const FsScope& other);
  FsScope& operator=(const FsScope&) = delete;

  // Globs matched against absolute, normalised paths ("*" crosses "/").
  Result<void> allow_pattern(std::string_view pattern);
  Result<void> deny_pattern(std::string_view pattern);
  // Absolute paths only.
  Result<void> allow_file(const std::filesystem::path& file);
  // The folder and its children; with `recursive`, everything below it too.
  Result<void> allow_directory(const std::filesystem::path& folder, bool recursive);

  // Not denied, and allowed by a pattern or a grant. Any thread.
  bool is_allowed(const std::filesystem::path& path) const;

 private:
  struct Folder {
    std::filesystem::path path;
    bool recursive;
  };
  mutable std::mutex mutex_;
  std::vector<Glob> allowed_, denied_;
  std::vector<std::filesystem::path> files_;
  std::vector<Folder> folders_;
};

// Absolute and lexically normal, without a trailing separator.
std::filesystem::path normalise_path(const std::filesystem::path& path);

}  // namespace morvane::families
