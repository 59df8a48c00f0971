/*
 * Implements the GTK backend: it opens the display, drives the GLib main loop, builds one WebKit
 * web context per browsing-data folder and creates shell windows inside those contexts. prepare
 * must run before run and create_window. It stores the context, the web setup and the task queue,
 * loads an optional trusted certificate, and makes each task-queue wake-up schedule an idle drain
 * on the main loop. Custom-scheme requests are copied into SchemeRequest values, their bodies read
 * asynchronously, and passed to the registered handler; the handler's answer goes back to WebKit
 * on the main thread through a shared SchemeReply. Downloads get a free file name in the download
 * folder and report their start and finish through the owning web view's callbacks.
 */
#include "shell/gtk/gtk_platform.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <system_error>

#include "shell/download_path.h"
#include "shell/gtk/dialogs_gtk.h"
#include "shell/gtk/gtk_backend.h"
#include "shell/gtk/gtk_window.h"
#include "shell/gtk/launcher.h"

namespace morvane::shell::gtk {

namespace {

// ---- the main-thread task queue's wake-ups ----

gboolean drain_tasks(gpointer data) {
  // The idle source holds only a weak pointer, so a wake-up that fires after the queue is gone
  // does nothing. Returning G_SOURCE_REMOVE makes each wake-up run once, and forget_tasks then
  // frees the heap copy.
  if (auto tasks = static_cast<std::weak_ptr<TaskQueue>*>(data)->lock()) tasks->drain();
  return G_SOURCE_REMOVE;
}

// Destroy notify for the idle source that the waker in prepare adds. It deletes the weak_ptr copy
// allocated for that wake-up.
void forget_tasks(gpointer data) {
  delete static_cast<std::weak_ptr<TaskQueue>*>(data);
}

// "host", "host:port" or "[v6]:port" to the host alone.
std::string host_only(std::string host) {
  // A bracketed IPv6 form such as "[::1]:8443" yields "::1", and an unclosed bracket returns the
  // input unchanged. Otherwise the port is cut only when there is exactly one colon:
  // "example.org:443" gives "example.org", while a bare IPv6 address such as "::1" is left whole.
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    return close == std::string::npos ? host : host.substr(1, close - 1);
  }
  auto colon = host.find(':');
  if (colon != std::string::npos && host.find(':', colon + 1) == std::string::npos)
    host.resize(colon);
  return host;
}

// ---- custom URI schemes ----

// Owns the WebKit request until it is answered or dropped; the answer may come
// from any thread, WebKit is only touched on the main thread.
struct SchemeReply {
  // Holds its own reference, taken in the constructor and released by the destructor.
  WebKitURISchemeRequest* request;
  // Flipped by the first responder call in dispatch_scheme_request, so later calls are dropped.
  // body_read also sets it after failing the request.
  std::atomic<bool> answered{false};

  explicit SchemeReply(WebKitURISchemeRequest* r)
      : request(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r))) {}
  // The last shared owner may be a handler thread, so the unref is handed to the default main
  // context instead of being done here.
  ~SchemeReply() {
    // Unanswered: the page's request stays pending, as the bridge expects.
    g_main_context_invoke(
        nullptr,
        +[](gpointer object) -> gboolean {
          g_object_unref(object);
          return G_SOURCE_REMOVE;
        },
        request);
  }
};

// Allocated once per answer and freed by the destroy notify in dispatch_scheme_request. It keeps
// the SchemeReply, and so the WebKit request, alive until the main thread has finished the
// request.
struct SchemeAnswer {
  std::shared_ptr<SchemeReply> reply;
  SchemeResponse response;
};

// Runs on the main thread. It wraps the body in a memory stream of known length, sets the status
// and copies every header. Any header named Content-Type, matched case-insensitively, also sets
// the content type, and when several match the last one wins.
gboolean finish_scheme_request(gpointer data) {
  auto* answer = static_cast<SchemeAnswer*>(data);
  auto& body = answer->response.body;
  // g_bytes_new copies the body, so the SchemeAnswer can be freed once this source has run.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer->response.status),
                                        nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer->response.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "content-type")
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  // The page only sees headers (Content-Type included) that are in this set.
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(answer->reply->request, response);
  g_object_unref(response);
  return G_SOURCE_REMOVE;
}

