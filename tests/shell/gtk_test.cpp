// The GTK backend in the real engine: WebKitGTK under Xvfb, openbox and a session bus
// (run through scripts/with-display.sh). Skipped without a display.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include <unistd.h>

#include "shell/app.h"
#include "shell/gtk/gtk_backend.h"

#include "read_file.h"

using namespace morvane;
using namespace morvane::shell;

namespace {

// A private home for each test process: per-user folders and downloads land there.
std::filesystem::path test_home() {
  // Computed once per process. The first call also points HOME and the XDG folders at it, so later
  // per-user folders and the download folder resolve inside it.
  static const std::filesystem::path home = [] {
    auto path =
        std::filesystem::temp_directory_path() / ("morvane-gtk-test-" + std::to_string(::getpid()));
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path / "config");
    std::filesystem::create_directories(path / "Downloads");
    std::filesystem::create_directories(path / "cache");
    // user-dirs.dirs under XDG_CONFIG_HOME is where the XDG download folder is read from, so
    // downloads land in path/Downloads.
    std::ofstream(path / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << (path / "Downloads").string() << "\"\n";
    ::setenv("HOME", path.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (path / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (path / "data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (path / "cache").c_str(), 1);
    return path;
  }();
  return home;
}

// Registered as a global environment so the home is removed once after all tests. Errors are
// ignored.
struct CleanHome : ::testing::Environment {
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(test_home(), ignored);
  }
};
// The pointer is kept only so the registration runs during static initialization.
const auto* const clean_home = ::testing::AddGlobalTestEnvironment(new CleanHome);

// Runs the main context until `done` holds or `seconds` pass.
bool pump_until(const std::function<bool()>& done, double seconds = 10) {
  // Each pass runs one non-blocking iteration of the default main context and sleeps 2 ms when
  // nothing was pending. It returns false once the deadline passes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

void pump_for(double seconds) {
  // The condition never holds, so this always runs the full time.
  pump_until([] { return false; }, seconds);
}

SchemeResponse html(const std::string& body) {
  SchemeResponse response;
  response.headers["Content-Type"] = "text/html; charset=utf-8";
  response.body.assign(body.begin(), body.end());
  return response;
}

// An application on the GTK backend with pages served from "test://<host>/<path>"
// and a "probe" message handler the pages report through.
class GtkShell : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without DISPLAY the test is skipped before a backend is made. test_home() runs before the
    // backend so the backend already sees the private HOME.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under scripts/with-display.sh)";
    test_home();
    auto backend = gtk::make_gtk_backend();
    ASSERT_TRUE(backend) << backend.error().message;
    backend_ = *backend;
    builder_ = std::make_unique<Builder>(backend_);
    // Pages are looked up by the full request URI, so a query string must be part of the key.
    // Anything else gets a 404 "missing" page.
    builder_->uri_scheme("test", [this](SchemeRequest request, auto respond) {
      auto found = pages_.find(request.uri);
      if (found == pages_.end()) {
        SchemeResponse missing = html("missing");
        missing.status = 404;
        respond(missing);
        return;
      }
      respond(found->second);
    });
    // Each message and the URL of the page that sent it are appended together, so messages_[i] and
    // sources_[i] belong to the same report.
    builder_->script_message_handler("probe", [this](const ScriptMessage& message) {
      messages_.push_back(message.text);
      sources_.push_back(message.source_url);
    });
  }

  // Builds, runs `body` as the setup hook, and expects the loop to end with `code`.
  void run(std::function<void(AppHandle&)> body, int code = 0) {
    run_with_context(Context{.identifier = "com.morvane.gtktest", .product_name = "T"},
                     std::move(body), code);
  }

  void run_with_context(Context context, std::function<void(AppHandle&)> body, int code = 0) {
    // The body runs inside the setup hook on the main thread. The loop then runs until the body's
    // windows close or something calls exit.
    builder_->setup([body](App& running) -> Result<void> {
      auto handle = running.handle();
      body(handle);
      // A failed assertion left the body early: do not wait for windows to close.
      if (::testing::Test::HasFatalFailure()) handle.exit(99);
      return {};
    });
    auto app = builder_->build(std::move(context));
    ASSERT_TRUE(app) << app.error().message;
    auto result = app->run();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, code);
  }

  // Messages only arrive while the loop runs, so this pumps until the text has been received, at
  // any position.
  bool wait_for_message(const std::string& text, double seconds = 15) {
    return pump_until(
        [&] { return std::find(messages_.begin(), messages_.end(), text) != messages_.end(); },
        seconds);
  }

  WindowDescription window(const std::string& url) {
    WindowDescription description;
    description.label = "main";
    description.title = "Morvane";
    description.url = url;
    description.inner_size = {800, 600};
    return description;
  }

  std::shared_ptr<Backend> backend_;
  std::unique_ptr<Builder> builder_;
  std::map<std::string, SchemeResponse> pages_;
  std::vector<std::string> messages_, sources_;
};

// Pages call this with a string to report it to the probe handler.
constexpr char kProbe[] = "window.webkit.messageHandlers.probe.postMessage";

}  // namespace

