// The headless platform: deterministic, in-process windows and pages for tests of
// window logic. It is not a model of the web engine; engine behaviour is tested
// against WebKitGTK itself.
//
// Differences a test should know:
// - Geometry notifications are delivered synchronously, inside the call that
//   caused them (the GTK backend delivers them later, from the event loop).
// - Navigations that the shell asks for (navigate(), the first load) are decided
//   on a later turn of the loop, like a real engine; the page's own requests
//   (request_navigation() and friends) are answered at once.
// - Per-user folders are unset until a test sets them, which makes them unresolvable.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "shell/backend.h"

namespace morvane::shell::headless {

class HeadlessBackend;

struct Spawned {
  std::filesystem::path program;
  std::vector<std::string> args;
};

// Window frame thickness in physical pixels: outer = inner + frame.
struct FrameExtents {
  std::uint32_t left = 0, top = 0, right = 0, bottom = 0;
};

class HeadlessWebView : public WebView {
 public:
  struct Navigation {
    std::string url;
    NavigationDecision decision;
  };

  const Label& label() const override { return label_; }
  std::string url() const override { return url_; }
  Result<void> navigate(const std::string& url) override;
  Result<void> evaluate_script(const std::string& script) override;

  // What the page got: document-start scripts, in injection order.
  const std::vector<std::string>& document_start_scripts() const { return scripts_; }
  const std::vector<std::string>& evaluated_scripts() const { return evaluated_; }
  // Every main-frame navigation and how it was decided (the first load included).
  const std::vector<Navigation>& navigations() const { return navigations_; }
  // Makes evaluate_script fail with `message` (none: succeed again).
  void fail_evaluation(std::optional<std::string> message) {
    evaluation_error_ = std::move(message);
  }

  // The page acts. Main thread.
  NavigationDecision request_navigation(const std::string& url);  // a top-frame navigation
  void request_new_window(const std::string& url);                // target=_blank, window.open
  // Proposes a free name in the download folder; when the shell lets it proceed the
  // file is written with `content`. Returns where it was saved.
  std::optional<std::filesystem::path> start_download(const std::string& url,
                                                      const std::string& suggested_name,
                                                      const Bytes& content = {});
  // A request to a registered scheme (the window and web view labels are filled in).
  // Ready once the handler responds (on the main thread); empty when the handler
  // drops its responder without answering or no handler serves the scheme.
  std::future<std::optional<SchemeResponse>> scheme_request(SchemeRequest request);
  // window.webkit.messageHandlers.<handler>.postMessage(text) from the top document.
  void post_message(const std::string& handler, const std::string& text);

 private:
  friend class HeadlessWindow;
  friend class HeadlessBackend;
  HeadlessWebView(HeadlessBackend& backend, Label label, const WindowDescription& description,
                  std::vector<std::string> scripts);
  void load(std::string url);

  HeadlessBackend& backend_;
  Label label_, window_label_;
  std::string url_;
  std::vector<std::string> scripts_, evaluated_;
  std::vector<Navigation> navigations_;
  std::optional<std::string> evaluation_error_;
  std::function<NavigationDecision(const std::string&)> on_navigation_;
  std::function<void(const std::string&)> on_new_window_;
  std::function<bool(const std::string&, const std::string&)> on_download_;
  std::function<void(const std::string&, bool)> on_download_finished_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class HeadlessWindow : public WindowBase {
 public:
  ~HeadlessWindow() override;

  const Label& label() const override { return label_; }
  WebView& webview() override { return page_; }
  HeadlessWebView& page() { return page_; }

  Result<PhysicalSize> inner_size() const override;
  Result<PhysicalSize> outer_size() const override;
  Result<PhysicalPosition> outer_position() const override;
  Result<double> scale_factor() const override;
  Result<std::optional<Monitor>> current_monitor() const override;
  std::vector<Monitor> available_monitors() const override;

  Result<bool> is_maximized() const override { return alive(maximized_); }
  Result<bool> is_minimized() const override { return alive(minimized_); }
  Result<bool> is_fullscreen() const override { return alive(fullscreen_); }
  Result<bool> is_decorated() const override { return alive(decorated_); }
  Result<bool> is_visible() const override { return alive(visible_); }
  Result<bool> is_resizable() const override { return alive(resizable_); }
  Result<std::string> title() const override;

  Result<void> set_inner_size(PhysicalSize size) override;
  Result<void> set_outer_position(PhysicalPosition position) override;
  Result<void> set_decorations(bool decorated) override;
  Result<void> set_fullscreen(bool fullscreen) override;
  Result<void> maximize() override;
  Result<void> unmaximize() override;
  Result<void> toggle_maximize() override;
  Result<void> show() override;
  Result<void> hide() override;
  Result<void> set_focus() override;
  Result<void> close() override;
  Result<void> start_dragging() override;

  // The user or the system acts on the window (notifications as with a real one).
  void user_move(PhysicalPosition position);  // Moved
  void user_resize(PhysicalSize inner);       // Resized, kept at or above the minimum size
  void minimize();                            // no notification, like GTK
  void unminimize();
  void set_resizable(bool resizable) { resizable_ = resizable; }
  // Moves the window onto another monitor: Moved, and ScaleFactorChanged when it differs.
  void move_to_monitor(std::size_t index, PhysicalPosition offset = {});

  // What the shell asked of it.
  const WindowDescription& description() const { return description_; }
  PhysicalSize min_inner_size() const { return min_inner_; }
  bool focused() const { return focused_; }
  bool destroyed() const { return destroyed_; }
  int drags_started() const { return drags_; }

 private:
  friend class HeadlessBackend;
  HeadlessWindow(HeadlessBackend& backend, const WindowDescription& description,
                 std::vector<std::string> scripts);
  template <class T>
  Result<T> alive(T value) const {
    if (destroyed_) return fail("the window has been destroyed");
    return value;
  }
  Result<void> check_alive() const;
  Monitor monitor_of_center() const;
  void place(PhysicalPosition position, PhysicalSize inner);  // emits Moved/Resized on change

  HeadlessBackend& backend_;
  Label label_;
  WindowDescription description_;
  HeadlessWebView page_;
  PhysicalPosition position_;
  PhysicalSize inner_, min_inner_;
  double scale_ = 1.0;
  // Placement to go back to after maximized or fullscreen.
  PhysicalPosition normal_position_;
  PhysicalSize normal_inner_;
  bool maximized_ = false, minimized_ = false, fullscreen_ = false, decorated_ = true;
  bool visible_ = false, resizable_ = true, focused_ = false, destroyed_ = false;
  int drags_ = 0;
};

class HeadlessBackend : public Backend {
 public:
  HeadlessBackend();
  ~HeadlessBackend() override;

