// The application core shared by every backend: plug-ins, the main-thread task
// queue, the window registry and the exit state.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "shell/app.h"
#include "shell/backend.h"
#include "shell/task_queue.h"
#include "shell/window_base.h"
#include "support/executor.h"

namespace morvane::shell {

struct AppCore : std::enable_shared_from_this<AppCore> {
  std::shared_ptr<Backend> backend;
  Context context;
  std::vector<Plugin> plugins;
  std::function<Result<void>(App&)> setup;
  std::shared_ptr<TaskQueue> tasks = std::make_shared<TaskQueue>();
  std::unique_ptr<Executor> executor;
  std::atomic<std::thread::id> main_thread;

  // Main thread only from here on.
  std::vector<std::unique_ptr<WindowBase>> windows;    // creation order
  std::vector<std::unique_ptr<WindowBase>> destroyed;  // gone, deleted on the next turn
  bool started = false;
  bool running = false;
  bool exit_requested = false;
  int exit_code = 0;
  std::optional<Error> setup_error;

  bool on_main_thread() const { return main_thread.load() == std::this_thread::get_id(); }
  Result<Window*> create_window(WindowDescription description);
  void request_exit(int code);
  void window_destroyed(const Window* window);
  void destroy_all_windows();
};

}  // namespace morvane::shell