TEST_F(GtkShell, WindowTitleSizeMinimumAndMaximize) {
  pages_["test://host/page"] =
      html(std::string("<title>Page title</title><script>") + kProbe + "('loaded')</script>");
  // A 16×16 icon of opaque red pixels, four bytes each. It is given as the default icon and read
  // back from GTK at the end.
  Icon icon{.rgba = {}, .width = 16, .height = 16};
  for (int i = 0; i < 16 * 16; ++i) icon.rgba.insert(icon.rgba.end(), {255, 0, 0, 255});
  run_with_context(
      Context{.identifier = "com.morvane.gtktest", .default_icon = icon}, [&](AppHandle& handle) {
        auto description = window("test://host/page");
        // The minimum takes effect when the window is later asked for 100×100: its size stays at
        // least 640×480.
        description.min_inner_size = LogicalSize{640, 480};
        auto created = handle.create_window(description);
        ASSERT_TRUE(created) << created.error().message;
        Window& main = **created;
        // Outlives this hook: the window closes after it has returned.
        auto recorded = std::make_shared<std::vector<WindowEvent>>();
        auto& events = *recorded;
        main.on_event([recorded](const WindowEvent& event) { recorded->push_back(event); });
        ASSERT_TRUE(wait_for_message("loaded"));
        // The size is polled because the window manager applies it after creation.
        ASSERT_TRUE(pump_until([&] {
          return main.inner_size().value() == PhysicalSize{800, 600};
        }));

        EXPECT_EQ(main.title().value(), "Morvane") << "the page's title does not replace it";
        EXPECT_EQ(main.scale_factor().value(), 1.0);
        EXPECT_EQ(handle.available_monitors().size(), 1u);
        // These values come from the display the test runs under: one monitor at 1920×1080, scale
        // 1.
        EXPECT_EQ(handle.primary_monitor()->size, (PhysicalSize{1920, 1080}));

        ASSERT_TRUE(main.set_inner_size({100, 100}));
        pump_for(0.5);
        auto small = main.inner_size().value();
        EXPECT_GE(small.width, 640u);
        EXPECT_GE(small.height, 480u);

        // Away from the corner first: the window manager may have placed the window
        // there, and maximizing would then report no move at all.
        ASSERT_TRUE(main.set_outer_position({200, 150}));
        ASSERT_TRUE(pump_until([&] {
          auto at = main.outer_position().value();
          return std::abs(at.x - 200) <= 1 && std::abs(at.y - 150) <= 1;
        }));
        pump_for(0.2);
        // Events from the move are cleared, so only those caused by maximizing are checked.
        events.clear();
        ASSERT_TRUE(main.maximize());
        ASSERT_TRUE(pump_until([&] { return main.is_maximized().value(); }));
        ASSERT_TRUE(pump_until([&] { return main.inner_size().value().width == 1920; }));
        bool resized = false, moved = false;
        // The window manager reports the move and the resize separately; on a busy
        // machine the move may come a little after the new size.
        pump_until([&] {
          for (const auto& event : events) {
            if (event.kind == WindowEventKind::Resized && event.size.width == 1920) resized = true;
            // openbox keeps a maximized frame's 1-pixel border just off the screen
            if (event.kind == WindowEventKind::Moved && std::abs(event.position.x) <= 1 &&
                std::abs(event.position.y) <= 1)
              moved = true;
          }
          return resized && moved;
        });
        EXPECT_TRUE(resized) << "a Resized notification carries the maximized size";
        EXPECT_TRUE(moved) << "a Moved notification carries the monitor corner";

        ASSERT_TRUE(main.unmaximize());
        ASSERT_TRUE(pump_until([&] { return !main.is_maximized().value(); }));
        // The default icon, as GTK got it.
        GList* icons = gtk_window_get_default_icon_list();
        ASSERT_NE(icons, nullptr);
        // The first entry of GTK's default icon list must be the given icon, 16 wide, with the red
        // RGBA bytes as its first pixel.
        auto* pixbuf = GDK_PIXBUF(icons->data);
        EXPECT_EQ(gdk_pixbuf_get_width(pixbuf), 16);
        const guchar* pixel = gdk_pixbuf_get_pixels(pixbuf);
        EXPECT_EQ(std::vector<int>(pixel, pixel + 4), (std::vector<int>{255, 0, 0, 255}));
        // Only the list itself is freed here.
        g_list_free(icons);
        ASSERT_TRUE(main.close());  // the last window: the loop ends with 0
      });
}

