/*
 * Implements the shell's GTK window and the WebKit view inside it. GtkShellWebView builds a user
 * content manager with the setup's scripts, the window's scripts, an isolated-world script that
 * announces top-frame link clicks, and routes for script messages. It then creates the
 * WebKitWebView and tags it, so that from can find the wrapper. Its policy and load handlers share
 * own_load_pending_, announced_, decided_, main_load_ and cancelled_main_load_ to ask
 * on_navigation once per main-frame navigation. GtkShellWindow owns a GtkWindow holding that view,
 * converts between GTK's logical units and physical pixels using the integer scale factor, and
 * turns GTK signals into window events; after destruction, accessors that check alive fail.
 */
#include "shell/gtk/gtk_window.h"

#include <cmath>
#include <utility>

namespace morvane::shell::gtk {

namespace {

// Object data key under which each WebKitWebView stores its GtkShellWebView. The destructor clears
// it, so from returns null afterwards.
constexpr char kSelfKey[] = "morvane-webview";

// Our own script world: the page cannot see or remove what runs there.
constexpr char kShellWorld[] = "morvane-shell";
// Registered only in kShellWorld; the announce script below posts each top-frame link URL to it.
constexpr char kAnnounceHandler[] = "morvaneTopNavigation";

// WebKitGTK 4.1 does not say which frame a navigation action is for. The top
// document announces the links it follows (after the page's own handlers had
// their say), so the action that follows can be decided before it loads.
constexpr char kAnnounceScript[] = R"js((() => {
  const announce = (url) => {
    try { window.webkit.messageHandlers.morvaneTopNavigation.postMessage(String(url)); } catch (e) {}
  };
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.ctrlKey || event.shiftKey ||
        event.metaKey || event.altKey) return;
    const link = event.composedPath().find(
        (node) => node instanceof HTMLAnchorElement || node instanceof HTMLAreaElement);
    if (!link || !link.href || link.hasAttribute('download')) return;
    const base = document.querySelector('base[target]');
    const target = (link.getAttribute('target') || (base && base.getAttribute('target')) || '')
        .toLowerCase();
    if (target && target !== '_self' && target !== '_top' && target !== '_parent') return;
    announce(link.href);
  });
})();)js";

// A null request or a null URI gives an empty string.
std::string request_uri(WebKitURIRequest* request) {
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  return uri ? uri : "";
}

// A string message arrives unchanged; any other value is passed on as its JSON text, so {a:1}
// becomes {"a":1}.
std::string message_text(WebKitJavascriptResult* result) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (jsc_value_is_string(value)) return take_string(jsc_value_to_string(value));
  return take_string(jsc_value_to_json(value, 0));
}

// Every script goes into the top frame only and runs at document start. With a world name it runs
// in that isolated world, otherwise in the page's own world.
void add_script(WebKitUserContentManager* content, const std::string& source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Heap data for one message-handler connection, freed by the closure's destroy notify when the
// signal is disconnected. handler points into the platform's WebViewSetup.
struct MessageRoute {
  GtkShellWebView* view;
  const ScriptMessageHandler* handler;
};

// Converts a physical size to logical units, rounded to nearest and at least 1: 1921 px at scale 2
// gives 961, because 960.5 rounds away from zero.
int logical(std::uint32_t physical, int scale) {
  return std::max(1, static_cast<int>(std::lround(static_cast<double>(physical) / scale)));
}

// Positions round toward negative infinity, so -3 px at scale 2 gives -2, not -1.
int logical_coordinate(std::int32_t physical, int scale) {
  return static_cast<int>(std::floor(static_cast<double>(physical) / scale));
}

// A negative logical value is clamped to 0 before the unsigned cast.
std::uint32_t physical(int logical_value, int scale) {
  return static_cast<std::uint32_t>(std::max(0, logical_value * scale));
}

}  // namespace

// ---- GtkShellWebView ----