// Carries one request from on_scheme_request, through the optional body read, to dispatch. The
// handler pointer refers to an entry of the platform's WebViewSetup schemes.
struct PendingSchemeRequest {
  const SchemeHandler* handler;
  SchemeRequest request;
  std::shared_ptr<SchemeReply> reply;
};

// Takes ownership of pending and calls the handler with the request moved out. The responder
// lambda captures the shared SchemeReply, so the WebKit request stays referenced as long as any
// copy of the responder exists. Only the first call posts finish_scheme_request to the main
// thread.
void dispatch_scheme_request(PendingSchemeRequest* pending) {
  std::unique_ptr<PendingSchemeRequest> owned(pending);
  auto reply = owned->reply;
  (*owned->handler)(std::move(owned->request), [reply](SchemeResponse response) {
    if (reply->answered.exchange(true)) return;  // exactly once
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT, finish_scheme_request,
        new SchemeAnswer{reply, std::move(response)},
        +[](gpointer data) { delete static_cast<SchemeAnswer*>(data); });
  });
}

// Completion of the splice started in on_scheme_request. The memory output stream created there is
// adopted here, so its reference is released on both the error path and the success path.
void body_read(GObject* source, GAsyncResult* result, gpointer data) {
  auto* pending = static_cast<PendingSchemeRequest*>(data);
  GError* error = nullptr;
  const gssize read = g_output_stream_splice_finish(G_OUTPUT_STREAM(source), result, &error);
  GRef<GOutputStream> out = adopt(G_OUTPUT_STREAM(source));
  // A read error fails the page's request at once and marks the reply answered; the handler is
  // then never called.
  if (read < 0) {
    webkit_uri_scheme_request_finish_error(pending->reply->request, error);
    g_error_free(error);
    pending->reply->answered = true;
    delete pending;
    return;
  }
  GBytes* bytes = g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(out.get()));
  gsize size = 0;
  const auto* start = static_cast<const std::uint8_t*>(g_bytes_get_data(bytes, &size));
  // An empty body can give a null data pointer; the request body then stays empty.
  if (start) pending->request.body.assign(start, start + size);
  g_bytes_unref(bytes);
  dispatch_scheme_request(pending);
}

// Called by WebKit for each registered scheme. data is the SchemeHandler whose address
// make_context registered.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  GtkShellWebView* owner = view ? GtkShellWebView::from(view) : nullptr;
  // A request from a view without an attached GtkShellWebView is failed with NOT_FOUND and never
  // reaches a handler.
  if (!owner) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no web view");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* pending = new PendingSchemeRequest{
      static_cast<const SchemeHandler*>(data), {}, std::make_shared<SchemeReply>(request)};
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // When WebKit reports no method, GET is assumed.
  pending->request.method = method ? method : "GET";
  pending->request.uri = webkit_uri_scheme_request_get_uri(request);
  pending->request.window = owner->window_label();
  pending->request.webview = owner->label();
  // Header names are lower-cased and repeated names are joined with ", ": "Accept: a" followed by
  // "Accept: b" becomes a single "accept" entry with the value "a, b".
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        +[](const char* name, const char* value, gpointer map) {
          auto& all = *static_cast<Headers*>(map);
          std::string key = take_string(g_ascii_strdown(name, -1));
          auto [entry, fresh] = all.emplace(key, value);
          if (!fresh) entry->second += std::string(", ") + value;
        },
        &pending->request.headers);
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  // Without a body stream the handler is called at once.
  if (!body) {
    dispatch_scheme_request(pending);
    return;
  }
  // Read on the loop, not blocking it: a body may be large.
  GOutputStream* out = g_memory_output_stream_new_resizable();
  // Both streams are closed when the splice finishes. body_read receives pending and takes over
  // its ownership.
  g_output_stream_splice_async(
      out, body,
      static_cast<GOutputStreamSpliceFlags>(G_OUTPUT_STREAM_SPLICE_CLOSE_SOURCE |
                                            G_OUTPUT_STREAM_SPLICE_CLOSE_TARGET),
      G_PRIORITY_DEFAULT, nullptr, body_read, pending);
  g_object_unref(body);
}