TEST_F(GtkShell, DocumentStartScriptsRunInOrderInTheTopFrameOnly) {
  // Each script appends its tag to window.__order, creating the array on first use, so the final
  // array shows the order the scripts ran in.
  const std::string push = "(window.__order = window.__order || []).push";
  builder_->initialization_script(push + "('init')");
  builder_->initialization_script(
      [push](const Label& w, const Label& v) { return push + "('labels " + w + "/" + v + "')"; });
  builder_->plugin(Plugin{.name = "a", .page_script = push + "('plugin a')"});
  builder_->plugin(Plugin{.name = "b", .page_script = push + "('plugin b')"});
  // The page reports the array from its inline script. The frame reports the type of __order, and
  // "undefined" shows that document-start scripts skipped the iframe.
  pages_["test://host/page"] =
      html(std::string("<script>") + push + "('inline');" + kProbe +
           "(JSON.stringify(window.__order))</script><iframe src='test://frame/inner'></iframe>");
  pages_["test://frame/inner"] =
      html(std::string("<script>") + kProbe + "('frame ' + typeof window.__order)</script>");
  run([&](AppHandle& handle) {
    auto description = window("test://host/page");
    description.initialization_scripts = {push + "('own')"};
    ASSERT_TRUE(handle.create_window(description));
    // The expected order is: the plain builder script, the label script, the plug-in scripts in
    // registration order, the window's own script, then the page's inline script.
    ASSERT_TRUE(wait_for_message("frame undefined"));
    EXPECT_NE(std::find(messages_.begin(), messages_.end(),
                        R"(["init","labels main/main","plugin a","plugin b","own","inline"])"),
              messages_.end())
        << testing::PrintToString(messages_);
    handle.exit(0);
  });
}

TEST_F(GtkShell, EvaluateScriptAndScriptMessageWithSourceUrl) {
  // The key includes the query string because pages_ is matched on the full URI.
  pages_["test://host/page?x=1"] = html(std::string("<script>") + kProbe + "('ready')</script>");
  run([&](AppHandle& handle) {
    auto created = handle.create_window(window("test://host/page?x=1"));
    ASSERT_TRUE(created);
    ASSERT_TRUE(wait_for_message("ready"));
    // The evaluated script reports through the probe like the page's own code. Its source URL
    // keeps the query string.
    ASSERT_TRUE(
        (*created)->webview().evaluate_script(std::string(kProbe) + "('evaluated ' + (40 + 2))"));
    ASSERT_TRUE(wait_for_message("evaluated 42"));
    EXPECT_EQ(sources_.back(), "test://host/page?x=1");
    EXPECT_EQ((*created)->webview().url(), "test://host/page?x=1");
    handle.exit(0);
  });
}

