/*
 * Validates each path, makes it absolute through normalise_path and files it under its parent
 * folder; the first bad path fails the whole list.
 */
#include "bridge/families/reveal.h"

#include <algorithm>
#include <system_error>

#include "bridge/families/fs_scope.h"

namespace morvane::families {

Result<std::vector<RevealGroup>> group_reveal_paths(const std::vector<std::string>& paths) {
  std::vector<RevealGroup> groups;
  for (const auto& text : paths) {
    if (text.empty()) return fail("path is empty");
    if (text.find('\0') != std::string::npos) return fail("path contains a NUL character");
    const auto path = normalise_path(text);
    std::error_code error;
    // The error_code overload reports a file-system error as "doesn't exist" instead of throwing.
    if (!std::filesystem::exists(path, error)) return fail("path doesn't exist");
    // A bare root such as "/" has no relative part, hence no parent to open.
    if (!path.has_relative_path()) return fail("Path doesn't have a parent: " + path.string());
    auto folder = path.parent_path();
    // A linear search keeps folders in first-seen order; a path given twice is listed twice.
    auto group = std::ranges::find(groups, folder, &RevealGroup::folder);
    if (group == groups.end()) {
      groups.push_back({std::move(folder), {}});
      group = std::prev(groups.end());
    }
    group->items.push_back(path);
  }
  return groups;
}

}  // namespace morvane::families
