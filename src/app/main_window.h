// The application's only window and the setup hook that opens it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "config/config.h"
#include "shell/app.h"
#include "shell/window.h"
#include "support/result.h"

namespace morvane::app {

inline const shell::Label kMainWindowLabel = "main";
inline constexpr const char* kPlacementFileName = ".window-state.json";

// The background update task; runs on its own thread for the life of the process.
using UpdateTask = std::function<void(shell::AppHandle)>;

// Starts `work` on a new detached thread with the default stack; an error when
// no thread could be made.
using ThreadSpawner = std::function<Result<void>(std::function<void()> work)>;
Result<void> spawn_detached_thread(std::function<void()> work);

// Describes the main window: its page, size, handlers, and whether it opens
// maximized (exactly when the placement file does not exist yet).
Result<shell::WindowDescription> describe_main_window(const config::AppConfig& config,
                                                      const shell::AppHandle& app);

// What the setup hook needs. `spawn_failed` tells the caller that the update
// thread could not start.
struct SetupInputs {
  std::shared_ptr<const config::AppConfig> config;
  UpdateTask update_task;  // empty: no update thread
  ThreadSpawner spawn_thread = spawn_detached_thread;
  std::shared_ptr<bool> spawn_failed = std::make_shared<bool>(false);
};

// The setup hook: starts the update thread, then creates the main window.
std::function<Result<void>(shell::App&)> make_setup_hook(SetupInputs inputs);

}  // namespace morvane::app
