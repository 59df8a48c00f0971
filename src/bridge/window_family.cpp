/*
 * Provides the "window" plug-in's two page commands: moving a window by drag and toggling its
 * maximised state. Each call resolves its target label, then hands the executor a task that runs
 * the action on the main thread, waits for it, and replies with JSON null or the error message.
 */
#include "bridge/window_family.h"

#include <optional>
#include <string>

#include "bridge/args.h"
#include "shell/app.h"
#include "shell/window.h"

namespace morvane::bridge {
namespace {

// A window that is not resizable is left as it is, and this counts as success; a failed query
// returns its error without touching the window.
Result<void> toggle_maximize(shell::Window& window) {
  auto resizable = window.is_resizable();
  if (!resizable) return std::unexpected(resizable.error());
  if (!*resizable) return {};  // a fixed-size window keeps its size
  auto maximized = window.is_maximized();
  if (!maximized) return std::unexpected(maximized.error());
  return *maximized ? window.unmaximize() : window.maximize();
}

using WindowAction = Result<void> (*)(shell::Window&);

Result<void> start_dragging(shell::Window& window) {
  return window.start_dragging();
}

// Runs as a task on the run time; the window work itself happens on the main thread.
void run_window_command(shell::AppHandle& handle, shell::CommandRequest request,
                        shell::Responder respond, WindowAction action) {
  auto label = optional_arg<std::string>(request, "label");
  if (!label) {
    respond(shell::ReplyError{label.error().message});
    return;
  }
  // A missing or empty label falls back to the calling window.
  shell::Label target = label->value_or("");
  if (target.empty()) target = request.window;

  handle.executor().spawn(
      [handle, target = std::move(target), respond = std::move(respond), action] {
        // Capturing by reference holds because this task blocks on done.get() below, before handle
        // and target go out of scope.
        auto done = handle.run_on_main_thread([&handle, &target, action]() -> Result<void> {
          shell::Window* window = handle.get_window(target);
          if (!window) return fail("window not found");
          return action(*window);
        });
        // Stays as this error when the future throws std::future_error instead of yielding a
        // result.
        Result<void> result = fail("the application is shutting down");
        try {
          result = done.get();
        } catch (const std::future_error&) {
          // the main loop ended before it ran the task
        }
        if (result) {
          respond(shell::ReplyJson{"null"});
        } else {
          respond(shell::ReplyError{result.error().message});
        }
      });
}

}  // namespace

shell::Plugin window_family() {
  shell::Plugin plugin;
  plugin.name = "window";
  plugin.commands = [](shell::AppHandle& handle, shell::CommandRequest request,
                       shell::Responder respond) {
    // Returns false for any other command name, leaving it unhandled here.
    if (request.command == "start_dragging") {
      run_window_command(handle, std::move(request), std::move(respond), start_dragging);
      return true;
    }
    if (request.command == "internal_toggle_maximize") {
      run_window_command(handle, std::move(request), std::move(respond), toggle_maximize);
      return true;
    }
    return false;
  };
  return plugin;
}

}  // namespace morvane::bridge
