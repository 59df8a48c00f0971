// Reading a page command's named arguments for the families, on the bridge's argument
// reader (bridge/args.h) and with its messages.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/plugin.h"
#include "support/result.h"

namespace morvane::families {

class Args {
 public:
  explicit Args(const shell::CommandRequest& request) : request_(request) {}

  // The argument's JSON value. A required one that is absent is missing; null is
  // a value of the wrong form. Optional ones take null as absent.
  Result<nlohmann::json> value(std::string_view key) const;
  Result<std::optional<nlohmann::json>> optional_value(std::string_view key) const;

  Result<std::string> string(std::string_view key) const;
  Result<std::optional<std::string>> optional_string(std::string_view key) const;

  // "invalid args `key` for command `command`: reason"
  Error invalid(std::string_view key, std::string_view reason) const;

 private:
  const shell::CommandRequest& request_;
};

}  // namespace morvane::families
