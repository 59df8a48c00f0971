/*
 * Runs the application shell. Builder collects plug-ins, page scripts, schemes and message
 * handlers and turns them into a shared AppCore. App::run drives the backend's event loop and then
 * the shutdown. AppHandle is the copyable view through which setup and plug-ins reach the core.
 * Windows live in AppCore::windows and are created and listed only on the main thread. A destroyed
 * window moves to AppCore::destroyed until a posted task frees it, and losing the last window
 * requests exit. Work from other threads is posted through core->tasks.
 */
#include "shell/app.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "shell/core.h"

namespace morvane::shell {

// ---- AppCore ----

Result<Window*> AppCore::create_window(WindowDescription description) {
  // The window registry has no lock, so every change to it stays on the main thread.
  if (!on_main_thread()) return fail("windows can only be created on the main thread");
  if (description.label.empty()) return fail("a window needs a label");
  // Labels are unique. A duplicate is refused before any folder or backend window is created.
  for (const auto& window : windows) {
    if (window->label() == description.label)
      return fail("a window with the label \"" + description.label + "\" already exists");
  }
  if (description.data_directory) {
    std::error_code error;
    std::filesystem::create_directories(*description.data_directory, error);
    // A folder that cannot be created stops the call before the backend is asked for a window.
    if (error)
      return fail("cannot create the web view's data folder " + *description.data_directory + ": " +
                  error.message());
  }

  auto created = backend->create_window(description);
  if (!created) return std::unexpected(created.error());
  WindowBase* window = created->get();
  // Registered first, so later listeners already see the window gone from the registry.
  window->on_event([core = weak_from_this(), window](const WindowEvent& event) {
    if (event.kind != WindowEventKind::Destroyed) return;
    if (auto self = core.lock()) self->window_destroyed(window);
  });
  windows.push_back(std::move(*created));

  AppHandle handle(shared_from_this());
  const bool visible = description.visible, focused = description.focused;
  for (const auto& plugin : plugins) {
    // Plug-ins see the window in registration order, before it is shown.
    if (plugin.window_ready) plugin.window_ready(handle, *window);
  }
  // Show and focus results are ignored, and focus is requested only for a visible window.
  if (visible) {
    (void)window->show();
    if (focused) (void)window->set_focus();
  }
  return window;
}

void AppCore::window_destroyed(const Window* window) {
  auto found = std::find_if(windows.begin(), windows.end(),
                            [window](const auto& entry) { return entry.get() == window; });
  // An unknown window, or one already moved, is ignored, so a repeated Destroyed event is
  // harmless.
  if (found == windows.end()) return;
  // Still inside the window's own signal: delete it on the next turn of the loop.
  destroyed.push_back(std::move(*found));
  windows.erase(found);
  // The posted task clears everything waiting in destroyed, not only this window.
  tasks->post([core = weak_from_this()] {
    if (auto self = core.lock()) self->destroyed.clear();
  });
  if (windows.empty()) request_exit(0);
}

void AppCore::request_exit(int code) {
  // The first exit code wins. If exit(3) is called and the last window then closes,
  // request_exit(0) keeps 3 and only asks the loop to quit again.
  if (!exit_requested) {
    exit_requested = true;
    exit_code = code;
  }
  // Before the loop runs, only the flag is set. run's start callback sees it and quits at once.
  if (running) backend->quit();
}

void AppCore::destroy_all_windows() {
  // Listeners are cleared first, so Destroyed events raised while windows are deleted cannot reach
  // window_destroyed and change the vectors being emptied.
  for (auto& window : windows) window->clear_listeners();
  for (auto& window : destroyed) window->clear_listeners();
  // Newest first, the way they were stacked.
  while (!windows.empty()) windows.pop_back();
  destroyed.clear();
}

// ---- AppHandle ----

AppHandle::AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

bool AppHandle::on_main_thread() const {
  return core_->on_main_thread();
}

void AppHandle::post(std::function<void()> task) const {
  core_->tasks->post(std::move(task));
}

Window* AppHandle::get_window(const Label& label) const {
  // Off the main thread, lookups return null or an empty list instead of reading the registry.
  if (!core_->on_main_thread()) return nullptr;
  for (const auto& window : core_->windows) {
    if (window->label() == label) return window.get();
  }
  return nullptr;
}

std::vector<Window*> AppHandle::windows() const {
  std::vector<Window*> result;
  if (!core_->on_main_thread()) return result;
  for (const auto& window : core_->windows) result.push_back(window.get());
  return result;
}

Result<Window*> AppHandle::create_window(WindowDescription description) const {
  return core_->create_window(std::move(description));
}

std::vector<Monitor> AppHandle::available_monitors() const {
  return core_->backend->available_monitors();
}

std::optional<Monitor> AppHandle::primary_monitor() const {
  return core_->backend->primary_monitor();
}

const Context& AppHandle::context() const {
  return core_->context;
}

namespace {
Result<std::filesystem::path> join_identifier(Result<std::filesystem::path> base,
                                              const std::string& identifier) {
  // A failed base directory passes through unchanged. With base ".config" and identifier
  // "com.morvane.desktop" the result is ".config/com.morvane.desktop".
  if (!base) return base;
  if (identifier.empty()) return fail("the application has no identifier");
  return *base / identifier;
}
}  // namespace

Result<std::filesystem::path> AppHandle::app_config_dir() const {
  return join_identifier(core_->backend->user_config_dir(), core_->context.identifier);
}

Result<std::filesystem::path> AppHandle::app_local_data_dir() const {
  return join_identifier(core_->backend->user_data_dir(), core_->context.identifier);
}

std::filesystem::path AppHandle::temp_dir() const {
  return core_->backend->temp_dir();
}

Executor& AppHandle::executor() const {
  return *core_->executor;
}

Result<void> AppHandle::open_with_default_handler(const std::string& target) const {
  return core_->backend->open_with_default_handler(target);
}

Result<void> AppHandle::spawn_detached(const std::filesystem::path& program,
                                       const std::vector<std::string>& args) const {
  return core_->backend->spawn_detached(program, args);
}

void AppHandle::cleanup_before_exit() const {
  // The lambda holds its own shared_ptr, so the core stays alive while the task waits in the
  // queue.
  auto hide_all = [core = core_] {
    for (const auto& window : core->windows) (void)window->hide();
  };
  if (on_main_thread()) {
    hide_all();
  } else {
    // A loop that has already ended drops the task; the wait then returns at once.
    run_on_main_thread(hide_all).wait();
  }
}

void AppHandle::exit(int code) const {
  if (on_main_thread()) {
    core_->request_exit(code);
  } else {
    // From another thread, the exit request is posted and applied on the main thread.
    core_->tasks->post([core = core_, code] { core->request_exit(code); });
  }
}

// ---- App ----

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

AppHandle App::handle() const {
  return AppHandle(core_);
}

Result<int> App::run() {
  AppCore& core = *core_;
  // An App runs only once. A second call fails without touching the loop.
  if (core.started) return fail("the application has already run");
  core.started = true;
  // The main thread becomes the one that runs the loop, which need not be the thread that built
  // the App.
  core.main_thread = std::this_thread::get_id();
  core.running = true;

  // The backend calls this at start. A setup error is stored and ends the loop, and run reports it
  // once the loop returns.
  core.backend->run([this] {
    AppCore& c = *core_;
    if (c.exit_requested) {
      c.backend->quit();
      return;
    }
    if (!c.setup) return;
    auto result = c.setup(*this);
    if (!result) {
      c.setup_error = result.error();
      c.backend->quit();
    }
  });

  core.running = false;
  // The task queue is closed once the loop has ended.
  core.tasks->close();
  // After a failed setup, no on_exit hook runs. Windows are torn down and the setup error is
  // returned.
  if (core.setup_error) {
    core.destroy_all_windows();
    return std::unexpected(*core.setup_error);
  }
  AppHandle app_handle(core_);
  // on_exit hooks run in registration order while the windows still exist.
  for (const auto& plugin : core.plugins) {
    if (plugin.on_exit) plugin.on_exit(app_handle);
  }
  core.destroy_all_windows();
  return core.exit_code;
}

// ---- Builder ----

Builder::Builder(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

Builder& Builder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::setup(std::function<Result<void>(App&)> hook) {
  setup_ = std::move(hook);
  return *this;
}

Builder& Builder::initialization_script(std::string script) {
  // A fixed script becomes a function that ignores the window and web-view labels.
  scripts_.push_back([script = std::move(script)](const Label&, const Label&) { return script; });
  return *this;
}

Builder& Builder::initialization_script(
    std::function<std::string(const Label& window, const Label& webview)> script) {
  scripts_.push_back(std::move(script));
  return *this;
}

Builder& Builder::uri_scheme(std::string scheme, SchemeHandler handler) {
  schemes_.emplace_back(std::move(scheme), std::move(handler));
  return *this;
}

Builder& Builder::script_message_handler(std::string name, ScriptMessageHandler handler) {
  message_handlers_.emplace_back(std::move(name), std::move(handler));
  return *this;
}

Result<App> Builder::build(Context context) {
  if (!backend_) return fail("no platform backend");
  std::set<std::string_view> names;
  // Duplicate plug-in names are refused before the core or backend is touched.
  for (const auto& plugin : plugins_) {
    if (!names.insert(plugin.name).second)
      return fail("the plug-in \"" + plugin.name + "\" is registered twice");
  }

  auto core = std::make_shared<AppCore>();
  core->backend = backend_;
  core->context = std::move(context);
  core->plugins = std::move(plugins_);
  core->setup = std::move(setup_);
  core->main_thread = std::this_thread::get_id();
  // Between 2 and 4 threads: 8 reported cores give 4, and an unknown count of 0 gives 2.
  core->executor =
      std::make_unique<Executor>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));

  WebViewSetup web;
  web.scripts = std::move(scripts_);
  // Plug-in page scripts run after the builder's own scripts, in plug-in order.
  for (const auto& plugin : core->plugins) {
    if (plugin.page_script.empty()) continue;
    web.scripts.push_back(
        [script = plugin.page_script](const Label&, const Label&) { return script; });
  }
  web.schemes = std::move(schemes_);
  web.message_handlers = std::move(message_handlers_);

  if (auto prepared = backend_->prepare(core->context, std::move(web), core->tasks); !prepared)
    return std::unexpected(prepared.error());

  AppHandle handle(core);
  // Plug-ins start in registration order. The first failure abandons the build and its core.
  for (const auto& plugin : core->plugins) {
    if (auto started = backend_->init_plugin(plugin, handle); !started)
      return fail("failed to initialise the plug-in \"" + plugin.name +
                  "\": " + started.error().message);
  }
  return App(core);
}

const Plugin* find_plugin(const AppHandle& handle, std::string_view name) {
  // The returned pointer refers into the core's plug-in list and lives as long as the core does.
  for (const auto& plugin : handle.core_->plugins) {
    if (plugin.name == name) return &plugin;
  }
  return nullptr;
}

}  // namespace morvane::shell
