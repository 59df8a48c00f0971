// The process's start-up: assemble the shell, materialise the configuration,
// build, run. main() is a thin wrapper; tests drive this with the headless backend.
#pragma once

#include <cstddef>
#include <functional>
#include <iostream>
#include <memory>
#include <vector>

#include "app/main_window.h"
#include "config/config.h"
#include "shell/app.h"
#include "shell/plugin.h"

namespace morvane::shell {
class Backend;
}

namespace morvane::app {

inline constexpr std::size_t kConfigThreadStack = 8 * 1024 * 1024;
// The status of every fatal start-up end.
inline constexpr int kFatalExitStatus = 101;

// The plug-ins in registration order: "opener", "dialog", "updater", "window-state".
std::vector<shell::Plugin> application_plugins();

// The background update task, when this build has one.
UpdateTask application_update_task();

struct Startup {
  std::shared_ptr<shell::Backend> backend;
  config::IconLoader load_icon;  // platform work: decodes the embedded icon

  // The real thing by default; tests replace them to inject failures.
  config::Constants constants = config::embedded_constants();
  std::size_t config_thread_stack = kConfigThreadStack;
  std::function<std::vector<shell::Plugin>()> plugins = application_plugins;
  UpdateTask update_task = application_update_task();
  ThreadSpawner spawn_thread = spawn_detached_thread;
};

// Runs the application to its end and returns the process's exit status. Fatal
// start-up failures are written to `errors` as one line.
int run_application(Startup startup, std::ostream& errors = std::cerr);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it.
// An error when the thread cannot be made.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work);

}  // namespace morvane::app