// ---- downloads ----

struct DownloadState {
  GtkPlatform* platform;
  std::string url;
  // Copied from the owning web view when the download starts. It stays empty when the download has
  // no GtkShellWebView, and decide_destination then lets the download proceed.
  std::function<bool(const std::string&, const std::string&)> on_download;
  std::function<void(const std::string&, bool)> on_download_finished;
  // Set by the failed signal so that the finished handler can report success as its negation.
  bool failed = false;
};

// Picks a free path in the download folder from the suggested name, lets on_download veto it and
// refuses overwrites. Returning TRUE tells WebKit the destination was handled here, including when
// the download was cancelled.
gboolean decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* state = static_cast<DownloadState*>(data);
  const auto destination =
      free_download_path(state->platform->download_dir(), suggested ? suggested : "");
  const bool proceed = state->on_download ? state->on_download(state->url, destination) : true;
  if (!proceed) {
    webkit_download_cancel(download);
    return TRUE;
  }
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(destination.c_str(), nullptr, &error);
  // A path that cannot be turned into a file URI cancels the download instead of leaving WebKit to
  // choose a destination.
  if (!uri) {
    g_error_free(error);
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

// Connected on each web context in make_context; data is the GtkPlatform.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  GtkShellWebView* owner = view ? GtkShellWebView::from(view) : nullptr;
  auto* state = new DownloadState{static_cast<GtkPlatform*>(data), {}, {}, {}};
  if (WebKitURIRequest* request = webkit_download_get_request(download)) {
    const char* uri = webkit_uri_request_get_uri(request);
    state->url = uri ? uri : "";
  }
  if (owner) {
    state->on_download = owner->on_download();
    state->on_download_finished = owner->on_download_finished();
  }
  // The state lives as long as the download object, which frees it through this destroy notify.
  // The three signal handlers below borrow it.
  g_object_set_data_full(
      G_OBJECT(download), "morvane-download", state,
      +[](gpointer p) { delete static_cast<DownloadState*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(decide_destination), state);
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer p) {
                     static_cast<DownloadState*>(p)->failed = true;
                   }),
                   state);
  g_signal_connect(download, "finished", G_CALLBACK(+[](WebKitDownload*, gpointer p) {
                     auto* s = static_cast<DownloadState*>(p);
                     if (s->on_download_finished) s->on_download_finished(s->url, !s->failed);
                   }),
                   state);
}

}  // namespace

// ---- shared helpers ----

GRef<GdkPixbuf> pixbuf_from_icon(const Icon& icon) {
  // Expects tightly packed 8-bit RGBA rows, so a 16×16 icon needs exactly 1024 bytes. The product
  // is computed in size_t, and any mismatch, a zero side or a side over 4096 returns no pixbuf.
  const std::size_t expected = std::size_t{icon.width} * icon.height * 4;
  if (icon.width == 0 || icon.height == 0 || icon.rgba.size() != expected || icon.width > 4096 ||
      icon.height > 4096)
    return nullptr;
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  // The rowstride is width * 4 and alpha is on. The pixbuf keeps its own reference to the bytes,
  // so this reference can be dropped right after.
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  g_bytes_unref(bytes);
  return adopt(pixbuf);
}

// GDK reports geometry in logical units, and multiplying by the integer scale gives physical
// pixels: a 1920×1080 area at (1920, 0) with scale 2 becomes 3840×2160 at (3840, 0). A monitor
// with no model name is named monitor-<index>.
Monitor describe_monitor(GdkMonitor* monitor, int index) {
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  // A scale of zero or less is treated as 1.
  const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
  const char* model = gdk_monitor_get_model(monitor);
  Monitor result;
  result.name = model && *model ? model : "monitor-" + std::to_string(index);
  result.position = {area.x * scale, area.y * scale};
  result.size = {static_cast<std::uint32_t>(std::max(0, area.width * scale)),
                 static_cast<std::uint32_t>(std::max(0, area.height * scale))};
  result.scale_factor = scale;
  return result;
}