GtkShellWebView::GtkShellWebView(GtkPlatform& platform, WebKitWebContext* context,
                                 const WindowDescription& description)
    : platform_(platform),
      label_(description.label),
      window_label_(description.label),
      content_(adopt(webkit_user_content_manager_new())),
      on_navigation_(description.on_navigation),
      on_new_window_(description.on_new_window),
      on_download_(description.on_download),
      on_download_finished_(description.on_download_finished) {
  // The setup's scripts are generated per view from its window and view labels, and they are added
  // before the window's own initialization scripts.
  const auto& setup = platform_.web_setup();
  for (const auto& script : setup.scripts)
    add_script(content_.get(), script(window_label_, label_), nullptr);
  for (const auto& script : description.initialization_scripts)
    add_script(content_.get(), script, nullptr);

  // The announce script runs in the isolated world, and its handler is registered in that same
  // world, so page scripts cannot post to it or remove it.
  add_script(content_.get(), kAnnounceScript, kShellWorld);
  webkit_user_content_manager_register_script_message_handler_in_world(
      content_.get(), kAnnounceHandler, kShellWorld);
  // Connection ids are kept so that the destructor can disconnect them from the content manager.
  message_handlers_.push_back(g_signal_connect(
      content_.get(), (std::string("script-message-received::") + kAnnounceHandler).c_str(),
      G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        static_cast<GtkShellWebView*>(self)->announce_top_navigation(message_text(result));
      }),
      this));

  // Each setup handler gets a MessageRoute, so its callback receives the message text together
  // with this view's current URL, window label and view label.
  for (const auto& [name, handler] : setup.message_handlers) {
    webkit_user_content_manager_register_script_message_handler(content_.get(), name.c_str());
    message_handlers_.push_back(g_signal_connect_data(
        content_.get(), ("script-message-received::" + name).c_str(),
        G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
          auto* route = static_cast<MessageRoute*>(data);
          (*route->handler)(ScriptMessage{message_text(result), route->view->url(),
                                          route->view->window_label(), route->view->label()});
        }),
        new MessageRoute{this, &handler},
        +[](gpointer data, GClosure*) { delete static_cast<MessageRoute*>(data); },
        GConnectFlags{}));
  }

  // Created with the shared context and this object's content manager. The back-pointer set next
  // lets the scheme and download callbacks find this wrapper through from.
  view_ = retain(WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content_.get(), nullptr)));
  g_object_set_data(G_OBJECT(view_.get()), kSelfKey, this);
  g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_.get(), "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_.get(), "resource-load-started", G_CALLBACK(on_resource_load_started),
                   this);
  g_signal_connect(view_.get(), "load-failed", G_CALLBACK(on_load_failed), this);
  // Each new load clears the cancelled flag, so a stale cancellation cannot hide a later load's
  // error page.
  g_signal_connect(view_.get(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     if (event == WEBKIT_LOAD_STARTED)
                       static_cast<GtkShellWebView*>(self)->cancelled_main_load_ = false;
                   }),
                   this);
}

// Clears the back-pointer first, so from returns null in any later callback. It then drops every
// view handler that carries this as data, and the message-handler connections.
GtkShellWebView::~GtkShellWebView() {
  g_object_set_data(G_OBJECT(view_.get()), kSelfKey, nullptr);
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  for (gulong id : message_handlers_) g_signal_handler_disconnect(content_.get(), id);
}

GtkShellWebView* GtkShellWebView::from(WebKitWebView* view) {
  return static_cast<GtkShellWebView*>(g_object_get_data(G_OBJECT(view), kSelfKey));
}

std::string GtkShellWebView::url() const {
  const char* uri = webkit_web_view_get_uri(view_.get());
  return uri ? uri : "";
}

// Marks the next matching navigation action as this view's own, which decide_navigation treats as
// a main-frame navigation.
Result<void> GtkShellWebView::navigate(const std::string& url) {
  if (destroyed_) return fail("the web view has been destroyed");
  own_load_pending_ = true;
  webkit_web_view_load_uri(view_.get(), url.c_str());
  return {};
}

