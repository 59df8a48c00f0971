/*
 * Tests the permission checks behind opening URLs and paths, the file system scope, and the
 * grouping of paths to reveal. OpenerScope::from_json builds allow and deny lists of entries, each
 * a "url" or "path" glob with an optional "app" rule. check_open_url and check_open_path consult
 * deny before allow and return a Result; its error names the URL or path and, when one is given,
 * the program. FsScope grants exact files and flat or recursive folders, with deny globs on top.
 * group_reveal_paths checks real paths on disk and groups them by parent folder.
 */
#include "bridge/families/opener_scope.h"

#include <fstream>

#include <gtest/gtest.h>

#include "bridge/families/fs_scope.h"
#include "bridge/families/reveal.h"

namespace morvane::families {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A parse failure is reported as a test failure. An empty scope is returned instead, so the case
// still runs and is refused.
OpenerScope scope(std::vector<json> allow, std::vector<json> deny = {}) {
  auto parsed = OpenerScope::from_json(allow, deny);
  EXPECT_TRUE(parsed) << parsed.error().message;
  return parsed.value_or(OpenerScope{});
}

// Flattens a Result to "allowed" or its error message, so one string comparison checks both
// outcomes.
std::string refusal(const Result<void>& result) {
  return result ? std::string("allowed") : result.error().message;
}

TEST(OpenerScope, OpenUrl) {
  const auto https_default = json{{"url", "https://*"}};
  const auto https_any_app = json{{"url", "https://*"}, {"app", true}};
  const auto https_no_app = json{{"url", "https://*"}, {"app", false}};
  const auto https_firefox = json{{"url", "https://*"}, {"app", "firefox"}};
  const auto default_urls = std::vector<json>{
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  struct Case {
    OpenerScope scope;
    std::string url;
    std::optional<std::string> with;
    std::string expected;
  };
  // Traced through these cases, the "app" rule works as follows. Absent, it admits only the
  // default opener, with no program named. true admits any program or none. false refuses even the
  // default. A string admits that program and refuses another. In the URL glob "*" crosses "/",
  // "?" matches exactly one character, and the pattern must cover the whole URL with case kept. A
  // deny match refuses whatever the allow entries permit.
  const std::vector<Case> cases = {
      {scope({}), "https://a.example/", std::nullopt, "Not allowed to open url https://a.example/"},
      {scope({https_default}), "https://a.example/x/y?q#f", std::nullopt, "allowed"},
      {scope({https_default}), "https://a.example/", "firefox",
       "Not allowed to open url https://a.example/ with firefox"},
      {scope({https_any_app}), "https://a.example/", "firefox", "allowed"},
      {scope({https_any_app}), "https://a.example/", std::nullopt, "allowed"},
      {scope({https_no_app}), "https://a.example/", std::nullopt,
       "Not allowed to open url https://a.example/"},
      {scope({https_firefox}), "https://a.example/", "firefox", "allowed"},
      {scope({https_firefox}), "https://a.example/", "chromium",
       "Not allowed to open url https://a.example/ with chromium"},
      // Case matters and the glob covers the whole text.
      {scope({https_default}), "HTTPS://a.example/", std::nullopt,
       "Not allowed to open url HTTPS://a.example/"},
      {scope({{{"url", "https://a.example"}}}), "https://a.example/x", std::nullopt,
       "Not allowed to open url https://a.example/x"},
      {scope({{{"url", "https://a.example/?"}}}), "https://a.example/x", std::nullopt, "allowed"},
      // Deny first, whatever the program rule.
      {scope({https_any_app}, {{{"url", "https://evil.example/*"}, {"app", false}}}),
       "https://evil.example/p", std::nullopt, "Not allowed to open url https://evil.example/p"},
      {scope({https_any_app}, {{{"url", "https://evil.example/*"}}}), "https://good.example/",
       std::nullopt, "allowed"},
      {scope(default_urls), "mailto:a@b.example", std::nullopt, "allowed"},
      {scope(default_urls), "tel:+123", std::nullopt, "allowed"},
      {scope(default_urls), "file:///etc/passwd", std::nullopt,
       "Not allowed to open url file:///etc/passwd"},
      // A path entry never admits a URL.
      {scope({{{"path", "*"}, {"app", true}}}), "https://a.example/", std::nullopt,
       "Not allowed to open url https://a.example/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(check_open_url(c.scope, c.url, c.with)), c.expected)
        << c.url << " with " << c.with.value_or("-");
  }
}

TEST(OpenerScope, OpenPath) {
  struct Case {
    OpenerScope scope;
    std::string path;
    std::optional<std::string> with;
    std::string expected;
  };
  const auto docs = json{{"path", "/home/u/docs/*"}};
  // The trailing "*" reaches into subfolders, but a path with a ".." segment is refused. In the
  // second entry case the program is admitted because another entry names it, even though that
  // entry's path does not match the file.
  const std::vector<Case> cases = {
      {scope({}), "/home/u/docs/a.txt", std::nullopt,
       "Not allowed to open path /home/u/docs/a.txt"},
      {scope({docs}), "/home/u/docs/a.txt", std::nullopt, "allowed"},
      {scope({docs}), "/home/u/docs/sub/a.txt", std::nullopt, "allowed"},
      {scope({docs}), "/home/u/docs/../secret", std::nullopt,
       "Not allowed to open path /home/u/docs/../secret"},
      {scope({docs}), "/home/u/docs/a.txt", "gedit",
       "Not allowed to open path /home/u/docs/a.txt with gedit"},
      {scope({docs, {{"path", "/nowhere"}, {"app", "gedit"}}}), "/home/u/docs/a.txt", "gedit",
       "allowed"},
      {scope({docs}, {{{"path", "/home/u/docs/private/*"}}}), "/home/u/docs/private/k",
       std::nullopt, "Not allowed to open path /home/u/docs/private/k"},
      {scope({{{"url", "*"}, {"app", true}}}), "/home/u/docs/a.txt", std::nullopt,
       "Not allowed to open path /home/u/docs/a.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(check_open_path(c.scope, c.path, c.with)), c.expected)
        << c.path << " with " << c.with.value_or("-");
  }
}

TEST(OpenerScope, ProgramChoiceAndEntries) {
  // "inAppBrowser" and no value both mean no program; any other name passes through unchanged.
  EXPECT_EQ(program_choice("inAppBrowser"), std::nullopt);
  EXPECT_EQ(program_choice("firefox"), "firefox");
  EXPECT_EQ(program_choice(std::nullopt), std::nullopt);
  // Refused: a non-object, an object without a glob, a glob that is not a string, and an "app" of
  // a numeric type. A null "app" is accepted.
  for (const char* text : {R"(5)", R"({})", R"({"url": 1})", R"({"url": "x", "app": 3})"}) {
    EXPECT_FALSE(parse_scope_entry(json::parse(text))) << text;
  }
  EXPECT_TRUE(parse_scope_entry(json::parse(R"({"url": "x", "app": null})")));
}

TEST(FsScope, GrantsFilesAndFolders) {
  // allow_file grants the exact name, brackets read literally, and refuses a relative path.
  // allow_directory with false covers the folder and its direct children; with true it covers the
  // whole tree. Matching is by path segment, so the tree grant does not cover "/data/treehouse",
  // and a ".." segment never passes. The deny glob overrides the recursive grant.
  FsScope scope;
  ASSERT_TRUE(scope.allow_file("/data/one [1].txt"));
  ASSERT_TRUE(scope.allow_directory("/data/flat", false));
  ASSERT_TRUE(scope.allow_directory("/data/tree/", true));
  EXPECT_FALSE(scope.allow_file("relative.txt"));

  EXPECT_TRUE(scope.is_allowed("/data/one [1].txt"));
  EXPECT_FALSE(scope.is_allowed("/data/one 1.txt"));  // no glob reading of granted names
  EXPECT_TRUE(scope.is_allowed("/data/flat"));
  EXPECT_TRUE(scope.is_allowed("/data/flat/a"));
  EXPECT_FALSE(scope.is_allowed("/data/flat/a/b"));
  EXPECT_TRUE(scope.is_allowed("/data/tree/a/b/c"));
  EXPECT_FALSE(scope.is_allowed("/data/tree/../other"));
  EXPECT_FALSE(scope.is_allowed("/data/treehouse"));

  ASSERT_TRUE(scope.deny_pattern("/data/tree/secret*"));
  EXPECT_FALSE(scope.is_allowed("/data/tree/secret/x"));
}

// Builds a real tree under the temp directory, because group_reveal_paths checks existence on
// disk. The folder name carries the run's random seed, and TearDown removes the whole tree.
class Reveal : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ =
        fs::temp_directory_path() /
        ("families-reveal-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::create_directories(root_ / "a");
    fs::create_directories(root_ / "b" / "folder");
    for (const char* name : {"a/1.txt", "a/2.txt", "b/3.txt"}) std::ofstream(root_ / name) << "x";
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(Reveal, GroupsByParentFolder) {
  // Groups follow the order in which each parent first appears, "." segments are removed, and the
  // folder "b/folder" is grouped under its parent like a file.
  auto groups = group_reveal_paths({(root_ / "a/1.txt").string(), (root_ / "b/3.txt").string(),
                                    (root_ / "a/./2.txt").string(), (root_ / "b/folder").string()});
  ASSERT_TRUE(groups) << groups.error().message;
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ((*groups)[0].folder, root_ / "a");
  EXPECT_EQ((*groups)[0].items, (std::vector<fs::path>{root_ / "a/1.txt", root_ / "a/2.txt"}));
  EXPECT_EQ((*groups)[1].folder, root_ / "b");
  EXPECT_EQ((*groups)[1].items, (std::vector<fs::path>{root_ / "b/3.txt", root_ / "b/folder"}));

  // An empty input yields an empty list, not an error.
  auto none = group_reveal_paths({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(Reveal, RefusesBadPaths) {
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"", "path is empty"},
      {std::string("/tmp/a\0b", 8), "path contains a NUL character"},
      {(root_ / "missing.txt").string(), "path doesn't exist"},
      {"/", "Path doesn't have a parent: /"},
  };
  for (const auto& c : cases) {
    // A valid path precedes each bad one, so one bad entry fails the whole call with that entry's
    // message. The NUL case passes an explicit length of 8 so the string keeps the embedded NUL.
    auto groups = group_reveal_paths({(root_ / "a/1.txt").string(), c.path});
    ASSERT_FALSE(groups) << c.path;
    EXPECT_EQ(groups.error().message, c.error);
  }
}

}  // namespace
}  // namespace morvane::families