// ---- GtkPlatform ----

Result<std::shared_ptr<Backend>> make_gtk_backend() {
  // gtk_init_check reports failure instead of exiting the process when no display can be opened.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open a display");
  auto platform = std::make_shared<GtkPlatform>();
  platform->set_dialogs(make_gtk_dialogs());
  return std::shared_ptr<Backend>(std::move(platform));
}

// Removes the download-started handlers that carry this as data, because a context can still be
// referenced elsewhere after contexts_ releases it.
GtkPlatform::~GtkPlatform() {
  for (auto& [directory, context] : contexts_)
    g_signal_handlers_disconnect_by_data(context.get(), this);
}

// Fails when the PEM cannot be parsed, or when a certificate is given and its host reduces to an
// empty string. The default icon is set only when its pixels fit its size.
Result<void> GtkPlatform::prepare(const Context& context, WebViewSetup setup,
                                  std::shared_ptr<TaskQueue> tasks) {
  context_ = context;
  setup_ = std::move(setup);
  tasks_ = std::move(tasks);

  if (context_.default_icon) {
    if (auto pixbuf = pixbuf_from_icon(*context_.default_icon))
      gtk_window_set_default_icon(pixbuf.get());
  }
  if (context_.trusted_certificate_pem) {
    GError* error = nullptr;
    GTlsCertificate* certificate =
        g_tls_certificate_new_from_pem(context_.trusted_certificate_pem->c_str(), -1, &error);
    if (!certificate) {
      std::string message = error ? error->message : "unknown error";
      if (error) g_error_free(error);
      return fail("the trusted certificate cannot be read: " + message);
    }
    trusted_certificate_ = adopt(certificate);
    // Only the host part is kept: "example.org:8443" becomes "example.org".
    trusted_host_ = host_only(context_.trusted_host);
    if (trusted_host_.empty()) return fail("a trusted certificate needs its host");
  }

  // The waker only adds an idle source, which GLib allows from any thread. It captures a weak
  // pointer, so pending wake-ups do not keep the queue alive.
  std::weak_ptr<TaskQueue> weak = tasks_;
  tasks_->set_waker([weak] {
    g_idle_add_full(G_PRIORITY_DEFAULT, drain_tasks, new std::weak_ptr<TaskQueue>(weak),
                    forget_tasks);
  });
  return {};
}

// Blocks in the main loop until quit is called. ready runs from a high-priority idle once the loop
// is running. The Ready struct lives on this stack frame, so if the loop stops before the idle has
// run, the source is removed to keep it from touching a dead frame.
void GtkPlatform::run(std::function<void()> ready) {
  loop_ = g_main_loop_new(nullptr, FALSE);
  struct Ready {
    std::function<void()> call;
    bool done = false;
  } once{std::move(ready)};
  const guint source = g_idle_add_full(
      G_PRIORITY_HIGH,
      +[](gpointer data) -> gboolean {
        auto* r = static_cast<Ready*>(data);
        r->done = true;
        r->call();
        return G_SOURCE_REMOVE;
      },
      &once, nullptr);
  g_main_loop_run(loop_);
  if (!once.done) g_source_remove(source);
  g_main_loop_unref(loop_);
  loop_ = nullptr;
}

// Does nothing while run is not active, because loop_ is null then.
void GtkPlatform::quit() {
  if (loop_) g_main_loop_quit(loop_);
}

// Contexts are keyed by folder path, with the empty string standing for no folder. An empty folder
// name and no folder therefore share one entry, and whichever is asked for first decides how that
// context is built. A failed make_context caches nothing.
Result<WebKitWebContext*> GtkPlatform::context_for(
    const std::optional<std::string>& data_directory) {
  const std::string key = data_directory.value_or("");
  if (auto found = contexts_.find(key); found != contexts_.end()) return found->second.get();
  auto made = make_context(data_directory);
  if (!made) return std::unexpected(made.error());
  WebKitWebContext* context = made->get();
  contexts_.emplace(key, std::move(*made));
  return context;
}

