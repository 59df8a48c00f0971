// The seam between the application core and a platform (shell/gtk, shell/headless).
// Everything here runs on the main thread unless a method says otherwise.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/task_queue.h"
#include "shell/types.h"
#include "shell/window.h"
#include "shell/window_base.h"
#include "support/result.h"

namespace morvane::shell {

// A document-start script; `make` receives the window and web view labels.
using PageScript = std::function<std::string(const Label& window, const Label& webview)>;

// What every web view of the application gets.
struct WebViewSetup {
  std::vector<PageScript> scripts;  // in injection order
  std::vector<std::pair<std::string, SchemeHandler>> schemes;
  std::vector<std::pair<std::string, ScriptMessageHandler>> message_handlers;
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Once, at build, before any plug-in starts. The backend installs the queue's waker.
  virtual Result<void> prepare(const Context& context, WebViewSetup setup,
                               std::shared_ptr<TaskQueue> tasks) = 0;
  // Runs a plug-in's start-up work; a backend may refuse it (start-up failure tests).
  virtual Result<void> init_plugin(const Plugin& plugin, AppHandle& handle) {
    return plugin.init ? plugin.init(handle) : Result<void>{};
  }

  // Runs the event loop on the calling thread until quit(); calls `ready` once it runs.
  // The loop keeps draining `tasks` (see TaskQueue::set_waker).
  virtual void run(std::function<void()> ready) = 0;
  virtual void quit() = 0;

  virtual Result<std::unique_ptr<WindowBase>> create_window(
      const WindowDescription& description) = 0;
  virtual std::vector<Monitor> available_monitors() const = 0;
  virtual std::optional<Monitor> primary_monitor() const = 0;

  // Any thread.
  virtual Result<std::filesystem::path> user_config_dir() const = 0;
  virtual Result<std::filesystem::path> user_data_dir() const = 0;
  virtual std::filesystem::path temp_dir() const = 0;
  virtual Result<void> open_with_default_handler(const std::string& target) = 0;
  virtual Result<void> spawn_detached(const std::filesystem::path& program,
                                      const std::vector<std::string>& args) = 0;

  // Message and file dialogs and the file manager (shell/dialogs.h); set before the
  // application runs. Without any, dialogs answer as dismissed (shell::NoDialogs).
  Dialogs& dialogs() const;
  void set_dialogs(std::shared_ptr<Dialogs> dialogs);

 private:
  std::shared_ptr<Dialogs> dialogs_;
};

}  // namespace morvane::shell
