/*
 * Turns the compiled-in constants into the records the shell starts from. embedded_constants
 * supplies this build's texts. materialise checks the service host by parsing it as an https URL,
 * then fills AppConfig with the product facts, a remote front end at that host and an "updater"
 * plug-in entry. It also keeps the page files, loads the default icon when a loader is given, and
 * parses the version into PackageInfo. The two small lookups return pointers into their maps, or
 * null when the key is absent.
 */
#include "config/config.h"

#include "config/build_constants.h"

namespace morvane::config {

Constants embedded_constants() {
  return {
      .product_name = "Morvane",
      .version = build::kVersion,
      .identifier = "com.morvane.desktop",
      .package_name = "morvane",
      .service_host = build::kServiceHost,
      .updater_pubkey = build::kUpdaterPubkey,
      .trusted_certificate_pem = build::kTrustedCertificatePem,
  };
}

const nlohmann::ordered_json* AppConfig::plugin(std::string_view name) const {
  auto it = plugin_settings.find(name);
  return it == plugin_settings.end() ? nullptr : &it->second;
}

std::string AppConfig::service_hostname() const {
  // Built-in or absent front ends give an empty string. Url::hostname drops any port, so
  // "svc:8443" yields "svc".
  if (auto* remote = std::get_if<RemoteFrontEnd>(&front_end)) return remote->url.hostname();
  return {};
}

const std::vector<std::uint8_t>* PageFiles::find(std::string_view path) const {
  auto it = files.find(path);
  return it == files.end() ? nullptr : &it->second;
}

Result<Materialised> materialise(const Constants& constants, PageFiles page_files,
                                 const IconLoader& load_icon) {
  const std::string host(constants.service_host);
  auto front_end = Url::parse("https://" + host + "/");
  if (!front_end) return fail("front-end URL: " + front_end.error().message);
  // A "host" that parses only by carrying a path, query or user name is no host.
  if (front_end->pathname() != "/" || !front_end->search().empty() || !front_end->hash().empty() ||
      !front_end->username().empty()) {
    return fail("front-end URL: '" + host + "' is not a host");
  }

  Materialised out;
  AppConfig& config = out.config;
  config.product_name = constants.product_name;
  config.version = constants.version;
  config.identifier = constants.identifier;
  config.front_end = RemoteFrontEnd{*std::move(front_end)};
  config.icons = {"icons/icon.ico"};
  nlohmann::ordered_json updater;
  // The update feed comes from the same host as the front end.
  updater["endpoints"] = {"https://" + host + "/mac/latest.json"};
  updater["pubkey"] = std::string(constants.updater_pubkey);
  config.plugin_settings.emplace("updater", std::move(updater));
  config.service_host = host;
  config.trusted_certificate_pem = constants.trusted_certificate_pem;

  out.page_files = std::move(page_files);

  if (load_icon) {
    // No logger is installed: an icon that cannot be had just leaves windows without one.
    if (auto icon = load_icon()) out.default_icon = *std::move(icon);
  }

  // The version is checked last, so a bad version discards the whole record, including any icon
  // already loaded.
  auto version = Version::parse(constants.version);
  if (!version) return fail("package version: " + version.error().message);
  out.package = PackageInfo{
      .name = std::string(constants.product_name),
      .version = *std::move(version),
      .authors = {},
      .description = {},
      .package_name = std::string(constants.package_name),
  };
  return out;
}

}  // namespace morvane::config
