/*
 * Tests config materialisation from the embedded build constants. The cases cover the resulting
 * app config and package fields, the single updater entry, the optional default icon, and the
 * rejection of unparseable host and version constants.
 */
#include <gtest/gtest.h>

#include "config/config.h"

namespace morvane::config {
namespace {

Constants test_constants() {
  Constants c = embedded_constants();
  // A mixed-case host with a port shows which outputs lower-case the host and which keep it as
  // given.
  c.service_host = "Service.Example:8443";
  return c;
}

TEST(Materialise, BuildsTheRecordsFromTheConstants) {
  auto m = materialise(test_constants(), {}, {});
  ASSERT_TRUE(m) << m.error().message;
  const AppConfig& c = m->config;
  EXPECT_EQ(c.product_name, "Morvane");
  EXPECT_EQ(c.version, "1.2.0");
  EXPECT_EQ(c.identifier, "com.morvane.desktop");
  ASSERT_TRUE(std::holds_alternative<RemoteFrontEnd>(c.front_end));
  // The front-end URL is normalised: the host is lower-cased and a trailing slash is added.
  EXPECT_EQ(std::get<RemoteFrontEnd>(c.front_end).url.href(), "https://service.example:8443/");
  // service_hostname drops the port.
  EXPECT_EQ(c.service_hostname(), "service.example");
  EXPECT_FALSE(c.development_url);
  EXPECT_TRUE(c.declared_windows.empty());
  EXPECT_FALSE(c.content_security_policy);
  EXPECT_FALSE(c.freeze_prototype);
  EXPECT_FALSE(c.global_api);
  EXPECT_EQ(c.bridge_pattern, BridgePattern::Direct);
  EXPECT_FALSE(c.tray_icon);
  EXPECT_EQ(c.icons, std::vector<std::string>{"icons/icon.ico"});

  // One updater entry, exactly two keys in this order, one endpoint.
  ASSERT_EQ(c.plugin_settings.size(), 1u);
  ASSERT_NE(c.plugin("updater"), nullptr);
  // The endpoint keeps the host as given. The pubkey is compared with the embedded constant rather
  // than a literal.
  EXPECT_EQ(c.plugin("updater")->dump(),
            R"({"endpoints":["https://Service.Example:8443/mac/latest.json"],"pubkey":")" +
                std::string(embedded_constants().updater_pubkey) + R"("})");
  // No window-state settings are generated.
  EXPECT_EQ(c.plugin("window-state"), nullptr);

  EXPECT_EQ(m->package.name, "Morvane");
  EXPECT_EQ(m->package.package_name, "morvane");
  EXPECT_EQ(m->package.version, (Version{1, 2, 0, {}, {}}));
  // In version ordering, a higher patch compares greater, and an equal version is not less.
  EXPECT_TRUE(m->package.version < *Version::parse("1.2.1"));
  EXPECT_FALSE(m->package.version < *Version::parse("1.2.0"));
  EXPECT_TRUE(m->package.authors.empty());
  EXPECT_TRUE(m->package.description.empty());

  // No page files are embedded, so every lookup, including the empty path, finds nothing.
  EXPECT_EQ(m->page_files.find("/index.html"), nullptr);
  EXPECT_EQ(m->page_files.find(""), nullptr);
  EXPECT_TRUE(m->page_files.csp_hashes.empty());
}

TEST(Materialise, EmbeddedBuildValuesHaveTheirForms) {
  const Constants c = embedded_constants();
  // Only the length of the embedded key is checked, not its content.
  EXPECT_EQ(c.updater_pubkey.size(), 152u);
  EXPECT_FALSE(c.service_host.empty());
  // The certificate is optional. When present it must begin with a PEM header, and it is copied
  // unchanged into the config.
  if (!c.trusted_certificate_pem.empty()) {
    EXPECT_TRUE(c.trusted_certificate_pem.starts_with("-----BEGIN CERTIFICATE-----"));
  }
  auto m = materialise(c, {}, {});
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->config.trusted_certificate_pem, c.trusted_certificate_pem);
}

TEST(Materialise, IconIsOptional) {
  auto without =
      materialise(test_constants(), {}, [] { return Result<RgbaImage>(fail("no icon")); });
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->default_icon);

  RgbaImage icon{{1, 2, 3, 4}, 1, 1};
  auto with = materialise(test_constants(), {}, [&] { return Result<RgbaImage>(icon); });
  ASSERT_TRUE(with);
  EXPECT_EQ(with->default_icon, icon);
}

TEST(Materialise, ConstantsThatDoNotParseFail) {
  // Each host is malformed: a space, a path, user info, a query, an empty string and an unclosed
  // bracket.
  for (const char* host : {"exa mple", "host/path", "user@host", "host?q", "", "[::1"}) {
    Constants c = test_constants();
    c.service_host = host;
    EXPECT_FALSE(materialise(c, {}, {})) << host;
  }
  Constants c = test_constants();
  // A two-part version fails, and the error message names the version.
  c.version = "1.2";
  auto m = materialise(c, {}, {});
  ASSERT_FALSE(m);
  EXPECT_NE(m.error().message.find("version"), std::string::npos);
}

}  // namespace
}  // namespace morvane::config
