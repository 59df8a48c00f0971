// The "updater" plug-in settings, read once at start-up.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"
#include "support/url.h"

namespace morvane::update {

// The user-interface level asked of a Windows installer.
enum class InstallMode { BasicUi, Quiet, Passive };

struct WindowsSettings {
  InstallMode install_mode = InstallMode::Passive;
  std::vector<std::string> installer_args;  // passed to the installer unchanged
};

struct Settings {
  std::vector<Url> endpoints;  // release manifest locations, tried in order
  std::string pubkey;          // Base64 of the minisign public-key file
  WindowsSettings windows;
  bool dangerous_insecure_transport_protocol = false;
  bool dangerous_accept_invalid_certs = false;
  bool dangerous_accept_invalid_hostnames = false;
  bool require_signed_version = false;
  bool allow_downgrades = false;
};

// Accepts each key in camelCase or kebab-case; unknown keys are ignored. Every endpoint
// must be https unless "dangerousInsecureTransportProtocol" is true.
Result<Settings> parse_settings(const nlohmann::json& value);

}  // namespace morvane::update
