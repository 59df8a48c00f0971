/*
 * Turns the "updater" settings JSON into a Settings value, stopping at the first error with a
 * message that names the option. Each option may be spelled in camelCase or kebab-case, and find
 * rejects an object that uses both spellings for the same option. parse_settings first reads the
 * boolean flags from a table of member pointers through read_flag. It then reads the required
 * pubkey, the endpoint URLs, and the optional "windows" object, which read_windows turns into an
 * install mode and extra installer arguments.
 */
#include "update/settings.h"

#include <optional>
#include <string_view>

namespace morvane::update {
namespace {

using Json = nlohmann::json;

// Finds a key written in either spelling; both at once is ambiguous.
Result<const Json*> find(const Json& object, std::string_view camel, std::string_view kebab) {
  const auto a = object.find(camel);
  const auto b = object.find(kebab);
  // Giving both spellings is an error even when their values agree.
  if (a != object.end() && b != object.end()) {
    return fail("updater settings: \"" + std::string(camel) + "\" and \"" + std::string(kebab) +
                "\" both given");
  }
  if (a != object.end()) return &*a;
  if (b != object.end()) return &*b;
  // A null pointer means the option is absent, which is not an error; callers then keep their
  // defaults.
  return nullptr;
}

Result<void> read_flag(const Json& object, std::string_view camel, std::string_view kebab,
                       bool& flag) {
  auto value = find(object, camel, kebab);
  if (!value) return std::unexpected(value.error());
  // An absent option leaves the flag at its default; an explicit null is found and so fails the
  // boolean check below.
  if (!*value) return {};
  if (!(*value)->is_boolean()) {
    return fail("updater settings: \"" + std::string(camel) + "\" must be a boolean");
  }
  flag = (*value)->get<bool>();
  return {};
}

Result<WindowsSettings> read_windows(const Json& value) {
  if (!value.is_object()) return fail("updater settings: \"windows\" must be an object");
  WindowsSettings windows;
  auto mode = find(value, "installMode", "install-mode");
  if (!mode) return std::unexpected(mode.error());
  if (*mode) {
    const Json& text = **mode;
    // A value that is not a string, or another spelling such as "basic-ui", falls through to the
    // error.
    if (text == "basicUi") {
      windows.install_mode = InstallMode::BasicUi;
    } else if (text == "quiet") {
      windows.install_mode = InstallMode::Quiet;
    } else if (text == "passive") {
      windows.install_mode = InstallMode::Passive;
    } else {
      return fail(
          "updater settings: \"installMode\" must be \"basicUi\", \"quiet\" or \"passive\"");
    }
  }
  auto args = find(value, "installerArgs", "installer-args");
  if (!args) return std::unexpected(args.error());
  if (*args) {
    if (!(*args)->is_array()) {
      return fail("updater settings: \"installerArgs\" must be an array of strings");
    }
    // Every element must be a string; the arguments keep their array order.
    for (const Json& arg : **args) {
      if (!arg.is_string()) {
        return fail("updater settings: \"installerArgs\" must be an array of strings");
      }
      windows.installer_args.push_back(arg.get<std::string>());
    }
  }
  return windows;
}

}  // namespace

Result<Settings> parse_settings(const nlohmann::json& value) {
  if (!value.is_object()) return fail("updater settings must be a JSON object");
  Settings settings;

  struct Flag {
    std::string_view camel, kebab;
    bool Settings::*field;
  };
  // Each row pairs both spellings with a member pointer, so the one loop below writes each field.
  static constexpr Flag flags[] = {
      {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
       &Settings::dangerous_insecure_transport_protocol},
      {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs",
       &Settings::dangerous_accept_invalid_certs},
      {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
       &Settings::dangerous_accept_invalid_hostnames},
      {"requireSignedVersion", "require-signed-version", &Settings::require_signed_version},
      {"allowDowngrades", "allow-downgrades", &Settings::allow_downgrades},
  };
  // The flags are read before the endpoints because the endpoint check depends on
  // dangerous_insecure_transport_protocol.
  for (const Flag& flag : flags) {
    if (auto read = read_flag(value, flag.camel, flag.kebab, settings.*flag.field); !read) {
      return std::unexpected(read.error());
    }
  }

  const auto pubkey = value.find("pubkey");
  if (pubkey == value.end()) return fail("updater settings: \"pubkey\" is required");
  if (!pubkey->is_string()) return fail("updater settings: \"pubkey\" must be a string");
  settings.pubkey = pubkey->get<std::string>();

  // Without "endpoints" the list stays empty, which is not an error here.
  if (const auto endpoints = value.find("endpoints"); endpoints != value.end()) {
    if (!endpoints->is_array()) return fail("updater settings: \"endpoints\" must be an array");
    for (const Json& endpoint : *endpoints) {
      if (!endpoint.is_string()) {
        return fail("updater settings: every endpoint must be a URL string");
      }
      const auto text = endpoint.get<std::string>();
      auto url = Url::parse(text);
      if (!url) return fail("updater settings: invalid endpoint URL \"" + text + "\"");
      // Any scheme other than https, such as http, is rejected unless
      // dangerousInsecureTransportProtocol is true.
      if (url->scheme() != "https" && !settings.dangerous_insecure_transport_protocol) {
        return fail("updater settings: the endpoint \"" + text +
                    "\" is not https; only https endpoints are allowed unless "
                    "\"dangerousInsecureTransportProtocol\" is true");
      }
      settings.endpoints.push_back(std::move(*url));
    }
  }

  // A null "windows" counts as absent, and only this one spelling is looked up.
  if (const auto windows = value.find("windows"); windows != value.end() && !windows->is_null()) {
    auto read = read_windows(*windows);
    if (!read) return std::unexpected(read.error());
    settings.windows = std::move(*read);
  }
  return settings;
}

}  // namespace morvane::update