// Runs the script without a result callback, so neither its value nor its errors are reported.
Result<void> GtkShellWebView::evaluate_script(const std::string& script) {
  if (destroyed_) return fail("the web view has been destroyed");
  webkit_web_view_evaluate_javascript(view_.get(), script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
  return {};
}

// With no on_navigation callback, every navigation is allowed.
NavigationDecision GtkShellWebView::ask(const std::string& url) {
  return on_navigation_ ? on_navigation_(url) : NavigationDecision::Allow;
}

// New-window actions are always ignored and only reported to on_new_window. Any other type returns
// FALSE, leaving the decision to WebKit's default.
gboolean GtkShellWebView::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                           WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
      return self->decide_navigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
      auto* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      webkit_policy_decision_ignore(decision);  // never a second window
      if (self->on_new_window_)
        self->on_new_window_(request_uri(webkit_navigation_action_get_request(action)));
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      return self->decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  }
  return FALSE;
}

// Main-frame navigations reach on_navigation exactly once, sub-frame ones never:
// - decided here, before anything loads, when the action is provably the top
//   frame's: our own load_uri, or a link the top document announced just before;
// - otherwise let it go on: when it turns out to be the main frame's load (its
//   main resource starts), it is decided then and stopped if cancelled;
// - a redirect of the main frame is decided when its response arrives.
gboolean GtkShellWebView::decide_navigation(WebKitNavigationPolicyDecision* decision) {
  auto* action = webkit_navigation_policy_decision_get_navigation_action(decision);
  const auto uri = request_uri(webkit_navigation_action_get_request(action));
  bool main_frame = false;
  // An own load is recognised as a non-redirect action of type OTHER whose URI equals what url()
  // reports. Matching it consumes the mark.
  if (own_load_pending_ && !webkit_navigation_action_is_redirect(action) &&
      webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER &&
      uri == url()) {
    own_load_pending_ = false;
    main_frame = true;
  } else if (announced_ && *announced_ == uri) {
    main_frame = true;
  }
  announced_.reset();  // good for the very next navigation only
  // An action that is not known to be the main frame's is left to WebKit's default. If it turns
  // into the main frame's load, on_resource_load_started judges it.
  if (!main_frame) return FALSE;

  if (ask(uri) == NavigationDecision::Cancel) {
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
  }
  // Remembered so that on_resource_load_started does not ask again when this URI's main resource
  // starts.
  decided_ = uri;
  webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

// Only the main resource counts. It clears any own-load mark, consumes decided_ and records
// main_load_ for decide_response. A URI that was not decided beforehand is asked now; on Cancel
// the load is stopped, and cancelled_main_load_ makes on_load_failed suppress the error page.
void GtkShellWebView::on_resource_load_started(WebKitWebView* view, WebKitWebResource* resource,
                                               WebKitURIRequest* request, gpointer data) {
  if (resource != webkit_web_view_get_main_resource(view)) return;
  auto* self = static_cast<GtkShellWebView*>(data);
  self->own_load_pending_ = false;
  const auto uri = request_uri(request);
  const bool decided = self->decided_ && *self->decided_ == uri;
  self->decided_.reset();
  self->main_load_ = uri;
  if (decided) return;
  if (self->ask(uri) == NavigationDecision::Cancel) {
    self->cancelled_main_load_ = true;
    webkit_web_view_stop_loading(view);
  }
}

gboolean GtkShellWebView::decide_response(WebKitResponsePolicyDecision* decision) {
  if (!webkit_response_policy_decision_is_main_frame_main_resource(decision)) return FALSE;
  const auto uri = request_uri(webkit_response_policy_decision_get_request(decision));
  if (main_load_ && *main_load_ == uri) return FALSE;
  main_load_ = uri;  // redirected
  if (ask(uri) == NavigationDecision::Cancel) {
    cancelled_main_load_ = true;
    webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    return TRUE;
  }
  return FALSE;
}

// std::exchange resets the flag, so only the first failure after a cancel is swallowed.
gboolean GtkShellWebView::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*,
                                         gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  // A load we stopped on purpose leaves the page as it was, without an error page.
  return std::exchange(self->cancelled_main_load_, false) ? TRUE : FALSE;
}

// Reports the requested URI to on_new_window, if set, whatever the page asked for.
GtkWidget* GtkShellWebView::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                      gpointer data) {
  auto* self = static_cast<GtkShellWebView*>(data);
  if (self->on_new_window_)
    self->on_new_window_(request_uri(webkit_navigation_action_get_request(action)));
  return nullptr;  // the page gets null: no second window
}

