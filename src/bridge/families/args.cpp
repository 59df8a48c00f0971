#include "bridge/families/args.h"

namespace morvane::families {

Result<std::optional<nlohmann::json>> Args::optional_value(std::string_view key) const {
  const auto* body = std::get_if<nlohmann::json>(&request_.body);
  if (!body) {
    return fail("command " + request_.command + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  }
  if (!body->is_object()) return std::optional<nlohmann::json>{};
  const auto it = body->find(key);
  if (it == body->end() || it->is_null()) return std::optional<nlohmann::json>{};
  return std::optional<nlohmann::json>{*it};
}

Result<nlohmann::json> Args::value(std::string_view key) const {
  auto found = optional_value(key);
  if (!found) return std::unexpected(found.error());
  if (!*found) {
    const auto* body = std::get_if<nlohmann::json>(&request_.body);
    if (body->is_object() && body->contains(key)) {
      return std::unexpected(invalid(key, "invalid type: null, expected a value"));
    }
    return fail("command " + request_.command + " missing required key " + std::string(key));
  }
  return std::move(**found);
}

Result<std::string> Args::string(std::string_view key) const {
  auto found = value(key);
  if (!found) return std::unexpected(found.error());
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
  return Error{"invalid args `" + std::string(key) + "` for command `" + request_.command +
               "`: " + std::string(reason)};
}

}  // namespace morvane::families
