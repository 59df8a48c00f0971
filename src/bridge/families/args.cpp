/*
 * Reads named arguments through bridge::find_arg, whose error passes through unchanged, and turns
 * absence, null and wrong types into the bridge's argument messages. Required and optional readers
 * differ only in how they treat null and absence. The string readers are built on value and
 * optional_value.
 */
#include "bridge/families/args.h"

#include "bridge/args.h"

namespace morvane::families {

Result<std::optional<nlohmann::json>> Args::optional_value(std::string_view key) const {
  auto found = bridge::find_arg(request_, key);
  if (!found) return std::unexpected(found.error());
  // Absent and null both give an empty optional, never an error.
  if (!*found || (*found)->is_null()) return std::optional<nlohmann::json>{};
  return std::optional<nlohmann::json>{**found};
}

Result<nlohmann::json> Args::value(std::string_view key) const {
  auto found = bridge::find_arg(request_, key);
  if (!found) return std::unexpected(found.error());
  // An absent required argument gets the missing-argument text, while a null one gets the
  // invalid-type text below.
  if (!*found) return fail(bridge::missing_arg_text(request_, key));
  if ((*found)->is_null())
    return std::unexpected(invalid(key, "invalid type: null, expected a value"));
  return **found;
}

Result<std::string> Args::string(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
  // No conversion is done: a number or a boolean fails just like an object would.
  if (!found->is_string()) return std::unexpected(invalid(key, "expected a string"));
  return found->get<std::string>();
}

Result<std::optional<std::string>> Args::optional_string(std::string_view key) const {
  auto found = optional_value(key);
  if (!found) return std::unexpected(found.error());
  if (!*found) return std::optional<std::string>{};
  if (!(*found)->is_string()) return std::unexpected(invalid(key, "expected a string"));
  return std::optional<std::string>{(*found)->get<std::string>()};
}

Error Args::invalid(std::string_view key, std::string_view reason) const {
  return Error{bridge::invalid_arg_text(request_, key, reason)};
}

}  // namespace morvane::families