TEST_F(GtkShell, CustomSchemePostCarriesHeadersAndBinaryBody) {
  std::optional<SchemeRequest> seen;
  // Registered alongside the "test" scheme from SetUp.
  builder_->uri_scheme("ipc",
                       [&](SchemeRequest request, std::function<void(SchemeResponse)> respond) {
                         seen = request;
                         // Answered from another thread, like a command running on the run time.
                         std::thread([request, respond] {
                           SchemeResponse response;
                           response.headers["Content-Type"] = "application/x-morvane";
                           response.headers["Access-Control-Allow-Origin"] = "*";
                           // The body is sent back reversed, so the page can check binary bytes in
                           // both directions.
                           response.body.assign(request.body.rbegin(), request.body.rend());
                           respond(response);
                         }).detach();
                       });
  // The page posts six bytes, including 0, 255 and 128, with custom headers. It reports the
  // status, the content type and the bytes it got back.
  pages_["test://host/page"] = html(std::string(R"(<script>
    fetch('ipc://localhost/plugin%3Awindow%7Cstart_dragging', {method: 'POST',
        headers: {'Content-Type': 'application/octet-stream', 'X-Callback': '12'},
        body: new Uint8Array([0, 1, 2, 255, 0, 128])})
      .then(async (r) => )") + kProbe +
                                    R"(([r.status, r.headers.get('content-type'),
          Array.from(new Uint8Array(await r.arrayBuffer())).join(',')].join(' ')),
            (e) => )" + kProbe + R"(('failed ' + e));
  </script>)");
  run([&](AppHandle& handle) {
    ASSERT_TRUE(handle.create_window(window("test://host/page")));
    ASSERT_TRUE(wait_for_message("200 application/x-morvane 128,0,255,2,1,0"))
        << testing::PrintToString(messages_);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->method, "POST");
    EXPECT_EQ(seen->uri, "ipc://localhost/plugin%3Awindow%7Cstart_dragging");
    // Header names arrive lower-case, the origin is the page's scheme and host, and the URI is
    // kept exactly as the page wrote it.
    EXPECT_EQ(seen->headers["x-callback"], "12");
    EXPECT_EQ(seen->headers["content-type"], "application/octet-stream");
    EXPECT_EQ(seen->headers["origin"], "test://host");
    EXPECT_EQ(seen->body, (Bytes{0, 1, 2, 255, 0, 128}));
    // The request names the window and the webview it came from.
    EXPECT_EQ(seen->window, "main");
    EXPECT_EQ(seen->webview, "main");
    handle.exit(0);
  });
}

