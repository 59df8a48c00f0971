// The application configuration: every setting is fixed at build time and
// materialised once at start into plain records that the shell then keeps.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/icon.h"
#include "support/result.h"
#include "support/semver.h"
#include "support/url.h"

namespace morvane::config {

// The compiled-in texts that materialising starts from. Tests build their own.
struct Constants {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string_view package_name;
  std::string_view service_host;  // host, or host:port
  std::string_view updater_pubkey;
  std::string_view trusted_certificate_pem;  // empty unless a development build
};

// The values this build was made with.
Constants embedded_constants();

// Where the pages come from.
struct RemoteFrontEnd {
  Url url;
};
struct BuiltInFrontEnd {};
struct NoFrontEnd {};
using FrontEnd = std::variant<RemoteFrontEnd, BuiltInFrontEnd, NoFrontEnd>;

enum class BridgePattern { Direct, Isolation };

// A window declared in the configuration; this application declares none.
struct DeclaredWindow {
  std::string label;
  std::string url;
};

struct TrayIcon {
  std::string icon_path;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  FrontEnd front_end;
  std::optional<Url> development_url;
  std::vector<DeclaredWindow> declared_windows;
  std::optional<std::string> content_security_policy;
  bool freeze_prototype = false;
  bool global_api = false;  // no global API object, no per-plug-in global scripts
  BridgePattern bridge_pattern = BridgePattern::Direct;
  std::optional<TrayIcon> tray_icon;
  std::vector<std::string> icons;
  // Plug-in name -> its settings; keys keep the order they were written in.
  std::map<std::string, nlohmann::ordered_json, std::less<>> plugin_settings;

  // Build facts beside the record: the service host as built, and the one extra
  // certificate a development build trusts for it (empty otherwise).
  std::string service_host;
  std::string trusted_certificate_pem;

  const nlohmann::ordered_json* plugin(std::string_view name) const;
  // The service host's parsed host name (no port): what the link policy compares.
  std::string service_hostname() const;
};

struct PackageInfo {
  std::string name;
  Version version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Pages compiled into the executable; this application has none.
struct PageFiles {
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> files;
  std::vector<std::string> csp_hashes;

  const std::vector<std::uint8_t>* find(std::string_view path) const;
};

struct Materialised {
  AppConfig config;
  PackageInfo package;
  std::optional<RgbaImage> default_icon;
  PageFiles page_files;
  // Page authority (permission catalogue and tables) joins here once it exists.
};

// Loads the default window icon at the system's large-icon size (platform work).
using IconLoader = std::function<Result<RgbaImage>()>;

// Builds the records from the constants. Only a constant that does not parse
// fails; an icon that cannot be loaded just leaves the window without one.
Result<Materialised> materialise(const Constants& constants, PageFiles page_files,
                                 const IconLoader& load_icon);

}  // namespace morvane::config
