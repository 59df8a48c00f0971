/*
 * Holds file-system grants: deny and allow glob patterns, plus exact granted files and folders.
 * All of them are guarded by one mutex, so grants and checks may come from different threads.
 * Every granted and checked path goes through normalise_path first, so comparisons always see the
 * same absolute, lexically normal form. is_allowed checks deny patterns first, so a deny beats any
 * allow pattern or grant.
 */
#include "bridge/families/fs_scope.h"

#include <algorithm>
#include <system_error>

namespace morvane::families {

namespace fs = std::filesystem;

fs::path normalise_path(const fs::path& path) {
  std::error_code error;
  auto absolute = fs::absolute(path, error);
  // If the absolute path cannot be formed, the path is kept as given and only normalised
  // lexically.
  if (error) absolute = path;
  auto normal = absolute.lexically_normal();
  // "/a/b/" normalises to a form with an empty filename and becomes "/a/b"; "/" has no relative
  // part and is kept.
  if (normal.has_relative_path() && normal.filename().empty()) normal = normal.parent_path();
  return normal;
}

FsScope::FsScope(const FsScope& other) {
  // Only the source is locked; the new object gets its own mutex rather than a copy.
  std::scoped_lock lock(other.mutex_);
  allowed_ = other.allowed_;
  denied_ = other.denied_;
  files_ = other.files_;
  folders_ = other.folders_;
}

Result<void> FsScope::allow_pattern(std::string_view pattern) {
  // The pattern is compiled outside the lock, and a bad pattern leaves the scope unchanged.
  auto glob = Glob::compile(pattern);
  if (!glob) return std::unexpected(glob.error());
  std::scoped_lock lock(mutex_);
  allowed_.push_back(std::move(*glob));
  return {};
}

Result<void> FsScope::deny_pattern(std::string_view pattern) {
  auto glob = Glob::compile(pattern);
  if (!glob) return std::unexpected(glob.error());
  std::scoped_lock lock(mutex_);
  denied_.push_back(std::move(*glob));
  return {};
}

Result<void> FsScope::allow_file(const fs::path& file) {
  // A relative path is rejected, not resolved against the current directory.
  if (!file.is_absolute()) return fail("not an absolute path: " + file.string());
  std::scoped_lock lock(mutex_);
  files_.push_back(normalise_path(file));
  return {};
}

Result<void> FsScope::allow_directory(const fs::path& folder, bool recursive) {
  if (!folder.is_absolute()) return fail("not an absolute path: " + folder.string());
  std::scoped_lock lock(mutex_);
  folders_.push_back({normalise_path(folder), recursive});
  return {};
}

bool FsScope::is_allowed(const fs::path& path) const {
  const auto normal = normalise_path(path);
  // Normalising and converting to text happen before the lock, so the file-system call in absolute
  // runs unlocked.
  const auto text = normal.string();
  std::scoped_lock lock(mutex_);
  const auto matches = [&](const Glob& glob) { return glob.matches(text); };
  if (std::ranges::any_of(denied_, matches)) return false;
  if (std::ranges::any_of(allowed_, matches)) return true;
  // This is exact equality of normalised paths, with no glob matching, so a granted name
  // containing "*" matches only itself.
  if (std::ranges::find(files_, normal) != files_.end()) return true;
  return std::ranges::any_of(folders_, [&](const Folder& folder) {
    if (normal == folder.path) return true;
    const auto relative = normal.lexically_relative(folder.path);
    // For folder "/a", the path "/a/b" has one relative component and is allowed, while "/a/b/c"
    // has two and needs recursive. An empty result, as with different roots, or a leading ".."
    // means the path is outside the folder.
    if (relative.empty() || *relative.begin() == "..") return false;
    return folder.recursive || std::distance(relative.begin(), relative.end()) == 1;
  });
}

}  // namespace morvane::families
