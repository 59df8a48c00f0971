// The permission catalogue carried with the page authority.
#include <gtest/gtest.h>

#include <algorithm>

#include "config/catalogue.h"

using namespace morvane::config;

namespace {

// Counts a plugin's commands by its "deny-" entries. Each command gets one allow and one deny
// permission, so counting a single prefix counts each command once, and allow-only entries such as
// scope permissions are left out.
std::size_t command_count(const PluginPermissions& plugin) {
  return static_cast<std::size_t>(
      std::count_if(plugin.permissions.begin(), plugin.permissions.end(),
                    [](const auto& entry) { return entry.first.starts_with("deny-"); }));
}

}  // namespace

// Pins the catalogue's shape: 361 permissions in all, and a per-key command count. The key "core"
// has no commands of its own. The dialog count is 3 plus 2 because deny-ask and deny-confirm are
// counted as well.
TEST(PermissionCatalogue, CountsPerKeyAndInAll) {
  const Catalogue& catalogue = permission_catalogue();
  EXPECT_EQ(permission_count(catalogue), 361u);

  const std::vector<std::pair<std::string, std::size_t>> commands = {
      {"core", 0},          {"core:app", 16},    {"core:event", 4},     {"core:image", 5},
      {"core:menu", 22},    {"core:path", 8},    {"core:resources", 1}, {"core:tray", 12},
      {"core:webview", 18}, {"core:window", 79}, {"dialog", 3 + 2},     {"opener", 3},
      {"updater", 4},       {"window-state", 3}};
  // Checked before the per-key loop, so an added or dropped key fails here rather than passing
  // unnoticed.
  ASSERT_EQ(catalogue.size(), commands.size());
  for (const auto& [key, count] : commands) {
    ASSERT_TRUE(catalogue.contains(key)) << key;
    EXPECT_EQ(command_count(catalogue.at(key)), count) << key << " (dialog counts ask, confirm)";
  }
}

TEST(PermissionCatalogue, EachCommandHasAnAllowAndADenyPermission) {
  // The permission id is kebab-case and the command it allows is the snake_case form. An allow
  // permission denies nothing.
  auto permission = find_permission(permission_catalogue(), "core:window:allow-start-dragging");
  ASSERT_TRUE(permission);
  EXPECT_EQ((*permission)->allowed_commands, std::vector<std::string>{"start_dragging"});
  EXPECT_TRUE((*permission)->denied_commands.empty());

  auto deny = find_permission(permission_catalogue(), "updater:deny-download-and-install");
  ASSERT_TRUE(deny);
  EXPECT_EQ((*deny)->denied_commands, std::vector<std::string>{"download_and_install"});

  // The ask and confirm permissions are aliases: both allow, and deny-confirm denies, the single
  // "message" command.
  for (const char* id : {"dialog:allow-ask", "dialog:allow-confirm"}) {
    auto extra = find_permission(permission_catalogue(), id);
    ASSERT_TRUE(extra) << id;
    EXPECT_EQ((*extra)->allowed_commands, std::vector<std::string>{"message"}) << id;
  }
  EXPECT_EQ((*find_permission(permission_catalogue(), "dialog:deny-confirm"))->denied_commands,
            std::vector<std::string>{"message"});

  // Lookup fails for an unknown permission under a known key, for an unknown key, and for an id
  // with no key prefix at all.
  EXPECT_FALSE(find_permission(permission_catalogue(), "core:window:allow-fly"));
  EXPECT_FALSE(find_permission(permission_catalogue(), "nothing:allow-x"));
  EXPECT_FALSE(find_permission(permission_catalogue(), "allow-x"));
}

TEST(PermissionCatalogue, DefaultUrlsScopeAndDefaultSets) {
  const Catalogue& catalogue = permission_catalogue();
  // This permission grants no command. It only carries a URL scope of four allowed patterns and no
  // denied ones.
  auto urls = find_permission(catalogue, "opener:allow-default-urls");
  ASSERT_TRUE(urls);
  EXPECT_TRUE((*urls)->allowed_commands.empty());
  ASSERT_TRUE((*urls)->scope);
  const std::vector<nlohmann::json> expected = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  EXPECT_EQ((*urls)->scope->allow, expected);
  EXPECT_TRUE((*urls)->scope->deny.empty());

  const auto& window_default = catalogue.at("core:window").default_set;
  // The window default set includes internal toggle-maximize but not start-dragging, so dragging
  // needs an explicit grant.
  EXPECT_EQ(window_default.size(), 28u);
  EXPECT_NE(
      std::find(window_default.begin(), window_default.end(), "allow-internal-toggle-maximize"),
      window_default.end());
  EXPECT_EQ(std::find(window_default.begin(), window_default.end(), "allow-start-dragging"),
            window_default.end());
  // The "core" default set is made of other keys' defaults, starting with core:path:default, with
  // 9 members.
  EXPECT_EQ(catalogue.at("core").default_set.front(), "core:path:default");
  EXPECT_EQ(catalogue.at("core").default_set.size(), 9u);
  EXPECT_EQ(catalogue.at("opener").default_set,
            (std::vector<std::string>{"allow-open-url", "allow-reveal-item-in-dir",
                                      "allow-default-urls"}));

  // Every member of a default set names a permission that exists.
  for (const auto& [key, plugin] : catalogue) {
    for (const auto& member : plugin.default_set) {
      // A member ending in ":default" names another key's whole default set. Its 8-character
      // suffix is stripped, so "core:path:default" checks for the key "core:path". Any other
      // member must be one of the plugin's own permissions.
      if (member.ends_with(":default")) {
        EXPECT_TRUE(catalogue.contains(member.substr(0, member.size() - 8))) << member;
      } else {
        EXPECT_TRUE(plugin.permissions.contains(member)) << key << ":" << member;
      }
    }
  }
}
