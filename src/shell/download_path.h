// Where a download goes when nobody is asked: a free name in the download folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace morvane::shell {

// The suggested name reduced to a plain file name ("download" when nothing usable
// is left), made free the way browsers do: "name.ext", then "name (1).ext", ...
std::filesystem::path free_download_path(const std::filesystem::path& folder,
                                         std::string_view suggested_name);

}  // namespace morvane::shell
