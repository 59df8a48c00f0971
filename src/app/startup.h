// The process's start-up: materialise the configuration, assemble the shell, build,
// run. main() is a thin wrapper; tests drive this with the headless backend.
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

// What the shell is assembled from, made from the materialised configuration.
struct Assembly {
  // Adds the page command bridge to the builder, ahead of the plug-ins; empty: none.
  std::function<Result<void>(shell::Builder&)> install_bridge;
  // In registration order: "opener", "dialog", "updater", "window-state".
  std::vector<shell::Plugin> plugins;
  UpdateTask update_task;  // empty: no update thread
};

// The application's own assembly. Fails only when a constant does not parse.
Result<Assembly> application_assembly(const config::Materialised& materialised);

struct Startup {
  std::shared_ptr<shell::Backend> backend;
  config::IconLoader load_icon;  // platform work: decodes the embedded icon

  // The real thing by default; tests replace them to inject failures.
  config::Constants constants = config::embedded_constants();
  std::size_t config_thread_stack = kConfigThreadStack;
  std::function<Result<Assembly>(const config::Materialised&)> assemble = application_assembly;
  ThreadSpawner spawn_thread = spawn_detached_thread;
};

// Runs the application to its end and returns the process's exit status. Fatal
// start-up failures are written to `errors` as one line.
int run_application(Startup startup, std::ostream& errors = std::cerr);

// The platform could not start (no display, say): "Morvane failed to start: ...".
int report_start_failure(const Error& error, std::ostream& errors = std::cerr);

// Runs `work` on a new thread with a stack of `stack_bytes` and waits for it.
// An error when the thread cannot be made.
Result<void> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work);

}  // namespace morvane::app