// ---- GtkShellWindow ----

Result<std::unique_ptr<GtkShellWindow>> GtkShellWindow::create(
    GtkPlatform& platform, WebKitWebContext* context, const WindowDescription& description) {
  // Never returns an error.
  return std::unique_ptr<GtkShellWindow>(new GtkShellWindow(platform, context, description));
}

GtkShellWindow::GtkShellWindow(GtkPlatform& platform, WebKitWebContext* context,
                               const WindowDescription& description)
    : platform_(platform), label_(description.label), webview_(platform, context, description) {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // Set once: the page's title never replaces it (nothing listens to it).
  gtk_window_set_title(window_, description.title.c_str());
  // The default size is in GTK logical units; each dimension of inner_size is rounded to the
  // nearest integer.
  gtk_window_set_default_size(window_, static_cast<int>(std::lround(description.inner_size.width)),
                              static_cast<int>(std::lround(description.inner_size.height)));
  if (description.min_inner_size) {
    // The minimum is set on the web view widget rather than the window, so it bounds the content
    // area.
    gtk_widget_set_size_request(webview_.widget(),
                                static_cast<int>(std::lround(description.min_inner_size->width)),
                                static_cast<int>(std::lround(description.min_inner_size->height)));
  }
  if (description.icon) {
    if (auto pixbuf = pixbuf_from_icon(*description.icon))
      gtk_window_set_icon(window_, pixbuf.get());
  }
  gtk_container_add(GTK_CONTAINER(window_), webview_.widget());
  gtk_window_set_focus_on_map(window_, description.focused);
  // The starting scale, so on_scale_factor reports only real changes.
  last_scale_ = gtk_widget_get_scale_factor(GTK_WIDGET(window_));

  g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_window_state), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale_factor), this);
  g_signal_connect(webview_.widget(), "motion-notify-event", G_CALLBACK(on_drag_motion), this);
  g_signal_connect(webview_.widget(), "button-release-event", G_CALLBACK(on_drag_release), this);

  if (description.maximized) gtk_window_maximize(window_);
  gtk_widget_show(webview_.widget());
  // shown by the core after the plug-ins' ready work
  if (!description.url.empty()) (void)webview_.navigate(description.url);
}

// on_destroy runs during gtk_widget_destroy and nulls window_, so the widget is never destroyed
// twice.
GtkShellWindow::~GtkShellWindow() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));  // on_destroy clears window_
}

// window_ becomes null in on_destroy; the accessors below go through this check and fail
// afterwards.
Result<GtkWindow*> GtkShellWindow::alive() const {
  if (!window_) return fail("the window has been destroyed");
  return window_;
}

// The integer GTK scale factor, at least 1, and 1 once the window is gone.
int GtkShellWindow::scale() const {
  return window_ ? std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window_))) : 1;
}

Result<PhysicalSize> GtkShellWindow::inner_size() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  int width = 0, height = 0;
  gtk_window_get_size(*window, &width, &height);
  // gtk_window_get_size gives logical units: 800×600 at scale 2 is reported as 1600×1200.
  return PhysicalSize{physical(width, scale()), physical(height, scale())};
}

Result<PhysicalSize> GtkShellWindow::outer_size() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(*window));
  // Before the window is realised there is no GdkWindow and so no frame, so the inner size is
  // returned.
  if (!gdk_window) return inner_size();
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk_window, &frame);
  return PhysicalSize{physical(frame.width, scale()), physical(frame.height, scale())};
}

Result<PhysicalPosition> GtkShellWindow::outer_position() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  int x = 0, y = 0;
  gtk_window_get_position(*window, &x, &y);  // the frame's corner
  return PhysicalPosition{x * scale(), y * scale()};
}

Result<double> GtkShellWindow::scale_factor() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return static_cast<double>(scale());
}

