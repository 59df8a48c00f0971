// The page authority: origin classification, the exemptions and grant resolution,
// from the tables this application is built with.
#include <gtest/gtest.h>

#include <set>

#include "bridge/names.h"
#include "config/catalogue.h"
#include "config/permission.h"

using namespace morvane;
using namespace morvane::config;

namespace {

constexpr std::string_view kHost = "desk.morvane.test";

std::shared_ptr<PageAuthority> authority(std::vector<Capability> capabilities,
                                         LocalHostForm form = LocalHostForm::Scheme,
                                         bool with_front_end = true) {
  auto tables = resolve_capabilities(capabilities, permission_catalogue());
  EXPECT_TRUE(tables) << tables.error().message;
  LocalOrigins origins;
  origins.app_host_name = std::string(bridge::kAppHostName);
  if (with_front_end) origins.front_end = Url::parse("https://desk.morvane.test/").value();
  origins.protocols = {"ipc"};
  origins.form = form;
  return std::make_shared<PageAuthority>(std::move(*tables), origins,
                                         std::string(bridge::kChannelFetchCommand));
}

std::shared_ptr<PageAuthority> application_authority(LocalHostForm form = LocalHostForm::Scheme) {
  return authority({application_capability(kHost)}, form);
}

// "allowed" or the refusal text.
std::string decide(const PageAuthority& authority, std::string_view command, std::string_view url,
                   std::string_view window = "main", std::string_view webview = "main") {
  auto result = authority.authorize(command, window, webview, authority.classify(url));
  return result ? "allowed" : result.error().message;
}

}  // namespace

TEST(PageAuthority, ApplicationTablesAreTwoCommandsWithALocalThenARemoteEntry) {
  auto tables =
      resolve_capabilities(std::vector{application_capability(kHost)}, permission_catalogue());
  ASSERT_TRUE(tables) << tables.error().message;
  std::vector<std::string> commands;
  for (const auto& [command, entries] : tables->allowed) {
    commands.push_back(command);
    ASSERT_EQ(entries.size(), 2u) << command;
    EXPECT_FALSE(entries[0].remote) << "local first";
    ASSERT_TRUE(entries[1].remote);
    EXPECT_EQ(entries[1].remote->hostname(), kHost);
    for (const auto& entry : entries) {
      ASSERT_EQ(entry.windows.size(), 1u);
      EXPECT_EQ(entry.windows[0].pattern(), "main");
      EXPECT_TRUE(entry.webviews.empty());
      EXPECT_FALSE(entry.scope_id);
    }
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"plugin:window|internal_toggle_maximize",
                                                "plugin:window|start_dragging"}));
  EXPECT_TRUE(tables->denied.empty());
  EXPECT_TRUE(tables->command_scopes.empty());
  EXPECT_TRUE(tables->global_scopes.empty());
  EXPECT_FALSE(tables->app_permissions);
}

TEST(PageAuthority, ClassifiesOrigins) {
  struct Case {
    LocalHostForm form;
    std::string url;
    bool local;
  };
  const auto scheme = LocalHostForm::Scheme, subdomain = LocalHostForm::Subdomain;
  const std::vector<Case> cases = {
      {scheme, "https://desk.morvane.test", true},
      {scheme, "https://desk.morvane.test/desk?x=1#top", true},
      {scheme, "https://user:pw@desk.morvane.test:443/any", true},  // default port, credentials
      {scheme, "http://desk.morvane.test/", false},                 // scheme differs
      {scheme, "https://desk.morvane.test:8443/", false},           // port differs
      {scheme, "https://sub.desk.morvane.test/", false},
      {scheme, "https://evil.example/", false},
      {scheme, "ipc://localhost", true},  // the bridge's protocol, custom-scheme form
      {scheme, "morvane://localhost/index.html", true},  // the built-in application origin
      {scheme, "ipc://other/", false},
      {scheme, "asset://localhost/", false},     // not served by this shell
      {scheme, "http://ipc.localhost/", false},  // the other form does not count here
      {scheme, "not a url", false},
      {subdomain, "http://ipc.localhost/", true},
      {subdomain, "https://ipc.localhost/", true},
      {subdomain, "http://morvane.localhost/", true},
      {subdomain, "https://morvane.localhost:8080/", true},  // host only, any port
      {subdomain, "ftp://ipc.localhost/", false},            // scheme is neither http nor https
      {subdomain, "http://asset.localhost/", false},
      {subdomain, "http://a.ipc.localhost/", false},
      {subdomain, "ipc://localhost", false},
      {subdomain, "https://desk.morvane.test/desk", true},
  };
  for (const auto& c : cases) {
    auto origin = application_authority(c.form)->classify(c.url);
    EXPECT_EQ(origin.local, c.local) << c.url;
  }
}