TEST_F(GtkShell, SubFrameNavigationsNeverReachTheNavigationHandler) {
  // Another host, on loopback: it tells which requests were actually made.
  httplib::Server outside;
  std::vector<std::string> hits;
  std::mutex hits_mutex;
  // Records every requested path and answers /redirect with a redirect to /landing.
  outside.Get(".*", [&](const httplib::Request& request, httplib::Response& response) {
    std::lock_guard lock(hits_mutex);
    hits.push_back(request.path);
    if (request.path == "/redirect") {
      response.set_redirect("/landing");
      return;
    }
    response.set_content("outside", "text/html");
  });
  // The port is picked on bind. Serving runs on its own thread while the test pumps GTK.
  const int port = outside.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { outside.listen_after_bind(); });
  const std::string other = "http://127.0.0.1:" + std::to_string(port);

  pages_["test://host/top"] = html("<a id=out href='" + other +
                                   "/link'>out</a><iframe src='test://frame/one'></iframe>"
                                   "<script>" +
                                   kProbe + "('top')</script>");
  // The frame follows a link, then sends itself to a mail address and another host.
  pages_["test://frame/one"] = html(R"(<a id=l href='test://frame/two'>two</a>
      <script>setTimeout(() => document.getElementById('l').click(), 50)</script>)");
  pages_["test://frame/two"] = html(
      "<script>setTimeout(() => { location.href = 'mailto:frame@example.com' }, 50);"
      "setTimeout(() => { location.href = '" +
      other + "/frame' }, 100);</script>");
  pages_["test://host/next"] = html(std::string("<script>") + kProbe + "('next')</script>");
  // `hits` is written by the server thread, so reads take the same lock.
  auto hit = [&](const std::string& path) {
    std::lock_guard lock(hits_mutex);
    return std::find(hits.begin(), hits.end(), path) != hits.end();
  };

  std::vector<std::string> decided;
  run([&](AppHandle& handle) {
    auto description = window("test://host/top");
    description.on_navigation = [&](const std::string& url) {
      decided.push_back(url);
      return url.starts_with("test://host/") || url.ends_with("/redirect")
                 ? NavigationDecision::Allow
                 : NavigationDecision::Cancel;
    };
    auto created = handle.create_window(description);
    ASSERT_TRUE(created);
    WebView& view = (*created)->webview();
    ASSERT_TRUE(wait_for_message("top"));
    // The frame reaching /frame shows its navigations went ahead; at this point only the first
    // page is in `decided`.
    ASSERT_TRUE(pump_until([&] { return hit("/frame"); })) << "the frame went on unasked";

    // A link the top document follows is decided before anything loads ...
    ASSERT_TRUE(view.evaluate_script("document.getElementById('out').click()"));
    // Two decisions: the first page and the link.
    ASSERT_TRUE(pump_until([&] { return decided.size() == 2; }));
    // ... a scripted top-level navigation when it starts.
    ASSERT_TRUE(view.evaluate_script("location.href = 'mailto:top@example.com'"));
    ASSERT_TRUE(pump_until([&] { return decided.size() == 3; }));
    // The pause gives a wrongly allowed navigation time to happen before checking the page is
    // still there.
    pump_for(0.3);
    ASSERT_TRUE(view.evaluate_script(std::string(kProbe) + "('still here')"));
    ASSERT_TRUE(wait_for_message("still here")) << "cancelled navigations leave the page alone";
    EXPECT_EQ(view.url(), "test://host/top");
    EXPECT_FALSE(hit("/link")) << "the cancelled link was never requested";

    // Allowed, and the fourth decision.
    ASSERT_TRUE(view.evaluate_script("location.href = 'test://host/next'"));
    ASSERT_TRUE(wait_for_message("next"));
    // A main-frame redirect is asked about too: here it is refused where it lands.
    ASSERT_TRUE(view.navigate(other + "/redirect"));
    ASSERT_TRUE(pump_until([&] { return decided.size() == 6; }));
    pump_for(0.3);
    ASSERT_TRUE(view.evaluate_script(std::string(kProbe) + "('after redirect')"));
    ASSERT_TRUE(wait_for_message("after redirect"));
    EXPECT_EQ(view.url(), "test://host/next");
    EXPECT_EQ(decided, (std::vector<std::string>{"test://host/top", other + "/link",
                                                 "mailto:top@example.com", "test://host/next",
                                                 other + "/redirect", other + "/landing"}));
    handle.exit(0);
  });
  // The server stops only after the loop ended; then its thread is joined.
  outside.stop();
  serving.join();
}

