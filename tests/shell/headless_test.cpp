// The headless backend's windows and pages behave as the window logic expects of a platform.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <unistd.h>

#include "shell/app.h"
#include "shell/headless/headless.h"

#include "read_file.h"

using namespace morvane;
using namespace morvane::shell;
using headless::HeadlessBackend;
using headless::HeadlessWindow;

namespace {

// Keeps every event a window reports, in arrival order, so a test can compare the exact sequence
// of kinds and then inspect each event's fields. The handler captures this, so the recorder must
// stay alive while the window can still call it.
struct Recorded {
  std::vector<WindowEvent> events;
  void attach(Window& window) {
    window.on_event([this](const WindowEvent& event) { events.push_back(event); });
  }
  std::vector<WindowEventKind> kinds() const {
    std::vector<WindowEventKind> result;
    for (const auto& event : events) result.push_back(event.kind);
    return result;
  }
};

// Builds an app, runs `body` as its only step on the main thread, then exits.
void run_with(std::shared_ptr<HeadlessBackend> backend, Builder builder,
              std::function<void(AppHandle&)> body) {
  // ASSERT_TRUE here returns only from run_with, not from the calling test, so a failed build just
  // skips the body.
  auto app = builder.build(Context{.identifier = "com.example.test"});
  ASSERT_TRUE(app) << app.error().message;
  auto handle = app->handle();
  // Capturing by reference is fine because run() below drives this step before run_with returns.
  // exit(0) is what lets run() return at all.
  backend->then([&] {
    body(handle);
    handle.exit(0);
  });
  ASSERT_TRUE(app->run());
  ASSERT_FALSE(backend->timed_out());
}

// Sizes here are logical. Each test turns them into physical pixels through the scale of the
// monitor the window lands on.
WindowDescription main_window() {
  WindowDescription description;
  description.label = "main";
  description.title = "Morvane";
  description.url = "https://service.test/desk";
  description.inner_size = {1440, 900};
  description.min_inner_size = LogicalSize{960, 600};
  return description;
}

}  // namespace

TEST(HeadlessWindow, GeometryIsPhysicalAndMaximizeMovesToTheMonitorCorner) {
  auto backend = std::make_shared<HeadlessBackend>();
  // The initial position (200,150) lies inside "right", which spans x 0..3000, so the window
  // starts at scale 1.5.
  backend->set_monitors({Monitor{"left", {-1280, 0}, {1280, 1024}, 1.0},
                         Monitor{"right", {0, 0}, {3000, 2000}, 1.5}});
  backend->set_initial_position(PhysicalPosition{200, 150});
  backend->set_frame({.left = 1, .top = 30, .right = 1, .bottom = 1});
  run_with(backend, Builder(backend), [&](AppHandle& handle) {
    auto created = handle.create_window(main_window());
    ASSERT_TRUE(created);
    Window& window = **created;
    // 1440x900 logical at scale 1.5 gives 2160x1350. The outer size then adds the frame: 2160+1+1
    // = 2162 and 1350+30+1 = 1381.
    EXPECT_EQ(window.inner_size().value(), (PhysicalSize{2160, 1350})) << "logical x 1.5";
    EXPECT_EQ(window.outer_size().value(), (PhysicalSize{2162, 1381}));
    EXPECT_EQ(window.scale_factor().value(), 1.5);
    EXPECT_EQ(window.current_monitor().value()->name, "right");

    Recorded recorded;
    recorded.attach(window);
    ASSERT_TRUE(window.maximize());
    ASSERT_EQ(recorded.kinds(),
              (std::vector<WindowEventKind>{WindowEventKind::Moved, WindowEventKind::Resized}));
    // Maximizing moves the frame to the monitor's origin and fills it. The inner size drops the
    // frame: 3000-2 = 2998 and 2000-31 = 1969.
    EXPECT_EQ(recorded.events[0].position, (PhysicalPosition{0, 0}));
    EXPECT_EQ(recorded.events[1].size, (PhysicalSize{2998, 1969}));
    EXPECT_TRUE(window.is_maximized().value());

    // 1000x700 physical is below the 960x600 logical minimum, which is 1440x900 at scale 1.5, so
    // the restore below comes back at the minimum.
    ASSERT_TRUE(window.set_inner_size({1000, 700}));  // remembered for the restore
    ASSERT_TRUE(window.toggle_maximize());
    EXPECT_EQ(window.outer_position().value(), (PhysicalPosition{200, 150}));
    EXPECT_EQ(window.inner_size().value(), (PhysicalSize{1440, 900})) << "kept at the minimum";

    recorded.events.clear();
    auto* fake = backend->window("main");
    // This simulates the platform moving the window rather than calling through Window. The offset
    // is relative to the monitor's origin (-1280,0), which gives (-1270,20). Crossing to a 1.0
    // monitor also reports a scale change after the move.
    fake->move_to_monitor(0, {10, 20});
    EXPECT_EQ(recorded.kinds(), (std::vector<WindowEventKind>{
                                    WindowEventKind::Moved, WindowEventKind::ScaleFactorChanged}));
    EXPECT_EQ(window.scale_factor().value(), 1.0);
    EXPECT_EQ(window.outer_position().value(), (PhysicalPosition{-1270, 20}));

    recorded.events.clear();
    // Like move_to_monitor, this acts on the fake as if the user did it.
    fake->minimize();
    EXPECT_TRUE(window.is_minimized().value());
    EXPECT_TRUE(recorded.events.empty()) << "minimizing reports nothing, as with GTK";
    ASSERT_TRUE(window.set_fullscreen(true));
    // Fullscreen has no frame, so the inner size equals the left monitor's full 1280x1024. Leaving
    // fullscreen puts the window back at the position it had before.
    EXPECT_EQ(window.inner_size().value(), (PhysicalSize{1280, 1024}));
    ASSERT_TRUE(window.set_fullscreen(false));
    EXPECT_EQ(window.outer_position().value(), (PhysicalPosition{-1270, 20}));
  });
}

