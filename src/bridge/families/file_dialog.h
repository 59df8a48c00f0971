// The page's open and save options and how they become a file dialog.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/dialogs.h"
#include "support/result.h"

namespace morvane::families {

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the leading dot
};

// Options that the platform accepts and ignores are still checked, so a bad value
// is reported like any other malformed argument.
struct FileDialogOptions {
  std::optional<std::string> title;
  std::vector<DialogFilter> filters;
  bool multiple = false;
  bool directory = false;
  bool recursive = false;
  std::optional<std::string> default_path;
  std::optional<bool> can_create_directories;
  std::optional<std::string> picker_mode;       // "document", "media", "image", "video"
  std::optional<std::string> file_access_mode;  // "copy", "scoped"
};

// `save` accepts only the save keys; other keys are ignored either way.
Result<FileDialogOptions> parse_file_dialog_options(const nlohmann::json& value, bool save);

// "*." + each extension; no filters gives the single type "All Files" ("*.*").
std::vector<shell::FileFilter> file_types(const std::vector<DialogFilter>& filters);

struct StartLocation {
  std::optional<std::filesystem::path> folder;
  std::optional<std::string> file_name;
};

// An existing directory is the starting folder; anything else proposes its last
// component as the file name in its parent. "." parts are dropped first.
StartLocation start_location(std::string_view default_path,
                             const std::function<bool(const std::filesystem::path&)>& is_directory);

shell::FileDialogSpec open_dialog_spec(
    const FileDialogOptions& options,
    const std::function<bool(const std::filesystem::path&)>& is_directory);
shell::FileDialogSpec save_dialog_spec(
    const FileDialogOptions& options,
    const std::function<bool(const std::filesystem::path&)>& is_directory);

}  // namespace morvane::families
