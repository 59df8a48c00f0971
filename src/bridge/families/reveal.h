// "reveal_item_in_dir": which folders to open in the file manager, and which items
// to select in each.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/result.h"

namespace morvane::families {

struct RevealGroup {
  std::filesystem::path folder;
  std::vector<std::filesystem::path> items;  // absolute, each a child of `folder`
};

// Makes every path absolute and groups the paths by parent folder, in the order the
// folders first appear. Empty, NUL-holding, missing and parentless paths fail.
Result<std::vector<RevealGroup>> group_reveal_paths(const std::vector<std::string>& paths);

}  // namespace morvane::families
