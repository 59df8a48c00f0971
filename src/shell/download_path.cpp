/*
 * Picks a download target that does not exist yet. The suggested name is cut to its last path
 * component and cleared of control characters. If that name is taken, numbered suffixes placed
 * before the extension are tried until a free path turns up.
 */
#include "shell/download_path.h"

#include <string>
#include <system_error>

namespace morvane::shell {

namespace {

// A server or page picks the name: keep only its last path component.
std::string plain_file_name(std::string_view suggested) {
  // Both separators count, so "a/b\\c.txt" keeps "c.txt".
  auto slash = suggested.find_last_of("/\\");
  if (slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name(suggested);
  std::erase_if(name, [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
  // An empty name, or one that would mean the folder itself or its parent, becomes "download".
  if (name.empty() || name == "." || name == "..") name = "download";
  return name;
}

bool taken(const std::filesystem::path& path) {
  std::error_code error;
  // symlink_status counts a dangling link as taken; a failed status read leaves a type other than
  // not_found, so it counts as taken too.
  return std::filesystem::symlink_status(path, error).type() !=
         std::filesystem::file_type::not_found;
}

}  // namespace

std::filesystem::path free_download_path(const std::filesystem::path& folder,
                                         std::string_view suggested_name) {
  const std::string name = plain_file_name(suggested_name);
  auto candidate = folder / name;
  if (!taken(candidate)) return candidate;

  // "archive.tar.gz" becomes "archive.tar (1).gz" like most browsers; ".profile" keeps its dot.
  auto dot = name.find_last_of('.');
  // A leading dot or no dot puts the counter at the end: ".profile" becomes ".profile (1)".
  if (dot == 0 || dot == std::string::npos) dot = name.size();
  const std::string stem = name.substr(0, dot), extension = name.substr(dot);
  // The count has no upper bound: with "a.txt" taken it tries "a (1).txt", then "a (2).txt", and
  // so on.
  for (unsigned n = 1;; ++n) {
    candidate = folder / (stem + " (" + std::to_string(n) + ")" + extension);
    if (!taken(candidate)) return candidate;
  }
}

}  // namespace morvane::shell