Result<std::optional<Monitor>> GtkShellWindow::current_monitor() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(*window));
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(*window));
  GdkMonitor* monitor = nullptr;
  // Without a GdkWindow the monitor is found from the window's position instead.
  if (gdk_window) {
    monitor = gdk_display_get_monitor_at_window(display, gdk_window);
  } else {
    int x = 0, y = 0;
    gtk_window_get_position(*window, &x, &y);
    monitor = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!monitor) return std::optional<Monitor>{};
  // The index is looked up only to name a monitor that has no model; if the monitor is not listed,
  // index 0 is used.
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    if (gdk_display_get_monitor(display, i) == monitor)
      return std::optional<Monitor>{describe_monitor(monitor, i)};
  }
  return std::optional<Monitor>{describe_monitor(monitor, 0)};
}

std::vector<Monitor> GtkShellWindow::available_monitors() const {
  return platform_.available_monitors();
}

Result<bool> GtkShellWindow::has_state(GdkWindowState state) const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(*window));
  // An unrealised window has no GdkWindow and so reports no state.
  return gdk_window && (gdk_window_get_state(gdk_window) & state) != 0;
}

Result<bool> GtkShellWindow::is_maximized() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return gtk_window_is_maximized(*window) != FALSE;
}

Result<bool> GtkShellWindow::is_minimized() const {
  return has_state(GDK_WINDOW_STATE_ICONIFIED);
}

Result<bool> GtkShellWindow::is_fullscreen() const {
  return has_state(GDK_WINDOW_STATE_FULLSCREEN);
}

Result<bool> GtkShellWindow::is_decorated() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return gtk_window_get_decorated(*window) != FALSE;
}

Result<bool> GtkShellWindow::is_visible() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return gtk_widget_get_visible(GTK_WIDGET(*window)) != FALSE;
}

Result<bool> GtkShellWindow::is_resizable() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  return gtk_window_get_resizable(*window) != FALSE;
}

Result<std::string> GtkShellWindow::title() const {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  const char* title = gtk_window_get_title(*window);
  return std::string(title ? title : "");
}

Result<void> GtkShellWindow::set_inner_size(PhysicalSize size) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  gtk_window_resize(*window, logical(size.width, scale()), logical(size.height, scale()));
  return {};
}

Result<void> GtkShellWindow::set_outer_position(PhysicalPosition position) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  gtk_window_move(*window, logical_coordinate(position.x, scale()),
                  logical_coordinate(position.y, scale()));
  return {};
}

Result<void> GtkShellWindow::set_decorations(bool decorated) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  gtk_window_set_decorated(*window, decorated);
  return {};
}

Result<void> GtkShellWindow::set_fullscreen(bool fullscreen) {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  if (fullscreen) {
    gtk_window_fullscreen(*window);
  } else {
    gtk_window_unfullscreen(*window);
  }
  return {};
}

Result<void> GtkShellWindow::maximize() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  gtk_window_maximize(*window);
  return {};
}

Result<void> GtkShellWindow::unmaximize() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  gtk_window_unmaximize(*window);
  return {};
}

Result<void> GtkShellWindow::toggle_maximize() {
  auto maximized = is_maximized();
  if (!maximized) return std::unexpected(maximized.error());
  // The maximized state is read once, and the opposite call is made on it.
  return *maximized ? unmaximize() : maximize();
}

Result<void> GtkShellWindow::show() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  gtk_widget_show(GTK_WIDGET(*window));
  return {};
}

Result<void> GtkShellWindow::hide() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  gtk_widget_hide(GTK_WIDGET(*window));
  return {};
}

Result<void> GtkShellWindow::set_focus() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  gtk_window_present(*window);
  return {};
}

Result<void> GtkShellWindow::close() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  gtk_window_close(*window);  // delete-event, then destroy: as if the user closed it
  return {};
}

Result<void> GtkShellWindow::start_dragging() {
  auto window = alive();
  if (!window) return std::unexpected(window.error());
  // An unmapped window cannot be moved by the window manager, so the request is refused.
  if (!gtk_widget_get_mapped(GTK_WIDGET(*window))) return fail("the window is not shown");
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(*window));
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return fail("no pointer device");
  int x = 0, y = 0;
  // Reads the pointer's root-window position, the same coordinates that on_drag_motion compares
  // with event->x_root and y_root.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // The move starts once the pointer leaves the drag threshold with the button held
  // (on_drag_motion), as a title bar's does: a move grab taken at the press would
  // swallow the second press of a double press.
  pending_move_ = PendingMove{x, y};
  return {};
}

