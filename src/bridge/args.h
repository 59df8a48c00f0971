// Reading a page command's named arguments (camelCase keys of the JSON body).
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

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

// The value as T. nlohmann casts any JSON number, and a boolean, to any arithmetic type: a
// fraction is cut, a negative or too large integer wraps, a float beyond the type's range is
// undefined, true reads as 1. So an integer type takes only an integer that it holds exactly.
template <class T>
Result<T> arg_value(const shell::CommandRequest& request, std::string_view key,
                    const nlohmann::json& value) {
  if constexpr (std::is_integral_v<T> && !std::is_same_v<T, bool>) {
    if (value.is_boolean()) {
      return fail(invalid_arg_text(request, key, "type must be number, but is boolean"));
    }
    if (value.is_number()) {
      const bool fits = value.is_number_unsigned()  ? std::in_range<T>(value.get<std::uint64_t>())
                        : value.is_number_integer() ? std::in_range<T>(value.get<std::int64_t>())
                                                    : false;
      if (!fits) {
        return fail(invalid_arg_text(request, key,
                                     value.dump() + " is not an integer from " +
                                         std::to_string(std::numeric_limits<T>::min()) + " to " +
                                         std::to_string(std::numeric_limits<T>::max())));
      }
    }
  }
  try {
    return value.template get<T>();
  } catch (const nlohmann::json::exception& e) {
    return fail(invalid_arg_text(request, key, json_error_text(e)));
  }
}

// A required argument; null counts as a value of the wrong form.
template <class T>
Result<T> required_arg(const shell::CommandRequest& request, std::string_view key) {
  auto value = find_arg(request, key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return fail(missing_arg_text(request, key));
  return arg_value<T>(request, key, **value);
}

// An optional argument: absent or null is nullopt.
template <class T>
Result<std::optional<T>> optional_arg(const shell::CommandRequest& request, std::string_view key) {
  auto value = find_arg(request, key);
  if (!value) return std::unexpected(value.error());
  if (!*value || (*value)->is_null()) return std::optional<T>{};
  auto read = arg_value<T>(request, key, **value);
  if (!read) return std::unexpected(read.error());
  return std::optional<T>(std::move(*read));
}

}  // namespace morvane::bridge
