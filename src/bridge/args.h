// Reading a page command's named arguments (camelCase keys of the JSON body).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "bridge/request.h"
#include "shell/plugin.h"
#include "support/result.h"

namespace morvane::bridge {

// The argument `key`, or null when the body holds none; fails for a bytes body.
Result<const nlohmann::json*> find_arg(const shell::CommandRequest& request, std::string_view key);

std::string missing_arg_text(const shell::CommandRequest& request, std::string_view key);
std::string invalid_arg_text(const shell::CommandRequest& request, std::string_view key,
                             std::string_view reason);

// A required argument; null counts as a value of the wrong form.
template <class T>
Result<T> required_arg(const shell::CommandRequest& request, std::string_view key) {
  auto value = find_arg(request, key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return fail(missing_arg_text(request, key));
  try {
    return (*value)->template get<T>();
  } catch (const nlohmann::json::exception& e) {
    return fail(invalid_arg_text(request, key, json_error_text(e)));
  }
}

// An optional argument: absent or null is nullopt.
template <class T>
Result<std::optional<T>> optional_arg(const shell::CommandRequest& request, std::string_view key) {
  auto value = find_arg(request, key);
  if (!value) return std::unexpected(value.error());
  if (!*value || (*value)->is_null()) return std::optional<T>{};
  try {
    return std::optional<T>((*value)->template get<T>());
  } catch (const nlohmann::json::exception& e) {
    return fail(invalid_arg_text(request, key, json_error_text(e)));
  }
}

}  // namespace morvane::bridge
