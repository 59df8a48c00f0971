/*
 * Implements the plug-in: the WindowState methods that load, restore and save through one shared
 * PlacementCache, the handler for script commands, and the factory that wires these into
 * shell::Plugin hooks. Commands check their JSON arguments and the file path first and answer any
 * error at once. The window work is then posted to the main thread, with copies of the cache
 * pointer, the handle and the responder.
 */
#include "window_state/window_state.h"

#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

namespace morvane::window_state {
namespace {

using nlohmann::json;

// An error goes back as a JSON string holding the message; success replies with the JSON literal
// null.
shell::Reply reply_from(const Result<void>& result) {
  if (!result) return shell::ReplyError{json(result.error().message)};
  return shell::ReplyJson{"null"};
}

// A null body is accepted like an empty object, so every argument may be omitted. Arrays, strings
// and non-JSON bodies are rejected.
Result<const json*> json_arguments(const shell::CommandRequest& request) {
  const auto* body = std::get_if<json>(&request.body);
  if (body == nullptr || !(body->is_object() || body->is_null())) {
    return fail("invalid arguments for command " + request.command + ": expected a JSON object");
  }
  return body;
}

// "flags": absent or null means the plug-in's own value.
Result<StateFlags> flags_argument(const shell::CommandRequest& request, StateFlags fallback) {
  auto arguments = json_arguments(request);
  if (!arguments) return std::unexpected(arguments.error());
  const json& args = **arguments;
  // An absent key, a null value or a null body all fall back. For example, {"flags":null} uses the
  // plug-in's own flags.
  if (args.is_null() || !args.contains("flags") || args["flags"].is_null()) return fallback;
  const json& flags = args["flags"];
  // Only non-negative integers pass this test, so -1 and 3.0 are rejected here. A value above 63,
  // such as 64, is then rejected by from_bits.
  const bool non_negative =
      flags.is_number_unsigned() || (flags.is_number_integer() && flags.get<std::int64_t>() >= 0);
  if (non_negative) return StateFlags::from_bits(flags.get<std::uint64_t>());
  return fail("invalid argument flags for command " + request.command +
              ": expected an unsigned integer");
}

Result<std::string> label_argument(const shell::CommandRequest& request) {
  auto arguments = json_arguments(request);
  if (!arguments) return std::unexpected(arguments.error());
  const json& args = **arguments;
  // Unlike flags, label has no fallback: a null body or a missing key is an error. A non-string
  // label such as 1 is rejected rather than converted.
  if (args.is_null() || !args.contains("label")) {
    return fail("missing argument label for command " + request.command);
  }
  if (!args["label"].is_string()) {
    return fail("invalid argument label for command " + request.command + ": expected a string");
  }
  return args["label"].get<std::string>();
}

}  // namespace

WindowState::WindowState(WindowStateOptions options)
    : options_(std::move(options)), cache_(std::make_shared<PlacementCache>()) {}

Result<std::filesystem::path> WindowState::file_path(const shell::AppHandle& app) const {
  auto directory = app.app_config_dir();
  if (!directory) return std::unexpected(directory.error());
  return *directory / options_.filename;
}

Result<void> WindowState::load(const shell::AppHandle& app) {
  auto file = file_path(app);
  // The cache is cleared on this path too, so a failed load never leaves records from an earlier
  // load.
  if (!file) {
    cache_->clear();
    return std::unexpected(file.error());
  }
  return cache_->load(*file);
}

void WindowState::window_ready(shell::Window& window) {
  (void)restore(window, options_.flags);  // a window that cannot be placed still opens
  cache_->insert_default_if_missing(window.label());
  track(cache_, window, options_.flags);
}

Result<void> WindowState::restore(shell::Window& window, StateFlags flags) {
  return cache_->restore(window, flags);
}

Result<void> WindowState::save(const shell::AppHandle& app, StateFlags flags) {
  auto file = file_path(app);
  if (!file) return std::unexpected(file.error());
  return cache_->save(
      *file, [&app](const shell::Label& label) { return app.get_window(label); }, flags);
}

bool WindowState::handle_command(shell::AppHandle& app, shell::CommandRequest request,
                                 shell::Responder respond) {
  if (request.command == "filename") {
    // The filename is sent JSON-encoded, as a quoted string.
    respond(shell::ReplyJson{json(options_.filename).dump()});
    return true;
  }
  if (request.command == "save_window_state") {
    auto flags = flags_argument(request, options_.flags);
    if (!flags) {
      respond(reply_from(std::unexpected(flags.error())));
      return true;
    }
    auto file = file_path(app);
    if (!file) {
      respond(reply_from(std::unexpected(file.error())));
      return true;
    }
    // Windows are only touched on the main thread; the reply goes out from there.
    app.post([cache = cache_, app, file = *file, flags = *flags, respond = std::move(respond)] {
      respond(reply_from(cache->save(
          file, [&app](const shell::Label& label) { return app.get_window(label); }, flags)));
    });
    return true;
  }
  if (request.command == "restore_state") {
    // The label is checked before the flags, so a request with both wrong reports the label.
    auto label = label_argument(request);
    if (!label) {
      respond(reply_from(std::unexpected(label.error())));
      return true;
    }
    auto flags = flags_argument(request, options_.flags);
    if (!flags) {
      respond(reply_from(std::unexpected(flags.error())));
      return true;
    }
    app.post([cache = cache_, app, label = *label, flags = *flags, respond = std::move(respond)] {
      shell::Window* window = app.get_window(label);
      // The window is looked up when the task runs, not when the request arrives.
      if (window == nullptr) {
        respond(reply_from(fail("Couldn't find window with label: " + label)));
        return;
      }
      respond(reply_from(cache->restore(*window, flags)));
    });
    return true;
  }
  // Unrecognised commands are left for others, and respond is not called on this path.
  return false;
}

shell::Plugin make_window_state_plugin(std::shared_ptr<WindowState> state) {
  shell::Plugin plugin;
  plugin.name = kPluginName;
  // Load errors are dropped, so init always succeeds and start-up never fails on the file.
  plugin.init = [state](shell::AppHandle& app) -> Result<void> {
    (void)state->load(app);  // an unusable file only means an empty cache
    return {};
  };
  plugin.window_ready = [state](shell::AppHandle&, shell::Window& window) {
    state->window_ready(window);
  };
  // Written only on the normal exit path. A process that ends to install an update skips
  // this and leaves the file as the previous exit wrote it.
  plugin.on_exit = [state](shell::AppHandle& app) { (void)state->save(app, state->flags()); };
  // Returns whether the command was handled, as handle_command does.
  plugin.commands = [state](shell::AppHandle& app, shell::CommandRequest request,
                            shell::Responder respond) {
    return state->handle_command(app, std::move(request), std::move(respond));
  };
  return plugin;
}

shell::Plugin make_window_state_plugin(WindowStateOptions options) {
  // All hooks share one WindowState, so the cache filled at init is the one saved at exit.
  return make_window_state_plugin(std::make_shared<WindowState>(std::move(options)));
}

}  // namespace morvane::window_state
