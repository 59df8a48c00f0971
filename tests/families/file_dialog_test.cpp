/*
 * Tests the file dialog family. parse_file_dialog_options reads the JSON options of an open or
 * save call into FileDialogOptions and refuses wrongly typed values. file_types, start_location,
 * open_dialog_spec and save_dialog_spec then turn those options into the shell's dialog
 * description. Each of the last three takes its is-directory check as a predicate, so a fixed list
 * of folders stands in for the disk. The boolean passed to parse_file_dialog_options marks the
 * save dialog; with it set, a pickerMode value the open dialog would refuse is skipped.
 */
#include "bridge/families/file_dialog.h"

#include <gtest/gtest.h>

namespace morvane::families {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Copies the given strings into paths and returns a predicate that is true only for a path equal
// to one of them. The vector is captured by value, so the predicate outlives this call.
auto directories(std::initializer_list<const char*> existing) {
  std::vector<fs::path> dirs(existing.begin(), existing.end());
  return [dirs](const fs::path& path) { return std::ranges::find(dirs, path) != dirs.end(); };
}

TEST(FileDialogOptions, ReadsOpenOptions) {
  // The key "unknownKey" is accepted and dropped rather than refused.
  auto options = parse_file_dialog_options(
      json::parse(
          R"({"title": "Pick", "filters": [{"name": "Images", "extensions": ["png", "jpg"]}],
                     "multiple": true, "directory": false, "defaultPath": "/tmp/x",
                     "recursive": true, "canCreateDirectories": true, "pickerMode": "image",
                     "fileAccessMode": "scoped", "unknownKey": 5})"),
      false);
  ASSERT_TRUE(options) << options.error().message;
  EXPECT_EQ(options->title, "Pick");
  ASSERT_EQ(options->filters.size(), 1u);
  EXPECT_EQ(options->filters[0].extensions, (std::vector<std::string>{"png", "jpg"}));
  EXPECT_TRUE(options->multiple);
  EXPECT_TRUE(options->recursive);
  EXPECT_EQ(options->default_path, "/tmp/x");
  EXPECT_EQ(options->picker_mode, "image");

  // An empty object yields the defaults: single selection, files rather than folders, and no
  // filters.
  auto empty = parse_file_dialog_options(json::object(), false);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(empty->multiple);
  EXPECT_FALSE(empty->directory);
  EXPECT_TRUE(empty->filters.empty());
}

TEST(FileDialogOptions, RefusesMalformedValues) {
  // Each text breaks one rule: not an object, a wrong type for a scalar key, filters that are not
  // an array, a filter with no extensions or non-string extensions, or a pickerMode or
  // fileAccessMode value outside its set.
  for (const char* text :
       {R"("x")", R"({"title": 1})", R"({"multiple": "yes"})", R"({"filters": {}})",
        R"({"filters": [{"name": "A"}]})", R"({"filters": [{"name": "A", "extensions": [1]}]})",
        R"({"pickerMode": "music"})", R"({"fileAccessMode": "move"})", R"({"defaultPath": 3})"}) {
    EXPECT_FALSE(parse_file_dialog_options(json::parse(text), false)) << text;
  }
  // Keys the save dialog does not know are ignored there.
  EXPECT_TRUE(parse_file_dialog_options(json::parse(R"({"pickerMode": "music"})"), true));
}

TEST(FileDialogSpec, FileTypes) {
  // With no filters, file_types supplies one "All Files" entry with "*.*". Otherwise each filter
  // keeps its name and each extension e becomes "*.e", so {"png", "jpg"} gives {"*.png", "*.jpg"}.
  const auto all = file_types({});
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "All Files");
  EXPECT_EQ(all[0].patterns, std::vector<std::string>{"*.*"});

  const auto types = file_types({{"Images", {"png", "jpg"}}, {"Text", {"txt"}}});
  ASSERT_EQ(types.size(), 2u);
  EXPECT_EQ(types[0].patterns, (std::vector<std::string>{"*.png", "*.jpg"}));
  EXPECT_EQ(types[1].name, "Text");
}

TEST(FileDialogSpec, StartLocation) {
  struct Case {
    const char* default_path;
    std::optional<fs::path> folder;
    std::optional<std::string> name;
  };
  const auto is_dir = directories({"/home/u/reports", "/", "docs"});
  // A known folder, after "." segments and a trailing slash are dropped, becomes the folder with
  // no name. Any other path splits into parent folder and last segment:
  // "/home/u/./reports/./out.csv" gives "/home/u/reports" and "out.csv". A bare name gets no
  // folder, and an empty path gets neither.
  const std::vector<Case> cases = {
      {"/home/u/reports", "/home/u/reports", std::nullopt},
      {"/home/u/./reports/", "/home/u/reports", std::nullopt},
      {"C:/reports/out.csv", "C:/reports", "out.csv"},
      {"/home/u/reports/out.csv", "/home/u/reports", "out.csv"},
      {"/home/u/./reports/./out.csv", "/home/u/reports", "out.csv"},
      {"out.csv", std::nullopt, "out.csv"},
      {"./docs", "docs", std::nullopt},
      {"/", "/", std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto location = start_location(c.default_path, is_dir);
    EXPECT_EQ(location.folder, c.folder) << c.default_path;
    EXPECT_EQ(location.file_name, c.name) << c.default_path;
  }
}

TEST(FileDialogSpec, ChoosesTheDialog) {
  using K = shell::FileDialogKind;
  const auto is_dir = directories({"/data"});
  FileDialogOptions options;
  options.filters = {{"Images", {"png", "jpg"}}};
  options.default_path = "/data/new.png";
  options.title = "Choose";

  // The default extension here is "png", the first extension of the only filter. The default path
  // splits into "/data" and "new.png" because only "/data" counts as a folder.
  auto spec = open_dialog_spec(options, is_dir);
  EXPECT_EQ(spec.kind, K::OpenFile);
  EXPECT_EQ(spec.title, "Choose");
  EXPECT_EQ(spec.default_extension, "png");
  EXPECT_EQ(spec.folder, fs::path("/data"));
  EXPECT_EQ(spec.file_name, "new.png");

  options.multiple = true;
  EXPECT_EQ(open_dialog_spec(options, is_dir).kind, K::OpenFiles);

  // Folder pickers ignore filters and take only the starting folder.
  options.directory = true;
  // With directory set, filters and the default extension are dropped, and the default path keeps
  // only its folder.
  spec = open_dialog_spec(options, is_dir);
  EXPECT_EQ(spec.kind, K::OpenFolders);
  EXPECT_TRUE(spec.filters.empty());
  EXPECT_FALSE(spec.default_extension);
  EXPECT_EQ(spec.folder, fs::path("/data"));
  EXPECT_FALSE(spec.file_name);
  options.multiple = false;
  EXPECT_EQ(open_dialog_spec(options, is_dir).kind, K::OpenFolder);

  // Even with default options, save gets the "All Files" filter from file_types, but no default
  // extension.
  spec = save_dialog_spec(FileDialogOptions{}, is_dir);
  EXPECT_EQ(spec.kind, K::Save);
  ASSERT_EQ(spec.filters.size(), 1u);
  EXPECT_EQ(spec.filters[0].name, "All Files");
  EXPECT_FALSE(spec.default_extension);
}

}  // namespace
}  // namespace morvane::families
