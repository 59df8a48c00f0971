/*
 * Looks up a page command's named arguments in its JSON body and builds the error texts that the
 * typed readers return. A bytes body fails outright. A body that is not an object, or that lacks
 * the key, gives a null pointer, so callers can tell an absent key from a present one.
 */
#include "bridge/args.h"

namespace morvane::bridge {

Result<const nlohmann::json*> find_arg(const shell::CommandRequest& request, std::string_view key) {
  const auto* json = std::get_if<nlohmann::json>(&request.body);
  if (!json) {
    return fail("command " + request.command + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload");
  }
  if (!json->is_object()) return static_cast<const nlohmann::json*>(nullptr);
  auto found = json->find(key);
  if (found == json->end()) return static_cast<const nlohmann::json*>(nullptr);
  return &*found;
}

std::string missing_arg_text(const shell::CommandRequest& request, std::string_view key) {
  return "command " + request.command + " missing required key " + std::string(key);
}

std::string invalid_arg_text(const shell::CommandRequest& request, std::string_view key,
                             std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + request.command +
         "`: " + std::string(reason);
}

}  // namespace morvane::bridge