// With a folder, website data goes in it, the cache in its cache subfolder and cookies in
// cookies.sqlite there. Without a folder, a plain new context is made. Every context is sandboxed
// and gets every scheme in the setup.
Result<GRef<WebKitWebContext>> GtkPlatform::make_context(
    const std::optional<std::string>& data_directory) {
  GRef<WebKitWebContext> context;
  if (data_directory) {
    const std::filesystem::path root(*data_directory);
    const auto cache = (root / "cache").string();
    auto manager = adopt(webkit_website_data_manager_new(
        "base-data-directory", root.c_str(), "base-cache-directory", cache.c_str(), nullptr));
    context = adopt(webkit_web_context_new_with_website_data_manager(manager.get()));
    webkit_cookie_manager_set_persistent_storage(
        webkit_web_context_get_cookie_manager(context.get()), (root / "cookies.sqlite").c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    context = adopt(webkit_web_context_new());
  }
  webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  if (trusted_certificate_) {
    // Only this host; every other certificate error stays fatal.
    webkit_web_context_allow_tls_certificate_for_host(context.get(), trusted_certificate_.get(),
                                                      trusted_host_.c_str());
  }
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  // The handler's address is the callback data, so the entries of setup_.schemes must stay where
  // they are while contexts exist. Each scheme is also marked secure and CORS-enabled in the
  // context's security manager.
  for (const auto& [scheme, handler] : setup_.schemes) {
    webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), on_scheme_request,
                                           const_cast<SchemeHandler*>(&handler), nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  }
  // Passes this as data; the destructor disconnects these handlers by that data.
  g_signal_connect(context.get(), "download-started", G_CALLBACK(on_download_started), this);
  return context;
}

Result<std::unique_ptr<WindowBase>> GtkPlatform::create_window(
    const WindowDescription& description) {
  auto context = context_for(description.data_directory);
  if (!context) return std::unexpected(context.error());
  auto window = GtkShellWindow::create(*this, *context, description);
  if (!window) return std::unexpected(window.error());
  return std::unique_ptr<WindowBase>(std::move(*window));
}

std::vector<Monitor> GtkPlatform::available_monitors() const {
  std::vector<Monitor> monitors;
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return monitors;
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i)
    monitors.push_back(describe_monitor(gdk_display_get_monitor(display, i), i));
  return monitors;
}

// Returns the monitor that matches GDK's primary one. With no primary set, the first loop pass
// returns monitor 0. The last line is reached only when the primary is not among the listed
// monitors.
std::optional<Monitor> GtkPlatform::primary_monitor() const {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || gdk_display_get_n_monitors(display) == 0) return std::nullopt;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (!primary || monitor == primary) return describe_monitor(monitor, i);
  }
  return describe_monitor(gdk_display_get_monitor(display, 0), 0);
}

Result<std::filesystem::path> GtkPlatform::user_config_dir() const {
  const char* dir = g_get_user_config_dir();
  if (!dir || !*dir) return fail("the user configuration folder is unknown");
  return std::filesystem::path(dir);
}

Result<std::filesystem::path> GtkPlatform::user_data_dir() const {
  const char* dir = g_get_user_data_dir();
  if (!dir || !*dir) return fail("the user data folder is unknown");
  return std::filesystem::path(dir);
}

std::filesystem::path GtkPlatform::temp_dir() const {
  return g_get_tmp_dir();
}

// Falls back to ~/Downloads when no XDG download folder is set. Errors from creating the folder
// are ignored and the path is returned anyway.
std::filesystem::path GtkPlatform::download_dir() const {
  const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  std::filesystem::path folder = special && *special
                                     ? std::filesystem::path(special)
                                     : std::filesystem::path(g_get_home_dir()) / "Downloads";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  return folder;
}

Result<void> GtkPlatform::open_with_default_handler(const std::string& target) {
  return launch_default_handler(target);
}

Result<void> GtkPlatform::spawn_detached(const std::filesystem::path& program,
                                         const std::vector<std::string>& args) {
  return spawn_program(program, args);
}

}  // namespace morvane::shell::gtk
