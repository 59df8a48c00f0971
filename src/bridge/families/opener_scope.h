// Which URLs and paths the opener's page commands may open, from the scope entries
// that the call's grants carry.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/result.h"

namespace morvane::families {

// Which program choice (`with`) an entry admits.
struct AppRule {
  enum class Kind { DefaultOnly, Any, None, Program };
  Kind kind = Kind::DefaultOnly;
  std::string program;  // Kind::Program
  bool admits(const std::optional<std::string>& with) const;
};

struct ScopeEntry {
  enum class Kind { Url, Path };
  Kind kind = Kind::Url;
  std::string pattern;  // a glob over the whole URL, or over file-system paths
  AppRule app;
};

// {"url": pattern, "app": rule} or {"path": pattern, "app": rule}; "app" may be
// absent or null, a boolean, or a program text.
Result<ScopeEntry> parse_scope_entry(const nlohmann::json& value);

struct OpenerScope {
  std::vector<ScopeEntry> allow, deny;
  static Result<OpenerScope> from_json(const std::vector<nlohmann::json>& allow,
                                       const std::vector<nlohmann::json>& deny);
};

// "inAppBrowser" means the default handler, like no choice at all.
std::optional<std::string> program_choice(std::optional<std::string> with);

// Fail with "Not allowed to open url {}{}" / "Not allowed to open path {}{}".
Result<void> check_open_url(const OpenerScope& scope, const std::string& url,
                            const std::optional<std::string>& with);
Result<void> check_open_path(const OpenerScope& scope, const std::string& path,
                             const std::optional<std::string>& with);

}  // namespace morvane::families