TEST(HeadlessWindow, CreatedMaximizedAndClosedWindowAnswersWithErrors) {
  auto backend = std::make_shared<HeadlessBackend>();
  run_with(backend, Builder(backend), [&](AppHandle& handle) {
    auto description = main_window();
    description.maximized = true;
    auto created = handle.create_window(description);
    ASSERT_TRUE(created);
    Window& window = **created;
    EXPECT_TRUE(window.is_maximized().value());
    // No monitors are configured in this test, so the maximized size comes from the backend's
    // defaults.
    EXPECT_EQ(window.inner_size().value(), (PhysicalSize{1920, 1080}));
    EXPECT_EQ(window.title().value(), "Morvane");
    EXPECT_TRUE(window.is_visible().value());

    auto* fake = backend->window("main");
    ASSERT_TRUE(window.unmaximize());
    // A user-driven shrink to 10x10 is clamped to the logical minimum, which at this scale is
    // 960x600 physical.
    fake->user_resize({10, 10});
    EXPECT_EQ(window.inner_size().value(), (PhysicalSize{960, 600})) << "the minimum size holds";

    ASSERT_TRUE(window.close());
    // The Window object is still reachable after close, but every query now returns an error
    // instead of a value.
    EXPECT_FALSE(window.inner_size()) << "still reachable inside this turn, but gone";
    EXPECT_FALSE(window.webview().navigate("https://x.test/"));
  });
}

