// The permission catalogue: every permission that the shell's plug-ins define,
// with each plug-in key's default set. It documents what a capability could
// grant; the page authority decides from its resolved tables alone.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace morvane::config {

struct PermissionScope {
  std::vector<nlohmann::json> allow;
  std::vector<nlohmann::json> deny;
};

struct Permission {
  std::string identifier;  // relative to its key: "allow-start-dragging"
  std::vector<std::string> allowed_commands;
  std::vector<std::string> denied_commands;
  std::optional<PermissionScope> scope;
};

struct PluginPermissions {
  std::map<std::string, Permission, std::less<>> permissions;  // by identifier
  // Members are relative to the key ("allow-version") or another key's set ("core:path:default").
  std::vector<std::string> default_set;
};

// Keyed "core", "core:app", ..., "dialog", "opener", "updater", "window-state".
using Catalogue = std::map<std::string, PluginPermissions, std::less<>>;

// Built once, on first use; immutable afterwards.
const Catalogue& permission_catalogue();

std::size_t permission_count(const Catalogue& catalogue);

// The plug-in a key's commands belong to: "core:window" -> "window", "dialog" -> "dialog".
std::string_view plugin_of_key(std::string_view key);

// Looks up "<key>:<identifier>" ("core:window:allow-start-dragging", "dialog:allow-ask").
Result<const Permission*> find_permission(const Catalogue& catalogue, std::string_view qualified);

}  // namespace morvane::config