TEST_F(GtkShell, NewWindowRequestsNeverOpenASecondWindow) {
  // A target=_blank link and window.open both reach on_new_window. window.open returns null
  // because no window is created.
  pages_["test://host/page"] = html(std::string(R"(
      <a id=blank target=_blank href='https://outside.invalid/blank'>blank</a>
      <script>)") + kProbe + "('ready')</script>");
  std::vector<std::string> requested;
  run([&](AppHandle& handle) {
    auto description = window("test://host/page");
    description.on_new_window = [&](const std::string& url) { requested.push_back(url); };
    auto created = handle.create_window(description);
    ASSERT_TRUE(created);
    WebView& view = (*created)->webview();
    ASSERT_TRUE(wait_for_message("ready"));
    ASSERT_TRUE(view.evaluate_script("document.getElementById('blank').click()"));
    ASSERT_TRUE(pump_until([&] { return requested.size() == 1; }));
    ASSERT_TRUE(view.evaluate_script(std::string(kProbe) +
                                     "('opened ' + window.open('test://host/popup'))"));
    ASSERT_TRUE(wait_for_message("opened null"));
    EXPECT_EQ(requested,
              (std::vector<std::string>{"https://outside.invalid/blank", "test://host/popup"}));
    pump_for(0.3);
    EXPECT_EQ(handle.windows().size(), 1u);
    // GTK's own list of toplevels confirms a single visible window, beyond the shell's registry
    // count.
    GList* toplevels = gtk_window_list_toplevels();
    int visible = 0;
    for (GList* item = toplevels; item; item = item->next)
      if (gtk_widget_get_visible(GTK_WIDGET(item->data))) ++visible;
    g_list_free(toplevels);
    EXPECT_EQ(visible, 1);
    handle.exit(0);
  });
}

// Downloads go through WebKit's network process, which only knows http(s).
TEST_F(GtkShell, DownloadIsSavedToTheProposedFreeNameWithoutAPrompt) {
  // An existing report.txt pushes the download onto the next free name, "report (1).txt".
  const auto downloads = test_home() / "Downloads";
  std::ofstream(downloads / "report.txt") << "older";
  const std::string content = "fresh report";
  httplib::Server server;
  server.Get("/page", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(
        std::string("<a id=get href='/report'>get</a><script>") + kProbe + "('ready')</script>",
        "text/html");
  });
  // Content-Disposition makes the response a download with the suggested name report.txt.
  server.Get("/report", [&](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Disposition", "attachment; filename=\"report.txt\"");
    response.set_content(content, "text/plain");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  std::vector<std::string> proposed, finished;
  run([&](AppHandle& handle) {
    auto description = window(base + "/page");
    // The test expects create_window to create this folder, checked right after.
    description.data_directory = (test_home() / "data" / "com.morvane.gtktest").string();
    // Returning true accepts the proposed destination, so no prompt is shown. The destination
    // offered is already the free name.
    description.on_download = [&](const std::string& url, const std::string& destination) {
      proposed.push_back(url + " -> " + destination);
      return true;
    };
    description.on_download_finished = [&](const std::string& url, bool ok) {
      finished.push_back(url + (ok ? " ok" : " failed"));
    };
    auto created = handle.create_window(description);
    ASSERT_TRUE(created);
    EXPECT_TRUE(std::filesystem::is_directory(*description.data_directory));
    ASSERT_TRUE(wait_for_message("ready"));
    ASSERT_TRUE((*created)->webview().evaluate_script("document.getElementById('get').click()"));
    // Up to 20 seconds, since the download passes through WebKit's network process.
    ASSERT_TRUE(pump_until([&] { return !finished.empty(); }, 20));
    EXPECT_EQ(proposed, std::vector<std::string>{base + "/report -> " +
                                                 (downloads / "report (1).txt").string()});
    EXPECT_EQ(finished, std::vector<std::string>{base + "/report ok"});
    handle.exit(0);
  });
  server.stop();
  serving.join();
  // After the loop, the new file holds the fetched content and the older file is untouched.
  EXPECT_EQ(morvane::test::read_file(downloads / "report (1).txt"), content);
  EXPECT_EQ(morvane::test::read_file(downloads / "report.txt"), "older");
}

// The extra certificate is trusted for its host alone; every other TLS error stays fatal.
TEST_F(GtkShell, TrustedCertificateHoldsForItsHostOnly) {
  const auto dir = test_home() / "tls";
  std::filesystem::create_directories(dir);
  const auto key = dir / "key.pem", cert = dir / "cert.pem";
  const std::string make_cert =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 2 -subj "
      "/CN=localhost -addext subjectAltName=DNS:localhost,IP:127.0.0.1 -keyout " +
      key.string() + " -out " + cert.string() + " 2>/dev/null";
  ASSERT_EQ(std::system(make_cert.c_str()), 0);
  const std::string pem = morvane::test::read_file(cert);

  httplib::SSLServer server(cert.c_str(), key.c_str());
  server.Get("/data", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Access-Control-Allow-Origin", "*");
    response.set_content("secret", "text/plain");
  });
  std::string other;  // the same server under a host the certificate was not trusted for
  // The page fetches /data on its own origin and on `other`. `other` is assigned before the server
  // starts serving, and the handler reads it by reference.
  server.Get("/page", [&](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string("<script>const report = (what) => (r) => ") + kProbe +
                             "(what + ' ' + r);"
                             "fetch('/data').then(r => r.text()).then(report('same'), "
                             "report('same failed'));"
                             "fetch('" +
                             other +
                             "/data').then(r => r.text()).then("
                             "report('other'), report('other failed'));</script>",
                         "text/html");
  });
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  other = "https://127.0.0.1:" + std::to_string(port);
  std::thread serving([&] { server.listen_after_bind(); });

  run_with_context(
      Context{.identifier = "com.morvane.gtktest",
              .trusted_certificate_pem = pem,
              .trusted_host = "localhost:" + std::to_string(port)},
      [&](AppHandle& handle) {
        ASSERT_TRUE(
            handle.create_window(window("https://localhost:" + std::to_string(port) + "/page")));
        ASSERT_TRUE(wait_for_message("same secret")) << testing::PrintToString(messages_);
        // Both fetches must have reported before the other host's result is checked.
        ASSERT_TRUE(pump_until([&] { return messages_.size() == 2; }));
        // The two fetches race: find the other host's answer.
        const auto& other_result = messages_[0] == "same secret" ? messages_[1] : messages_[0];
        EXPECT_TRUE(other_result.starts_with("other failed")) << other_result;
        handle.exit(0);
      });
  server.stop();
  serving.join();
}