// Starts the move once the pointer, with button 1 held, is at least the drag threshold away from
// the recorded point. With threshold 8, an offset of (5,5), about 7.07 px, is ignored, while
// (6,6), about 8.49 px, starts the move. Motion without button 1 drops the pending move. FALSE
// lets the web view still see every motion.
gboolean GtkShellWindow::on_drag_motion(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (!self->pending_move_ || !self->window_) return FALSE;
  const auto from = *self->pending_move_;
  if (!(event->state & GDK_BUTTON1_MASK)) {
    self->pending_move_.reset();
    return FALSE;
  }
  // 8 is only the starting value, replaced by the gtk-dnd-drag-threshold setting that is read
  // next.
  int threshold = 8;
  g_object_get(gtk_widget_get_settings(widget), "gtk-dnd-drag-threshold", &threshold, nullptr);
  const double dx = event->x_root - from.x, dy = event->y_root - from.y;
  if (dx * dx + dy * dy < static_cast<double>(threshold) * threshold) return FALSE;
  self->pending_move_.reset();
  // From where the press was, so the window follows the pointer's whole travel.
  gtk_window_begin_move_drag(self->window_, 1, from.x, from.y, event->time);
  return FALSE;
}

gboolean GtkShellWindow::on_drag_release(GtkWidget*, GdkEventButton* event, gpointer data) {
  // Releasing button 1 before the threshold is crossed cancels the pending move.
  if (event->button == 1) static_cast<GtkShellWindow*>(data)->pending_move_.reset();
  return FALSE;
}

// Emits Moved and Resized only when the physical value changes. The position is read from the
// window (the frame's corner) and the size from the event, both scaled by the current factor.
gboolean GtkShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  if (!self->window_) return FALSE;
  const int s = self->scale();
  int x = 0, y = 0;
  gtk_window_get_position(self->window_, &x, &y);
  const PhysicalPosition position{x * s, y * s};
  const PhysicalSize size{physical(event->width, s), physical(event->height, s)};
  if (self->last_position_ != position) {
    self->last_position_ = position;
    self->emit({.kind = WindowEventKind::Moved, .position = position});
  }
  if (self->last_size_ != size) {
    self->last_size_ = size;
    self->emit({.kind = WindowEventKind::Resized, .size = size});
  }
  return FALSE;
}

gboolean GtkShellWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  // Of all state changes, only focus changes become events.
  if (event->changed_mask & GDK_WINDOW_STATE_FOCUSED) {
    self->emit({.kind = WindowEventKind::Focused,
                .focused = (event->new_window_state & GDK_WINDOW_STATE_FOCUSED) != 0});
  }
  return FALSE;
}

gboolean GtkShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // Emits CloseRequested for user closes and for close() alike; nothing here blocks the close.
  static_cast<GtkShellWindow*>(data)->emit({.kind = WindowEventKind::CloseRequested});
  return FALSE;  // the close goes ahead
}

// Disconnects this window's handlers so that no signal reaches it after teardown. It nulls
// window_, so alive fails and the destructor skips destroying again. It marks the view destroyed,
// so navigate and evaluate_script fail, and then emits Destroyed.
void GtkShellWindow::on_destroy(GtkWidget* widget, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  g_signal_handlers_disconnect_by_data(widget, self);
  self->window_ = nullptr;
  self->webview_.mark_destroyed();
  self->emit({.kind = WindowEventKind::Destroyed});
}

void GtkShellWindow::on_scale_factor(GObject*, GParamSpec*, gpointer data) {
  auto* self = static_cast<GtkShellWindow*>(data);
  const int s = self->scale();
  // The notify can fire without a change in the integer factor; such calls emit nothing.
  if (s == self->last_scale_) return;
  self->last_scale_ = s;
  self->emit({.kind = WindowEventKind::ScaleFactorChanged, .scale_factor = static_cast<double>(s)});
}

}  // namespace morvane::shell::gtk
