/*
 * Checks the page's open and save options object into FileDialogOptions, then turns those options
 * into a platform file dialog spec. Each field is read before any result is checked, so the first
 * failure is reported in a fixed order: title, filters, defaultPath, canCreateDirectories, then,
 * for open only, multiple, directory, recursive, pickerMode and fileAccessMode. Building a spec
 * picks the dialog kind from directory and multiple and turns filters into "*." patterns. It also
 * splits defaultPath into a start folder and a file name using a directory test supplied by the
 * caller.
 */
#include "bridge/families/file_dialog.h"

#include <array>
#include <ranges>

namespace morvane::families {

namespace {

using nlohmann::json;

Result<std::optional<std::string>> optional_string(const json& object, const char* key) {
  const auto it = object.find(key);
  // Absent and null both mean unset; any other non-string value, including a number, fails.
  if (it == object.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return fail(std::string("`") + key + "` must be a string");
  return std::optional<std::string>{it->get<std::string>()};
}

Result<std::optional<bool>> optional_bool(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::optional<bool>{};
  if (!it->is_boolean()) return fail(std::string("`") + key + "` must be a boolean");
  return std::optional<bool>{it->get<bool>()};
}

Result<std::optional<std::string>> optional_choice(const json& object, const char* key,
                                                   std::span<const std::string_view> choices) {
  auto value = optional_string(object, key);
  // An error, an absent value or a null value passes through without checking the choice list.
  if (!value || !*value) return value;
  if (std::ranges::find(choices, std::string_view(**value)) == choices.end()) {
    std::string expected;
    for (const auto choice : choices) {
      // With the choices copy and scoped, this builds the list "`copy`, `scoped`" used in the
      // message.
      expected += (expected.empty() ? "`" : ", `") + std::string(choice) + "`";
    }
    return fail("unknown variant `" + **value + "` for `" + key + "`, expected one of " + expected);
  }
  return value;
}

Result<std::vector<DialogFilter>> parse_filters(const json& object) {
  const auto it = object.find("filters");
  // Absent or null filters give an empty list, which file_types later turns into "All Files".
  if (it == object.end() || it->is_null()) return std::vector<DialogFilter>{};
  if (!it->is_array()) return fail("`filters` must be an array");
  std::vector<DialogFilter> filters;
  for (const auto& item : *it) {
    if (!item.is_object()) return fail("a filter must be an object");
    const auto name = item.find("name");
    const auto extensions = item.find("extensions");
    if (name == item.end() || !name->is_string()) return fail("a filter needs a string `name`");
    if (extensions == item.end() || !extensions->is_array()) {
      return fail("a filter needs an array `extensions`");
    }
    // An empty extensions array is accepted; that filter then has no patterns and gives no default
    // extension.
    DialogFilter filter{name->get<std::string>(), {}};
    for (const auto& extension : *extensions) {
      if (!extension.is_string()) return fail("filter extensions must be strings");
      filter.extensions.push_back(extension.get<std::string>());
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

}  // namespace

Result<FileDialogOptions> parse_file_dialog_options(const json& value, bool save) {
  if (!value.is_object()) return fail("options must be an object");
  FileDialogOptions options;
  auto title = optional_string(value, "title");
  auto filters = parse_filters(value);
  auto default_path = optional_string(value, "defaultPath");
  auto create = optional_bool(value, "canCreateDirectories");
  if (!title) return std::unexpected(title.error());
  if (!filters) return std::unexpected(filters.error());
  if (!default_path) return std::unexpected(default_path.error());
  if (!create) return std::unexpected(create.error());
  options.title = std::move(*title);
  options.filters = std::move(*filters);
  options.default_path = std::move(*default_path);
  options.can_create_directories = *create;
  // Save stops here, so the open-only keys are never checked, even when they are malformed.
  if (save) return options;

  static constexpr std::array<std::string_view, 4> picker_modes{"document", "media", "image",
                                                                "video"};
  static constexpr std::array<std::string_view, 2> access_modes{"copy", "scoped"};
  auto multiple = optional_bool(value, "multiple");
  auto directory = optional_bool(value, "directory");
  auto recursive = optional_bool(value, "recursive");
  auto picker = optional_choice(value, "pickerMode", picker_modes);
  auto access = optional_choice(value, "fileAccessMode", access_modes);
  // The loop walks pointers to the three results so the first failing flag is reported in the
  // order multiple, directory, recursive.
  for (const auto* flag : {&multiple, &directory, &recursive}) {
    if (!*flag) return std::unexpected(flag->error());
  }
  if (!picker) return std::unexpected(picker.error());
  if (!access) return std::unexpected(access.error());
  // Absent or null flags become false, while can_create_directories stays optional.
  options.multiple = multiple->value_or(false);
  options.directory = directory->value_or(false);
  options.recursive = recursive->value_or(false);
  options.picker_mode = std::move(*picker);
  options.file_access_mode = std::move(*access);
  return options;
}

std::vector<shell::FileFilter> file_types(const std::vector<DialogFilter>& filters) {
  if (filters.empty()) return {{"All Files", {"*.*"}}};
  std::vector<shell::FileFilter> types;
  for (const auto& filter : filters) {
    shell::FileFilter type{filter.name, {}};
    // For the filter {"Images", ["png", "jpg"]}, this gives the patterns "*.png" and "*.jpg".
    for (const auto& extension : filter.extensions) type.patterns.push_back("*." + extension);
    types.push_back(std::move(type));
  }
  return types;
}

StartLocation start_location(
    std::string_view default_path,
    const std::function<bool(const std::filesystem::path&)>& is_directory) {
  std::filesystem::path path;
  // Iterating a path yields its components. Empty ones, which come from a trailing separator, and
  // "." are skipped, so "./docs/./a.txt" becomes "docs/a.txt".
  for (const auto& part : std::filesystem::path(default_path)) {
    if (!part.empty() && part != ".") path /= part;
  }
  // An empty path, or one made only of "." parts, gives neither a folder nor a file name.
  if (path.empty()) return {};
  if (is_directory(path)) return {path, std::nullopt};
  StartLocation location;
  // "docs/a.txt" that is not a directory gives folder "docs" and file name "a.txt"; a bare "a.txt"
  // has an empty parent and gives only the file name.
  if (path.has_relative_path() && !path.parent_path().empty()) location.folder = path.parent_path();
  if (!path.filename().empty()) location.file_name = path.filename().string();
  // A path with neither a relative part nor a file name, such as a root that the test does not
  // report as a directory, becomes the folder itself.
  if (!location.folder && !location.file_name) location.folder = path;
  return location;
}

namespace {

shell::FileDialogSpec common_spec(
    shell::FileDialogKind kind, const FileDialogOptions& options,
    const std::function<bool(const std::filesystem::path&)>& is_directory) {
  shell::FileDialogSpec spec;
  spec.kind = kind;
  spec.title = options.title;
  const bool folders =
      kind == shell::FileDialogKind::OpenFolder || kind == shell::FileDialogKind::OpenFolders;
  // Folder pickers get no filters, no default extension and no file name.
  if (!folders) {
    spec.filters = file_types(options.filters);
    if (!options.filters.empty() && !options.filters.front().extensions.empty()) {
      // The default extension is the first extension of the first filter, for example "png" for
      // [{"Images", ["png", "jpg"]}].
      spec.default_extension = options.filters.front().extensions.front();
    }
  }
  if (options.default_path) {
    auto location = start_location(*options.default_path, is_directory);
    spec.folder = std::move(location.folder);
    if (!folders) spec.file_name = std::move(location.file_name);
  }
  return spec;
}

}  // namespace

shell::FileDialogSpec open_dialog_spec(
    const FileDialogOptions& options,
    const std::function<bool(const std::filesystem::path&)>& is_directory) {
  using K = shell::FileDialogKind;
  // directory set with multiple unset picks OpenFolder; with both unset it picks OpenFile.
  const auto kind = options.directory ? (options.multiple ? K::OpenFolders : K::OpenFolder)
                                      : (options.multiple ? K::OpenFiles : K::OpenFile);
  return common_spec(kind, options, is_directory);
}

shell::FileDialogSpec save_dialog_spec(
    const FileDialogOptions& options,
    const std::function<bool(const std::filesystem::path&)>& is_directory) {
  // multiple and directory are not consulted here; a save dialog always uses the Save kind.
  return common_spec(shell::FileDialogKind::Save, options, is_directory);
}

}  // namespace morvane::families