TEST(PageAuthority, DecidesCallsOfTheServicePages) {
  auto app = application_authority();
  const std::string refused_drag = "Command plugin:window|start_dragging not allowed by ACL";
  const std::string refused_toggle =
      "Command plugin:window|internal_toggle_maximize not allowed by ACL";
  struct Case {
    std::string command, url, window, expected;
  };
  const std::vector<Case> cases = {
      {"plugin:window|start_dragging", "https://desk.morvane.test/desk", "main", "allowed"},
      {"plugin:window|internal_toggle_maximize", "https://desk.morvane.test/", "main", "allowed"},
      {"plugin:window|start_dragging", "http://desk.morvane.test/desk", "main", refused_drag},
      {"plugin:window|internal_toggle_maximize", "http://desk.morvane.test/", "main",
       refused_toggle},
      {"plugin:window|start_dragging", "https://desk.morvane.test:8443/", "main", refused_drag},
      {"plugin:window|start_dragging", "https://sub.desk.morvane.test/", "main", refused_drag},
      {"plugin:window|start_dragging", "https://desk.morvane.test/", "other", refused_drag},
      {"plugin:window|start_dragging", "https://desk.morvane.test/", "main2", refused_drag},
      {"plugin:window|start_dragging", "ipc://localhost", "main", "allowed"},
      {"plugin:dialog|message", "https://desk.morvane.test/", "main",
       "Command plugin:dialog|message not allowed by ACL"},
      {"plugin:opener|open_url", "https://desk.morvane.test/", "main",
       "Command plugin:opener|open_url not allowed by ACL"},
      {"plugin:updater|check", "https://desk.morvane.test/", "main",
       "Command plugin:updater|check not allowed by ACL"},
      {"plugin:window-state|save_window_state", "https://desk.morvane.test/", "main",
       "Command plugin:window-state|save_window_state not allowed by ACL"},
      {"plugin:window|set_title", "https://desk.morvane.test/", "main",
       "Command plugin:window|set_title not allowed by ACL"},
      {"plugin:nonexistent|start_dragging", "https://desk.morvane.test/", "main",
       "Command plugin:nonexistent|start_dragging not allowed by ACL"},
      {"plugin:window", "https://desk.morvane.test/", "main",
       "Command plugin:window not allowed by ACL"},
      {"plugin:window|start_dragging|x", "https://desk.morvane.test/", "main",
       "Command plugin:window|start_dragging|x not allowed by ACL"},
      {"Plugin:window|start_dragging", "https://evil.example/", "main",
       "Command Plugin:window|start_dragging not allowed by ACL"},
      // The channel fetch passes whatever the caller.
      {std::string(bridge::kChannelFetchCommand), "https://evil.example/", "other", "allowed"},
      // Application commands: local callers are not examined, remote ones are refused.
      {"greet", "https://desk.morvane.test/", "main", "allowed"},
      {"greet", "https://evil.example/", "main", "Command greet not allowed by ACL"},
      {"plugin", "https://evil.example/", "main", "Command plugin not allowed by ACL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide(*app, c.command, c.url, c.window), c.expected) << c.command << " " << c.url;
  }
}

TEST(PageAuthority, RefusesEveryCatalogueCommandButTheTwoFromTheServicePage) {
  auto app = application_authority();
  std::set<std::string> allowed;
  std::size_t checked = 0;
  for (const auto& [key, plugin] : permission_catalogue()) {
    for (const auto& [id, permission] : plugin.permissions) {
      for (const auto& command : permission.allowed_commands) {
        const std::string name = "plugin:" + std::string(plugin_of_key(key)) + "|" + command;
        ++checked;
        if (decide(*app, name, "https://desk.morvane.test/desk") == "allowed") {
          allowed.insert(name);
        } else {
          EXPECT_EQ(decide(*app, name, "https://desk.morvane.test/desk"),
                    "Command " + name + " not allowed by ACL");
        }
      }
    }
  }
  EXPECT_GT(checked, 170u);
  EXPECT_EQ(allowed, (std::set<std::string>{"plugin:window|internal_toggle_maximize",
                                            "plugin:window|start_dragging"}));
}

TEST(PageAuthority, RemoteEntriesMatchByTheAdjustedPattern) {
  // Without a front end the service pages are remote and meet the remote entry.
  auto remote_only = authority({application_capability(kHost)}, LocalHostForm::Scheme, false);
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://desk.morvane.test/", true},
      {"https://desk.morvane.test", true},
      {"https://desk.morvane.test/desk/a/b?q=1&r=2#frag", true},
      {"https://desk.morvane.test:443/desk", true},
      {"https://desk.morvane.test:8443/desk", false},
      {"http://desk.morvane.test/desk", false},
      {"https://evil.example/desk", false},
      {"https://desk.morvane.test.evil.example/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(remote_only->classify(c.url).local, false) << c.url;
    EXPECT_EQ(decide(*remote_only, "plugin:window|start_dragging", c.url) == "allowed", c.allowed)
        << c.url;
  }
}

TEST(PageAuthority, CompilesRemotePatternsWithTheThreeAdjustments) {
  struct Case {
    std::string pattern, url;
    bool matches;
  };
  const std::vector<Case> cases = {
      {"https://h.test", "https://h.test/any/path?q#f", true},   // absent path
      {"https://h.test/", "https://h.test/any/path?q#f", true},  // "/" path
      {"https://h.test/app", "https://h.test/app?q=1#f", true},  // search and hash widened
      {"https://h.test/app", "https://h.test/app/x", false},     // a real path stays exact
      {"https://h.test/app?mode=a", "https://h.test/app?mode=a#x", true},
      {"https://h.test/app?mode=a", "https://h.test/app?mode=b", false},
      {"https://h.test:9000/*", "https://h.test:9000/x", true},
      {"https://h.test/*", "https://h.test:9000/x", false},           // no port named: default only
      {"https://h.test/*", "https://someone:secret@h.test/x", true},  // credentials unnamed
  };
  for (const auto& c : cases) {
    auto pattern = compile_remote_pattern(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error().message;
    EXPECT_EQ(pattern->test(std::string_view(c.url)), c.matches) << c.pattern << " vs " << c.url;
  }
  EXPECT_FALSE(compile_remote_pattern("https://h.test/(unclosed"));
}

TEST(PageAuthority, DeniedEntriesWinAndLabelsMatchWebviewThenWindow) {
  Capability grant = application_capability(kHost);
  Capability side;
  side.windows = {"tools-*"};
  side.webviews = {"panel?"};
  side.permissions = {"core:window:allow-set-title"};
  Capability deny;
  deny.windows = {"nobody"};  // denials ignore labels
  deny.remote_urls = {"https://evil.example/*"};
  deny.local = false;
  deny.permissions = {"core:window:deny-start-dragging"};
  auto mixed = authority({grant, side, deny});

  EXPECT_EQ(decide(*mixed, "plugin:window|start_dragging", "https://desk.morvane.test/"),
            "allowed");
  EXPECT_EQ(decide(*mixed, "plugin:window|start_dragging", "https://evil.example/x"),
            "Command plugin:window|start_dragging not allowed by ACL");

  auto local_origin = mixed->classify("https://desk.morvane.test/");
  EXPECT_EQ(mixed->resolve_access("plugin:window|set_title", "main", "panel1", local_origin).size(),
            1u)
      << "the webview pattern admits";
  EXPECT_EQ(mixed->resolve_access("plugin:window|set_title", "tools-a", "x", local_origin).size(),
            1u)
      << "failing that, the window pattern";
  EXPECT_TRUE(
      mixed->resolve_access("plugin:window|set_title", "main", "panel12", local_origin).empty());

  // A denial that admits the caller's context refuses even with a grant in place.
  Capability local_deny;
  local_deny.windows = {"main"};
  local_deny.permissions = {"core:window:deny-start-dragging"};
  auto denied = authority({grant, local_deny});
  EXPECT_EQ(decide(*denied, "plugin:window|start_dragging", "https://desk.morvane.test/"),
            "Command plugin:window|start_dragging not allowed by ACL");
  EXPECT_EQ(decide(*denied, "plugin:window|internal_toggle_maximize", "https://desk.morvane.test/"),
            "allowed");
}

TEST(PageAuthority, ScopesGoToTheirCommandsOrToThePlugin) {
  Capability opener;
  opener.windows = {"main"};
  opener.permissions = {"opener:allow-open-url", "opener:allow-default-urls"};
  auto tables = resolve_capabilities(std::vector{opener}, permission_catalogue());
  ASSERT_TRUE(tables);
  ASSERT_TRUE(tables->global_scopes.contains("opener"));
  EXPECT_EQ(tables->global_scopes.at("opener").allow.size(), 4u);
  EXPECT_TRUE(tables->allowed.contains("plugin:opener|open_url"));

  Capability unknown;
  unknown.permissions = {"core:window:allow-fly"};
  auto bad = resolve_capabilities(std::vector{unknown}, permission_catalogue());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "unknown permission core:window:allow-fly");
}

TEST(PluginCommand, SplitsAtTheFirstBar) {
  EXPECT_FALSE(split_plugin_command("greet"));
  EXPECT_FALSE(split_plugin_command("plugin"));
  auto plain = split_plugin_command("plugin:window|start_dragging");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->plugin, "window");
  EXPECT_EQ(plain->command, "start_dragging");
  auto bare = split_plugin_command("plugin:window");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->plugin, "window");
  EXPECT_EQ(bare->command, "");
  auto empty = split_plugin_command("plugin:");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->plugin, "");
  EXPECT_EQ(split_plugin_command("plugin:a|b|c")->command, "b|c");
}
