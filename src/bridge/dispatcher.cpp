/*
 * Routes each page call through a fixed series of checks before any command family runs it. The
 * invoke key is checked first. The origin is then classified and the page authority must admit the
 * command. The channel-fetch command is answered straight from the process-wide channel data
 * queue; any other name is split into a plug-in and a command and handed to that plug-in's
 * handler. The handler receives a responder wrapped by answer_once, along with a command scope
 * joined from every admitting grant and the plug-in's global scope.
 */
#include "bridge/dispatcher.h"

#include <atomic>
#include <iostream>

#include "bridge/channel.h"
#include "bridge/invoke_key.h"
#include "bridge/names.h"
#include "bridge/scripts.h"

namespace morvane::bridge {

shell::Responder answer_once(shell::Responder respond) {
  // The flag is shared by every copy of the returned responder, so copies moved to other threads
  // still let only one reply through; exchange makes the test and the set a single atomic step.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [answered, respond = std::move(respond)](shell::Reply reply) {
    if (!answered->exchange(true)) respond(std::move(reply));
  };
}

std::string error_json(const nlohmann::json& value) {
  try {
    return value.dump();
  } catch (const nlohmann::json::exception& e) {
    // dump throws a json exception, for example on a string that is not valid UTF-8; the
    // exception's text, as made by json_error_text, is then written as a JSON string instead.
    return json_string(json_error_text(e));
  }
}

Dispatcher::Dispatcher(std::shared_ptr<const config::PageAuthority> authority)
    : authority_(std::move(authority)) {}

shell::CommandScope Dispatcher::scope_of(const std::vector<const config::GrantEntry*>& admitted,
                                         std::string_view plugin) const {
  shell::CommandScope scope;
  auto add = [&scope](const config::PermissionScope& from) {
    scope.allow.insert(scope.allow.end(), from.allow.begin(), from.allow.end());
    scope.deny.insert(scope.deny.end(), from.deny.begin(), from.deny.end());
  };
  const auto& tables = authority_->tables();
  for (const config::GrantEntry* entry : admitted) {
    // A grant without a scope id adds nothing, and a scope id with no entry in the tables is
    // skipped silently.
    if (!entry->scope_id) continue;
    if (auto found = tables.command_scopes.find(*entry->scope_id);
        found != tables.command_scopes.end()) {
      add(found->second);
    }
  }
  // The global scope is appended after the grant scopes; duplicate allow or deny entries are kept,
  // not merged.
  if (auto global = tables.global_scopes.find(plugin); global != tables.global_scopes.end()) {
    add(global->second);
  }
  return scope;
}

void Dispatcher::dispatch(const shell::AppHandle& handle, InvokeRequest request,
                          const shell::Label& window, const shell::Label& webview,
                          shell::Responder respond) const {
  // A mismatched key gets no reply at all: respond is never called, only a log line is written.
  if (!invoke_key_matches(request.invoke_key)) {
    std::cerr << "[bridge] dropped a page call to " << json_string(request.command)
              << ": its invoke key did not match" << std::endl;
    return;
  }

  const config::Origin origin = authority_->classify(request.origin);
  auto admitted = authority_->authorize(request.command, window, webview, origin);
  // Authorization runs before the channel-fetch check, so fetching channel data also needs a grant
  // that admits that command.
  if (!admitted) {
    respond(shell::ReplyError{admitted.error().message});
    return;
  }

  if (request.command == kChannelFetchCommand) {
    respond(fetch_channel_data(channel_data_queue(), request.headers));
    return;
  }

  auto name = config::split_plugin_command(request.command);
  if (!name) {
    // The application registers no commands of its own.
    respond(shell::ReplyError{"Command " + request.command + " not found"});
    return;
  }
  // The command runs up to a second "|", if any.
  const std::string command(name->command.substr(0, name->command.find('|')));
  const shell::Plugin* plugin = shell::find_plugin(handle, name->plugin);
  // A plug-in without a command handler is answered the same way as an unknown plug-in.
  if (!plugin || !plugin->commands) {
    respond(shell::ReplyError{"Command " + command + " not found"});
    return;
  }

  auto once = answer_once(std::move(respond));
  shell::CommandRequest call{
      command, std::move(request.body),          std::move(request.headers), window,
      webview, scope_of(*admitted, name->plugin)};
  // A copy is made because the family handler takes a non-const handle, while dispatch only has a
  // const one.
  shell::AppHandle family_handle = handle;
  // The handler returns false for commands it does not own. This fallback goes through once, so it
  // is dropped if the family has already answered.
  if (!plugin->commands(family_handle, std::move(call), once)) {
    once(shell::ReplyError{"Command " + command + " not found"});
  }
}

}  // namespace morvane::bridge