// A drag region's press: the window follows the pointer while the button is held.
TEST_F(GtkShell, StartDraggingMovesTheWindowWithThePointer) {
  // xdotool drives the X pointer; without it the test is skipped.
  if (std::system("command -v xdotool >/dev/null") != 0) GTEST_SKIP() << "xdotool missing";
  pages_["test://host/page"] = html(std::string("<script>") + kProbe + "('ready')</script>");
  run([&](AppHandle& handle) {
    auto description = window("test://host/page");
    auto created = handle.create_window(description);
    ASSERT_TRUE(created);
    Window& main = **created;
    auto recorded = std::make_shared<std::vector<WindowEvent>>();
    main.on_event([recorded](const WindowEvent& event) { recorded->push_back(event); });
    ASSERT_TRUE(wait_for_message("ready"));
    // A known starting position lets the expected end position be computed.
    ASSERT_TRUE(main.set_outer_position({100, 100}));
    ASSERT_TRUE(pump_until([&] {
      return main.outer_position().value() == PhysicalPosition{100, 100};
    }));
    pump_for(0.3);
    const auto before = main.outer_position().value();

    auto xdotool = [](const std::string& args) {
      return std::system(("xdotool " + args).c_str()) == 0;
    };
    // The button is pressed before start_dragging so there is a held button to follow. The pointer
    // moves from 400,400 to 500,460, so the window should end at `before` plus 100, 60.
    ASSERT_TRUE(xdotool("mousemove 400 400 mousedown 1"));
    pump_for(0.2);
    ASSERT_TRUE(main.start_dragging());
    pump_for(0.2);
    ASSERT_TRUE(xdotool("mousemove 450 430"));
    pump_for(0.2);
    ASSERT_TRUE(xdotool("mousemove 500 460 mouseup 1"));
    ASSERT_TRUE(pump_until([&] {
      return main.outer_position().value() == PhysicalPosition{before.x + 100, before.y + 60};
    })) << main.outer_position().value().x
        << "," << main.outer_position().value().y;
    const PhysicalPosition after{before.x + 100, before.y + 60};
    EXPECT_TRUE(pump_until([&] {
      return std::any_of(recorded->begin(), recorded->end(), [&](const WindowEvent& event) {
        return event.kind == WindowEventKind::Moved && event.position == after;
      });
    })) << "the move is reported";

    // Closing reports the request first, then the end; the last window ends the loop.
    recorded->clear();
    // Closing the last window ends the loop after the body returns, so the registry is polled
    // until it is empty.
    ASSERT_TRUE(main.close());
    ASSERT_TRUE(pump_until([&] { return handle.windows().empty(); }));
    std::vector<WindowEventKind> kinds;
    // Focus events may interleave with the close and are left out of the comparison.
    for (const auto& event : *recorded)
      if (event.kind != WindowEventKind::Focused) kinds.push_back(event.kind);
    EXPECT_EQ(kinds, (std::vector<WindowEventKind>{WindowEventKind::CloseRequested,
                                                   WindowEventKind::Destroyed}));
  });
}