  // ---- scripted system ----
  // The first monitor is the primary one. Default: one 1920x1080 monitor at (0, 0), scale 1.
  void set_monitors(std::vector<Monitor> monitors);
  // Where the system puts a new window's outer corner. Default: primary corner + (100, 100).
  void set_initial_position(std::optional<PhysicalPosition> position);
  void set_frame(FrameExtents frame) { frame_ = frame; }
  FrameExtents frame() const { return frame_; }
  void set_config_root(std::filesystem::path root);  // the user config folder
  void set_data_root(std::filesystem::path root);    // the user data folder
  void set_temp_dir(std::filesystem::path dir);
  void set_download_dir(std::filesystem::path dir);  // default: the temporary folder

  // ---- failures for start-up tests ----
  void fail_prepare(std::optional<std::string> message);
  void fail_plugin_init(const std::string& plugin, std::string message);
  void fail_window_creation(std::optional<std::string> message);
  void fail_open(std::optional<std::string> message);
  void fail_spawn(std::optional<std::string> message);

  // ---- recorded launches (any thread) ----
  std::vector<std::string> opened() const;
  std::vector<Spawned> spawned() const;
  // Plug-in start-up order, as the core asked for it.
  const std::vector<std::string>& plugins_started() const { return plugins_started_; }

  // ---- windows (main thread) ----
  HeadlessWindow* window(const Label& label) const;
  const WebViewSetup& web_setup() const { return setup_; }

  // ---- driving the loop ----
  // Steps run one at a time on the main thread whenever the loop has nothing else
  // to do, in the order given.
  HeadlessBackend& then(std::function<void()> step);
  // From a step: runs queued tasks until there are none.
  void run_until_idle();
  // From a step: runs tasks until `future` is ready (replies from other threads).
  template <class T>
  bool wait_for(std::future<T>& future,
                std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      run_until_idle();
      if (future.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return true;
      if (!wait_for_wake(deadline)) return false;
    }
  }
  // With no steps left and nothing queued, the loop waits this long for work
  // from other threads, then gives up and ends (timed_out() tells).
  void set_idle_timeout(std::chrono::milliseconds timeout) { idle_timeout_ = timeout; }
  bool timed_out() const { return timed_out_; }

  // ---- Backend ----
  Result<void> prepare(const Context& context, WebViewSetup setup,
                       std::shared_ptr<TaskQueue> tasks) override;
  Result<void> init_plugin(const Plugin& plugin, AppHandle& handle) override;
  void run(std::function<void()> ready) override;
  void quit() override;
  Result<std::unique_ptr<WindowBase>> create_window(const WindowDescription& description) override;
  std::vector<Monitor> available_monitors() const override { return monitors_; }
  std::optional<Monitor> primary_monitor() const override;
  Result<std::filesystem::path> user_config_dir() const override;
  Result<std::filesystem::path> user_data_dir() const override;
  std::filesystem::path temp_dir() const override;
  Result<void> open_with_default_handler(const std::string& target) override;
  Result<void> spawn_detached(const std::filesystem::path& program,
                              const std::vector<std::string>& args) override;

 private:
  friend class HeadlessWindow;
  friend class HeadlessWebView;
  bool wait_for_wake(std::chrono::steady_clock::time_point deadline);
  void post(std::function<void()> task);
  void forget(const HeadlessWindow* window);

  std::vector<Monitor> monitors_;
  std::optional<PhysicalPosition> initial_position_;
  FrameExtents frame_;
  WebViewSetup setup_;
  Context context_;
  std::shared_ptr<TaskQueue> tasks_;
  std::map<Label, HeadlessWindow*> windows_;
  std::deque<std::function<void()>> steps_;
  std::vector<std::string> plugins_started_;
  std::chrono::milliseconds idle_timeout_{std::chrono::seconds(10)};
  bool quit_ = false, timed_out_ = false;

  mutable std::mutex mutex_;  // guards what other threads touch
  std::condition_variable wake_;
  bool woken_ = false;
  std::optional<std::filesystem::path> config_root_, data_root_;
  std::filesystem::path temp_dir_, download_dir_;
  std::optional<std::string> prepare_error_, window_error_, open_error_, spawn_error_;
  std::map<std::string, std::string> plugin_errors_;
  std::vector<std::string> opened_;
  std::vector<Spawned> spawned_;
};

}  // namespace morvane::shell::headless
