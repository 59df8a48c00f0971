// The application: builder, run loop and the thread-safe application handle.
#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shell/plugin.h"
#include "shell/types.h"
#include "shell/window.h"
#include "support/executor.h"
#include "support/result.h"

namespace morvane::shell {

class Backend;  // a platform implementation: shell/gtk or shell/headless
class Dialogs;
struct AppCore;

// What the platform needs to know of the application's configuration.
struct Context {
  std::string identifier{};    // names the per-user directories
  std::string product_name{};  // default dialog titles and the like
  std::optional<Icon> default_icon{};
  // Development builds only: one extra PEM certificate trusted for `trusted_host` alone.
  std::optional<std::string> trusted_certificate_pem{};
  std::string trusted_host{};
};

using SchemeHandler =
    std::function<void(SchemeRequest, std::function<void(SchemeResponse)> respond)>;
using ScriptMessageHandler = std::function<void(const ScriptMessage&)>;

// Cheap to copy and safe to use from any thread.
class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<AppCore> core);

  bool on_main_thread() const;
  void post(std::function<void()> task) const;  // runs on the main thread, in order

  // Runs `f` on the main thread (inline when already there) and hands back its result.
  template <class F>
  auto run_on_main_thread(F f) const -> std::future<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    auto task = std::make_shared<std::packaged_task<R()>>(std::move(f));
    auto future = task->get_future();
    if (on_main_thread()) {
      (*task)();
    } else {
      post([task] { (*task)(); });
    }
    return future;
  }

  // Main thread only.
  Window* get_window(const Label& label) const;
  std::vector<Window*> windows() const;
  Result<Window*> create_window(WindowDescription description) const;
  std::vector<Monitor> available_monitors() const;
  std::optional<Monitor> primary_monitor() const;

  // Any thread.
  const Context& context() const;
  Result<std::filesystem::path> app_config_dir() const;      // user config dir / identifier
  Result<std::filesystem::path> app_local_data_dir() const;  // user data dir / identifier
  std::filesystem::path temp_dir() const;
  Executor& executor() const;
  // Hands a URL or file-system path to the system: a directory opens in the file
  // manager, anything else in its default handler. Does not wait for the program.
  Result<void> open_with_default_handler(const std::string& target) const;
  // Starts a program with an argument vector (never through a shell); does not wait.
  Result<void> spawn_detached(const std::filesystem::path& program,
                              const std::vector<std::string>& args) const;
  // Message and file dialogs and the file manager (shell/dialogs.h).
  Dialogs& dialogs() const;
  // Hides every window and runs nothing else; waits for the main thread when called elsewhere.
  void cleanup_before_exit() const;
  // Ends the event loop; run() then returns `code` after the plug-ins' exit work.
  void exit(int code) const;

 private:
  friend const Plugin* find_plugin(const AppHandle& handle, std::string_view name);
  std::shared_ptr<AppCore> core_;
};

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core);
  AppHandle handle() const;
  // Runs the event loop on the calling thread (recorded as the main thread),
  // calls the setup hook once when ready. Returns the exit code after the
  // plug-ins' exit work, or the setup hook's error unchanged (the loop is then
  // stopped and no exit work runs). Windows still open are destroyed on return.
  Result<int> run();

 private:
  std::shared_ptr<AppCore> core_;
};

class Builder {
 public:
  explicit Builder(std::shared_ptr<Backend> backend);
  Builder& plugin(Plugin plugin);
  Builder& setup(std::function<Result<void>(App&)> hook);
  // Document-start scripts for every top frame, before the plug-ins' page scripts.
  Builder& initialization_script(std::string script);
  // The same, made per web view from its window's and its own label (scripts that
  // carry the labels, such as the bridge's metadata). Keeps registration order with
  // the plain form.
  Builder& initialization_script(
      std::function<std::string(const Label& window, const Label& webview)> script);
  Builder& uri_scheme(std::string scheme, SchemeHandler handler);
  Builder& script_message_handler(std::string name, ScriptMessageHandler handler);
  // Initialises the plug-ins in registration order; the first failure is the error.
  Result<App> build(Context context);

 private:
  std::shared_ptr<Backend> backend_;
  std::vector<Plugin> plugins_;
  std::function<Result<void>(App&)> setup_;
  std::vector<std::function<std::string(const Label&, const Label&)>> scripts_;
  std::vector<std::pair<std::string, SchemeHandler>> schemes_;
  std::vector<std::pair<std::string, ScriptMessageHandler>> message_handlers_;
};

// Looks up a plug-in by name (the bridge dispatches commands through this). Main thread.
const Plugin* find_plugin(const AppHandle& handle, std::string_view name);

}  // namespace morvane::shell