TEST(HeadlessPage, ScriptsNavigationsAndRequests) {
  auto backend = std::make_shared<HeadlessBackend>();
  std::vector<std::string> messages;
  Builder builder(backend);
  // Page scripts are collected in order: builder strings, then builder generators, then plugin
  // page scripts, then the window's own. The "quiet" plugin has no page_script and adds nothing.
  builder.initialization_script("first")
      .initialization_script([](const Label& window, const Label& webview) {
        // Called once per page with the window label and the webview label. Both are "main" below.
        return "labels " + window + "/" + webview;
      })
      .plugin(Plugin{.name = "p", .page_script = "plugin p"})
      .plugin(Plugin{.name = "quiet"})
      .script_message_handler("ipc",
                              [&](const ScriptMessage& message) {
                                messages.push_back(message.text + " from " + message.source_url +
                                                   " in " + message.window);
                              })
      .uri_scheme("ipc", [](SchemeRequest request, std::function<void(SchemeResponse)> respond) {
        // Returning without ever calling respond leaves the request pending for good.
        if (request.uri == "ipc://localhost/drop") return;  // never answered
        // Answered from another thread, twice: only the first counts.
        std::thread([request, respond] {
          SchemeResponse response;
          response.headers["content-type"] = "application/octet-stream";
          response.body = request.body;
          // Appends the webview label's length. "main" is 4, which is why the echoed body ends in
          // 4.
          response.body.push_back(static_cast<std::uint8_t>(request.webview.size()));
          respond(response);
          // This second answer is ignored. The test sees status 200 with the first body.
          respond(SchemeResponse{.status = 500});
        }).detach();
      });

  run_with(backend, builder, [&](AppHandle& handle) {
    std::vector<std::string> decided, new_windows;
    auto description = main_window();
    description.initialization_scripts = {"own"};
    description.on_navigation = [&](const std::string& url) {
      decided.push_back(url);
      // Any URL without "service.test" is cancelled, which is what keeps the page on the desk URL
      // further down.
      return url.find("service.test") != std::string::npos ? NavigationDecision::Allow
                                                           : NavigationDecision::Cancel;
    };
    description.on_new_window = [&](const std::string& url) { new_windows.push_back(url); };
    ASSERT_TRUE(handle.create_window(description));
    auto& page = backend->window("main")->page();
    EXPECT_EQ(page.document_start_scripts(),
              (std::vector<std::string>{"first", "labels main/main", "plugin p", "own"}));

    // Creating the window only queues the first load. run_until_idle drains it, and that is when
    // on_navigation first runs.
    EXPECT_TRUE(decided.empty()) << "the first load is decided on a later turn";
    backend->run_until_idle();
    EXPECT_EQ(decided, std::vector<std::string>{"https://service.test/desk"});
    EXPECT_EQ(page.url(), "https://service.test/desk");

    EXPECT_EQ(page.request_navigation("https://other.test/"), NavigationDecision::Cancel);
    EXPECT_EQ(page.url(), "https://service.test/desk");
    page.request_new_window("https://other.test/popup");
    EXPECT_EQ(new_windows, std::vector<std::string>{"https://other.test/popup"});

    ASSERT_TRUE(page.evaluate_script("reply(1)"));
    // After this, evaluations fail and are not recorded, so only "reply(1)" stays in the list.
    page.fail_evaluation("page gone");
    EXPECT_FALSE(page.evaluate_script("reply(2)"));
    EXPECT_EQ(page.evaluated_scripts(), std::vector<std::string>{"reply(1)"});

    page.post_message("ipc", "hello");
    // The message arrives with the page's current URL and the label of its window.
    EXPECT_EQ(messages, std::vector<std::string>{"hello from https://service.test/desk in main"});

    auto reply = page.scheme_request(
        SchemeRequest{.method = "POST", .uri = "ipc://localhost/cmd", .body = {0, 255}});
    // The answer comes from another thread, so the test waits on the backend before reading the
    // result.
    ASSERT_TRUE(backend->wait_for(reply));
    auto response = reply.get();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, (Bytes{0, 255, 4}));

    auto dropped =
        page.scheme_request(SchemeRequest{.method = "POST", .uri = "ipc://localhost/drop"});
    // wait_for still succeeds for the dropped request, but get() holds no response.
    ASSERT_TRUE(backend->wait_for(dropped));
    EXPECT_FALSE(dropped.get()) << "a dropped responder leaves the request unanswered";
    // No handler is registered for "asset", so the request gets no response.
    auto unknown = page.scheme_request(SchemeRequest{.method = "GET", .uri = "asset://localhost/"});
    EXPECT_FALSE(unknown.get());
  });
}

TEST(HeadlessPage, DownloadGoesToAFreeNameWithoutAsking) {
  // The process id keeps concurrent runs from sharing or deleting each other's folder.
  auto folder = std::filesystem::temp_directory_path() /
                ("morvane-headless-downloads-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  // The existing report.pdf forces the download onto the next free name.
  std::ofstream(folder / "report.pdf") << "old";

  auto backend = std::make_shared<HeadlessBackend>();
  backend->set_download_dir(folder);
  run_with(backend, Builder(backend), [&](AppHandle& handle) {
    std::vector<std::string> finished;
    auto description = main_window();
    // Returning true accepts every download without a prompt.
    description.on_download = [](const std::string&, const std::string&) { return true; };
    description.on_download_finished = [&](const std::string& url, bool ok) {
      finished.push_back(url + (ok ? " ok" : " failed"));
    };
    ASSERT_TRUE(handle.create_window(description));
    auto& page = backend->window("main")->page();
    auto saved =
        page.start_download("https://service.test/files/report.pdf", "", Bytes{'n', 'e', 'w'});
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, folder / "report (1).pdf");
    EXPECT_EQ(morvane::test::read_file(*saved), "new");
    EXPECT_EQ(finished, std::vector<std::string>{"https://service.test/files/report.pdf ok"});
  });
  std::filesystem::remove_all(folder);
}
