// Windows and their web views. Every method runs on the main thread only;
// other threads reach a window through AppHandle::run_on_main_thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/types.h"
#include "support/result.h"

namespace morvane::shell {

class WebView {
 public:
  virtual ~WebView() = default;
  virtual const Label& label() const = 0;
  virtual std::string url() const = 0;  // current top-level document URL
  virtual Result<void> navigate(const std::string& url) = 0;
  virtual Result<void> evaluate_script(const std::string& script) = 0;
};

class Window {
 public:
  virtual ~Window() = default;
  virtual const Label& label() const = 0;
  virtual WebView& webview() = 0;

  // Geometry in physical pixels: inner = client area, outer = frame.
  virtual Result<PhysicalSize> inner_size() const = 0;
  virtual Result<PhysicalSize> outer_size() const = 0;
  virtual Result<PhysicalPosition> outer_position() const = 0;
  virtual Result<double> scale_factor() const = 0;
  virtual Result<std::optional<Monitor>> current_monitor() const = 0;
  virtual std::vector<Monitor> available_monitors() const = 0;

  virtual Result<bool> is_maximized() const = 0;
  virtual Result<bool> is_minimized() const = 0;
  virtual Result<bool> is_fullscreen() const = 0;
  virtual Result<bool> is_decorated() const = 0;
  virtual Result<bool> is_visible() const = 0;
  virtual Result<bool> is_resizable() const = 0;
  virtual Result<std::string> title() const = 0;

  virtual Result<void> set_inner_size(PhysicalSize size) = 0;
  virtual Result<void> set_outer_position(PhysicalPosition position) = 0;
  virtual Result<void> set_decorations(bool decorated) = 0;
  virtual Result<void> set_fullscreen(bool fullscreen) = 0;
  virtual Result<void> maximize() = 0;
  virtual Result<void> unmaximize() = 0;
  virtual Result<void> toggle_maximize() = 0;
  virtual Result<void> show() = 0;
  virtual Result<void> hide() = 0;
  virtual Result<void> set_focus() = 0;
  virtual Result<void> close() = 0;  // as if the user closed it
  // Starts a system window move that follows the pointer (drag regions).
  virtual Result<void> start_dragging() = 0;

  // Listeners are called on the main thread, in registration order.
  virtual void on_event(std::function<void(const WindowEvent&)> listener) = 0;
};

enum class NavigationDecision { Allow, Cancel };

struct WindowDescription {
  Label label;
  std::string url;
  std::string title;
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  bool maximized = false;
  bool visible = true;
  bool focused = true;
  std::optional<Icon> icon;  // none: the application's default icon
  // Where the web view keeps cookies, storage and cache; created if missing.
  std::optional<std::string> data_directory;
  // Document-start scripts of this window only, after the application's and plug-ins'.
  std::vector<std::string> initialization_scripts;

  // Main-frame navigations only (the first load included); sub-frame loads never arrive here.
  std::function<NavigationDecision(const std::string& url)> on_navigation;
  // A page asked for a new window (target=_blank, window.open). The new window is always refused.
  std::function<void(const std::string& url)> on_new_window;
  // A download starts: return true to let it proceed to `destination`, which the
  // platform has proposed (a free name in the user's download folder).
  std::function<bool(const std::string& url, const std::string& destination)> on_download;
  // A download has finished (success or not).
  std::function<void(const std::string& url, bool success)> on_download_finished;
};

}  // namespace morvane::shell
