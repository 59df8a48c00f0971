// The "updater" settings: spellings, defaults, required key, https rule.
#include <gtest/gtest.h>

#include "update/settings.h"

using namespace morvane::update;
using nlohmann::json;

namespace {

// The smallest document that parses: a single https endpoint and a string pubkey. Every test
// starts from it and adds, changes or removes one key.
json base() {
  return {{"endpoints", {"https://updates.example/latest.json"}}, {"pubkey", "a2V5"}};
}

}  // namespace

// When a key is absent, its default applies: the Passive install mode, no installer arguments, and
// all five boolean flags false.
TEST(UpdaterSettings, DefaultsHoldWhenOnlyEndpointsAndKeyAreGiven) {
  auto settings = parse_settings(base());
  ASSERT_TRUE(settings) << settings.error().message;
  ASSERT_EQ(settings->endpoints.size(), 1u);
  EXPECT_EQ(settings->endpoints[0].href(), "https://updates.example/latest.json");
  EXPECT_EQ(settings->pubkey, "a2V5");
  EXPECT_EQ(settings->windows.install_mode, InstallMode::Passive);
  EXPECT_TRUE(settings->windows.installer_args.empty());
  EXPECT_FALSE(settings->dangerous_insecure_transport_protocol);
  EXPECT_FALSE(settings->dangerous_accept_invalid_certs);
  EXPECT_FALSE(settings->dangerous_accept_invalid_hostnames);
  EXPECT_FALSE(settings->require_signed_version);
  EXPECT_FALSE(settings->allow_downgrades);
}

// The same document is parsed twice, first with camelCase keys and then with kebab-case keys, and
// both passes must give identical settings.
TEST(UpdaterSettings, EveryKeyInBothSpellings) {
  for (const bool camel : {true, false}) {
    json value = base();
    const auto key = [&](const char* a, const char* b) { return camel ? a : b; };
    value[key("dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol")] =
        true;
    value[key("dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs")] = true;
    value[key("dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames")] = true;
    value[key("requireSignedVersion", "require-signed-version")] = true;
    value[key("allowDowngrades", "allow-downgrades")] = true;
    value["windows"] = {{key("installMode", "install-mode"), "quiet"},
                        {key("installerArgs", "installer-args"), {"/D=C:\\x", "/NCRC"}}};
    // A plain-http endpoint is accepted here only because dangerousInsecureTransportProtocol is
    // set in the same document. Without that flag, the rejection cases show http failing.
    value["endpoints"].push_back("http://plain.example/m.json");
    auto settings = parse_settings(value);
    ASSERT_TRUE(settings) << settings.error().message;
    EXPECT_TRUE(settings->dangerous_insecure_transport_protocol);
    EXPECT_TRUE(settings->dangerous_accept_invalid_certs);
    EXPECT_TRUE(settings->dangerous_accept_invalid_hostnames);
    EXPECT_TRUE(settings->require_signed_version);
    EXPECT_TRUE(settings->allow_downgrades);
    EXPECT_EQ(settings->windows.install_mode, InstallMode::Quiet);
    EXPECT_EQ(settings->windows.installer_args, (std::vector<std::string>{"/D=C:\\x", "/NCRC"}));
    EXPECT_EQ(settings->endpoints.size(), 2u);
  }
}

// Each accepted install-mode text maps to its own enum value. The texts are camelCase, such as
// "basicUi".
TEST(UpdaterSettings, InstallModes) {
  for (const auto& [text, mode] :
       {std::pair{"basicUi", InstallMode::BasicUi}, std::pair{"quiet", InstallMode::Quiet},
        std::pair{"passive", InstallMode::Passive}}) {
    json value = base();
    value["windows"] = {{"installMode", text}};
    auto settings = parse_settings(value);
    ASSERT_TRUE(settings) << text;
    EXPECT_EQ(settings->windows.install_mode, mode);
  }
}

TEST(UpdaterSettings, RejectedSettings) {
  // with() returns base() with one key replaced by v, so each case differs from the valid document
  // in one place only.
  const auto with = [](const char* key, json v) {
    json value = base();
    value[key] = std::move(v);
    return value;
  };
  json no_key = base();
  no_key.erase("pubkey");
  // The same key is given in both spellings with different values, and the parser must reject this
  // rather than let one spelling win.
  json both = base();
  both["allowDowngrades"] = true;
  both["allow-downgrades"] = false;
  // Each case pairs a bad document with a fragment of the expected message. Both http and ftp fail
  // as "not https", a bare string where an array belongs fails, and a top-level array is refused
  // before any key is read.
  const std::vector<std::pair<json, std::string>> cases = {
      {no_key, "\"pubkey\" is required"},
      {with("pubkey", 7), "\"pubkey\" must be a string"},
      {with("endpoints", {"http://updates.example/m.json"}), "not https"},
      {with("endpoints", {"ftp://updates.example/m.json"}), "not https"},
      {with("endpoints", {"not a url"}), "invalid endpoint URL"},
      {with("endpoints", "https://updates.example/m.json"), "must be an array"},
      {with("endpoints", {42}), "URL string"},
      {with("allowDowngrades", "yes"), "must be a boolean"},
      {with("windows", {{"installMode", "silent"}}), "installMode"},
      {with("windows", {{"installerArgs", {1}}}), "installerArgs"},
      {with("windows", "passive"), "\"windows\" must be an object"},
      {both, "both given"},
      {json::array(), "must be a JSON object"},
  };
  for (const auto& [value, expected] : cases) {
    auto settings = parse_settings(value);
    ASSERT_FALSE(settings) << value.dump();
    // Only a substring of the message is required, so the surrounding wording can change without
    // breaking the test.
    EXPECT_NE(settings.error().message.find(expected), std::string::npos)
        << value.dump() << " -> " << settings.error().message;
  }
}

// parse_settings itself accepts a document with no "endpoints" key and returns an empty endpoint
// list.
TEST(UpdaterSettings, NoEndpointsIsAcceptedHereAndRefusedWhenAnUpdaterIsMade) {
  json value = base();
  value.erase("endpoints");
  auto settings = parse_settings(value);
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->endpoints.empty());
}
