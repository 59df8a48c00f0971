// A GTK window holding one WebKit web view.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/gtk/gobject.h"
#include "shell/gtk/gtk_platform.h"
#include "shell/window_base.h"

namespace morvane::shell::gtk {

class GtkShellWindow;

class GtkShellWebView : public WebView {
 public:
  GtkShellWebView(GtkPlatform& platform, WebKitWebContext* context,
                  const WindowDescription& description);
  ~GtkShellWebView() override;
  GtkShellWebView(const GtkShellWebView&) = delete;
  GtkShellWebView& operator=(const GtkShellWebView&) = delete;

  const Label& label() const override { return label_; }
  std::string url() const override;
  Result<void> navigate(const std::string& url) override;
  Result<void> evaluate_script(const std::string& script) override;

  GtkWidget* widget() const { return GTK_WIDGET(view_.get()); }
  const Label& window_label() const { return window_label_; }
  // The web view's own object, if it is one of ours.
  static GtkShellWebView* from(WebKitWebView* view);
  void mark_destroyed() { destroyed_ = true; }

  // A link in the top document was followed (from the isolated-world script).
  void announce_top_navigation(std::string url) { announced_ = std::move(url); }

  const std::function<bool(const std::string&, const std::string&)>& on_download() const {
    return on_download_;
  }
  const std::function<void(const std::string&, bool)>& on_download_finished() const {
    return on_download_finished_;
  }

 private:
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                       WebKitURIRequest* request, gpointer self);
  static gboolean on_load_failed(WebKitWebView* view, WebKitLoadEvent event, gchar* uri,
                                 GError* error, gpointer self);
  gboolean decide_navigation(WebKitNavigationPolicyDecision* decision);
  gboolean decide_response(WebKitResponsePolicyDecision* decision);
  NavigationDecision ask(const std::string& url);

  GtkPlatform& platform_;
  Label label_, window_label_;
  GRef<WebKitUserContentManager> content_;
  GRef<WebKitWebView> view_;
  std::vector<gulong> message_handlers_;
  std::function<NavigationDecision(const std::string&)> on_navigation_;
  std::function<void(const std::string&)> on_new_window_;
  std::function<bool(const std::string&, const std::string&)> on_download_;
  std::function<void(const std::string&, bool)> on_download_finished_;
  bool destroyed_ = false;

  // Telling main-frame navigations apart (see decide_navigation).
  bool own_load_pending_ = false;         // we called load_uri and its decision is due
  std::optional<std::string> announced_;  // the top document followed this link
  std::optional<std::string> decided_;    // the URL decided for the coming main-frame load
  std::optional<std::string> main_load_;  // the URL of the current main-frame load
  bool cancelled_main_load_ = false;      // we stopped it: no error page
};

class GtkShellWindow : public WindowBase {
 public:
  static Result<std::unique_ptr<GtkShellWindow>> create(GtkPlatform& platform,
                                                        WebKitWebContext* context,
                                                        const WindowDescription& description);
  ~GtkShellWindow() override;
  GtkShellWindow(const GtkShellWindow&) = delete;
  GtkShellWindow& operator=(const GtkShellWindow&) = delete;

  const Label& label() const override { return label_; }
  WebView& webview() override { return webview_; }

  Result<PhysicalSize> inner_size() const override;
  Result<PhysicalSize> outer_size() const override;
  Result<PhysicalPosition> outer_position() const override;
  Result<double> scale_factor() const override;
  Result<std::optional<Monitor>> current_monitor() const override;
  std::vector<Monitor> available_monitors() const override;

  Result<bool> is_maximized() const override;
  Result<bool> is_minimized() const override;
  Result<bool> is_fullscreen() const override;
  Result<bool> is_decorated() const override;
  Result<bool> is_visible() const override;
  Result<bool> is_resizable() const override;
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

  GtkWindow* gtk_window() const { return window_; }

 private:
  GtkShellWindow(GtkPlatform& platform, WebKitWebContext* context,
                 const WindowDescription& description);
  Result<GtkWindow*> alive() const;
  int scale() const;
  Result<bool> has_state(GdkWindowState state) const;

  static gboolean on_configure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean on_delete(GtkWidget* widget, GdkEvent* event, gpointer self);
  static void on_destroy(GtkWidget* widget, gpointer self);
  static void on_scale_factor(GObject* object, GParamSpec* spec, gpointer self);
  static gboolean on_drag_motion(GtkWidget* widget, GdkEventMotion* event, gpointer self);
  static gboolean on_drag_release(GtkWidget* widget, GdkEventButton* event, gpointer self);

  GtkPlatform& platform_;
  Label label_;
  GtkWindow* window_ = nullptr;  // null once destroyed
  GtkShellWebView webview_;
  std::optional<PhysicalPosition> last_position_;
  std::optional<PhysicalSize> last_size_;
  int last_scale_ = 1;
  // A drag region was pressed; the move begins when the pointer travels (root position).
  struct PendingMove {
    int x, y;
  };
  std::optional<PendingMove> pending_move_;
};

}  // namespace morvane::shell::gtk
