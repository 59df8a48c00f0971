// Start-up, the setup hook and the main window's handlers, through the headless backend.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "app/startup.h"
#include "shell/headless/headless.h"

namespace morvane::app {
namespace {

namespace fs = std::filesystem;
using shell::NavigationDecision;
using shell::headless::HeadlessBackend;

// Each test gets its own temporary root holding config, data, temp and download folders, plus a
// headless backend. Steps queued with then() run inside the application loop once run() starts.
// Fatal start-up messages are collected in errors_.
class StartupTest : public ::testing::Test {
 public:
  void SetUp() override {
    // The process id and the test name keep parallel processes and separate tests out of each
    // other's folders.
    root_ = fs::temp_directory_path() /
            ("morvane-startup-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything left from an earlier run that did not reach TearDown.
    fs::remove_all(root_);
    fs::create_directories(root_ / "downloads");
    backend_->set_config_root(root_ / "config");
    backend_->set_data_root(root_ / "data");
    backend_->set_temp_dir(root_);
    backend_->set_download_dir(root_ / "downloads");
    // Limits how long the headless loop may sit idle. The first test checks that this limit was
    // not reached.
    backend_->set_idle_timeout(std::chrono::seconds(2));
  }
  void TearDown() override { fs::remove_all(root_); }

  // The host is given in mixed case with a port; the expected window URL is the lowercased host
  // with the port kept and /desk appended.
  Startup startup() {
    Startup s{.backend = backend_, .load_icon = {}};
    s.constants.service_host = "Service.Example:8443";
    // Ignores the materialised configuration. The assembly holds only the handle-grabbing plug-in
    // and whatever update_task_ holds when assembly runs, so a test may still set update_task_
    // after calling startup().
    s.assemble = [this](const config::Materialised&) -> Result<Assembly> {
      Assembly assembly;
      assembly.plugins.push_back(handle_grabber());
      assembly.update_task = update_task_;
      return assembly;
    };
    return s;
  }
  int run(Startup s) { return run_application(std::move(s), errors_); }

  // A plug-in that keeps the application handle for the test's steps.
  shell::Plugin handle_grabber() {
    shell::Plugin p;
    p.name = "test-handle";
    p.init = [this](shell::AppHandle& handle) -> Result<void> {
      // Keeps a copy of the handle so later steps can inspect the application's windows.
      handle_.emplace(handle);
      return {};
    };
    return p;
  }

  shell::headless::HeadlessWindow& main_window() {
    // Throws instead of returning a null reference when no window has the label "main".
    auto* window = backend_->window("main");
    if (!window) throw std::runtime_error("no main window");
    return *window;
  }
  void close_main_window() {
    // Queued as the last step, so the loop ends only after the earlier checks have run. The result
    // of close() is discarded.
    backend_->then([this] { (void)main_window().close(); });
  }
  void write_placement_file(const std::string& content) {
    fs::create_directories(root_ / "config/com.morvane.desktop");
    // Writes the placement file at config root / identifier / .window-state.json.
    std::ofstream(root_ / "config/com.morvane.desktop/.window-state.json") << content;
  }

  fs::path root_;
  // Some tests replace this pointer before calling startup() or run(), and startup() reads it at
  // the time it is called.
  std::shared_ptr<HeadlessBackend> backend_ = std::make_shared<HeadlessBackend>();
  std::optional<shell::AppHandle> handle_;
  UpdateTask update_task_;  // none unless a test sets one
  std::ostringstream errors_;
};

TEST_F(StartupTest, OpensTheMainWindowOnTheDeskPageAndEndsWithZeroWhenItCloses) {
  bool checked = false;
  backend_->then([&] {
    auto& window = main_window();
    const auto& d = window.description();
    EXPECT_EQ(d.label, "main");
    EXPECT_EQ(d.url, "https://service.example:8443/desk");
    EXPECT_EQ(window.title(), "Morvane");
    EXPECT_EQ(d.inner_size.width, 1440);
    EXPECT_EQ(d.inner_size.height, 900);
    ASSERT_TRUE(d.min_inner_size);
    EXPECT_EQ(d.min_inner_size->width, 960);
    EXPECT_EQ(d.min_inner_size->height, 600);
    EXPECT_TRUE(d.visible);
    EXPECT_TRUE(d.focused);
    // There is no placement file under the fresh root, so the window starts maximised.
    EXPECT_EQ(window.is_maximized(), true);  // first run: no placement file
    // The web view's data folder is the data root joined with the identifier, and start-up creates
    // it.
    EXPECT_EQ(d.data_directory, (root_ / "data/com.morvane.desktop").string());
    EXPECT_TRUE(fs::is_directory(root_ / "data/com.morvane.desktop"));
    checked = true;
  });
  backend_->then([&] {
    // The first load went through the navigation handler and stayed in.
    const auto& navigations = main_window().page().navigations();
    ASSERT_FALSE(navigations.empty());
    EXPECT_EQ(navigations.front().url, "https://service.example:8443/desk");
    // Nothing is handed to the system opener on the first load.
    EXPECT_EQ(navigations.front().decision, NavigationDecision::Allow);
    EXPECT_TRUE(backend_->opened().empty());
  });
  close_main_window();
  EXPECT_EQ(run(startup()), 0);
  EXPECT_TRUE(checked);
  EXPECT_FALSE(backend_->timed_out());
  EXPECT_EQ(errors_.str(), "");
}

// Only a missing file causes maximising. An empty file, invalid JSON or a folder at that path all
// leave the window unmaximised.
TEST_F(StartupTest, MaximizedExactlyWhenThePlacementFileDoesNotExist) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool maximized;
  };
  const std::vector<Case> cases{
      {"missing", [] {}, true},
      {"empty", [this] { write_placement_file(""); }, false},
      {"not JSON", [this] { write_placement_file("{not json"); }, false},
      {"a folder",
       [this] { fs::create_directories(root_ / "config/com.morvane.desktop/.window-state.json"); },
       false},
  };
  for (const auto& c : cases) {
    // Each case needs a new backend and a fresh root, because queued steps and folder state belong
    // to a single run.
    backend_ = std::make_shared<HeadlessBackend>();
    SetUp();
    c.prepare();
    std::optional<bool> maximized;
    // Read inside a step, because the window no longer exists once run() returns.
    backend_->then([&] { maximized = *main_window().is_maximized(); });
    close_main_window();
    EXPECT_EQ(run(startup()), 0) << c.name;
    EXPECT_EQ(maximized, c.maximized) << c.name;
  }
}

TEST_F(StartupTest, LinkPolicyKeepsServicePagesAndHandsOutTheRest) {
  backend_->then([&] {
    auto& page = main_window().page();
    // Host case, port and http versus https are all ignored by the policy, so the service on port
    // 80 over http stays in the window.
    EXPECT_EQ(page.request_navigation("https://SERVICE.example/other?q=1"),
              NavigationDecision::Allow);
    EXPECT_EQ(page.request_navigation("http://service.example:80/plain"),
              NavigationDecision::Allow);
    EXPECT_EQ(page.request_navigation("data:text/plain,hi"), NavigationDecision::Allow);
    EXPECT_TRUE(backend_->opened().empty());

    // Each cancelled URL is handed to the opener in order. "not a url" is cancelled but never
    // opened, so it does not appear in the list below.
    EXPECT_EQ(page.request_navigation("https://example.org/x"), NavigationDecision::Cancel);
    EXPECT_EQ(page.request_navigation("https://sub.service.example:8443/"),
              NavigationDecision::Cancel);
    EXPECT_EQ(page.request_navigation("mailto:someone@example.org"), NavigationDecision::Cancel);
    EXPECT_EQ(page.request_navigation("tel:+15555550100"), NavigationDecision::Cancel);
    EXPECT_EQ(page.request_navigation("not a url"), NavigationDecision::Cancel);
    EXPECT_EQ(backend_->opened(), (std::vector<std::string>{
                                      "https://example.org/x", "https://sub.service.example:8443/",
                                      "mailto:someone@example.org", "tel:+15555550100"}));

    // A handler that cannot open the URL changes nothing for the page.
    backend_->fail_open("no default handler");
    // A failing opener leaves the decision as Cancel. fail_open(std::nullopt) then restores normal
    // opening for the later steps.
    EXPECT_EQ(page.request_navigation("https://example.net/"), NavigationDecision::Cancel);
    backend_->fail_open(std::nullopt);
  });
  backend_->then([&] {
    auto& page = main_window().page();
    page.request_new_window("https://example.org/popup");
    page.request_new_window("https://service.example:8443/desk?opened=1");
    page.request_new_window("about:blank");  // window.open() without a URL leaves the page
    // New-window requests take effect only when the loop runs. The foreign URL is opened outside
    // the app, the service URL loads in the main window, and about:blank is neither opened nor
    // loaded.
    backend_->run_until_idle();
    EXPECT_EQ(backend_->opened().back(), "https://example.org/popup");
    EXPECT_EQ(page.url(), "https://service.example:8443/desk?opened=1");
    EXPECT_EQ(handle_->windows().size(), 1u);  // never a second window
  });
  backend_->then([&] {
    // Downloads are saved in the backend's download folder, and their saved path is returned.
    auto saved = main_window().page().start_download("https://service.example:8443/download/a.txt",
                                                     "a.txt", shell::Bytes{'h', 'i'});
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->parent_path(), root_ / "downloads");
    EXPECT_TRUE(fs::exists(*saved));
  });
  close_main_window();
  EXPECT_EQ(run(startup()), 0);
}

TEST_F(StartupTest, UpdateThreadStartsBeforeTheWindowWithItsOwnHandle) {
  std::promise<std::string> task_ran;
  bool window_existed_at_spawn = true;
  // Reports the identifier from the handle the task was given; set_value allows only a single run.
  update_task_ = [&](shell::AppHandle handle) { task_ran.set_value(handle.context().identifier); };
  Startup s = startup();
  // Records whether the main window already existed, then starts the real detached thread.
  s.spawn_thread = [&](std::function<void()> work) {
    window_existed_at_spawn = backend_->window("main") != nullptr;
    return spawn_detached_thread(std::move(work));
  };
  close_main_window();
  EXPECT_EQ(run(std::move(s)), 0);
  EXPECT_FALSE(window_existed_at_spawn);
  auto identifier = task_ran.get_future();
  // The thread is detached and may finish after run() returns, so the test waits for up to five
  // seconds.
  ASSERT_EQ(identifier.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(identifier.get(), "com.morvane.desktop");
}

TEST_F(StartupTest, MaterialisesOnAThreadWithAn8MiBStack) {
  std::size_t stack = 0;
  std::thread::id materialiser;
  Startup s = startup();
  // load_icon runs on the materialising thread, so its own thread attributes show that thread's
  // stack size (8 MiB = 8388608 bytes).
  s.load_icon = [&]() -> Result<config::RgbaImage> {
    pthread_attr_t attr;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstacksize(&attr, &stack);
    pthread_attr_destroy(&attr);
    materialiser = std::this_thread::get_id();
    // A 1x1 opaque black image.
    return config::RgbaImage{{0, 0, 0, 255}, 1, 1};
  };
  close_main_window();
  EXPECT_EQ(run(std::move(s)), 0);
  EXPECT_EQ(stack, 8u * 1024 * 1024);
  EXPECT_NE(materialiser, std::this_thread::get_id());
}

// Fatal start-up failures: one line on the error stream, status 101, no window left.
struct Failure {
  const char* name;
  // Changes the fixture, backend or Startup before the run to cause one failure. Some cases
  // replace the fixture's backend instead.
  std::function<void(StartupTest&, HeadlessBackend&, Startup&)> inject;
  std::string message_start;
  // The empty default is found in every message, so cases without a part check only the prefix.
  const char* message_part = "";
};

class StartupFailure : public StartupTest, public ::testing::WithParamInterface<Failure> {};

TEST_P(StartupFailure, EndsWithItsFatalMessage) {
  const Failure& f = GetParam();
  Startup s = startup();
  f.inject(*this, *backend_, s);
  bool window_seen = false;
  // Stays false if this step never runs or runs with no main window.
  backend_->then([&] { window_seen = backend_->window("main") != nullptr; });
  close_main_window();

  EXPECT_EQ(run(std::move(s)), 101);
  const std::string errors = errors_.str();
  EXPECT_TRUE(errors.starts_with(f.message_start)) << errors;
  EXPECT_NE(errors.find(f.message_part), std::string::npos) << errors;
  // Exactly one newline means the error stream holds a single line.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
  EXPECT_FALSE(window_seen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupFailure,
    ::testing::Values(
        Failure{"ConfigThreadCannotStart",
                [](auto&, auto&, Startup& s) { s.config_thread_stack = std::size_t{1} << 62; },
                "unable to create thread with 8MiB stack\n"},
        Failure{"ConfigDoesNotParse",
                [](auto&, auto&, Startup& s) { s.constants.service_host = "bad host"; },
                "materialising the embedded configuration failed: ", "front-end URL"},
        Failure{"PlatformCannotStart",
                [](auto&, HeadlessBackend& b, auto&) { b.fail_prepare("no display"); },
                "Morvane failed to start: ", "no display"},
        Failure{"AssemblyFails",
                [](auto&, auto&, Startup& s) {
                  // An assembly error is reported as a failure to materialise the configuration.
                  s.assemble = [](const config::Materialised&) -> Result<Assembly> {
                    return fail("no page authority");
                  };
                },
                "materialising the embedded configuration failed: ", "no page authority"},
        Failure{"PluginInitFails",
                [](auto&, auto&, Startup& s) {
                  s.assemble = [](const config::Materialised&) -> Result<Assembly> {
                    shell::Plugin p;
                    p.name = "window-state";
                    // A plug-in whose init fails stops start-up with this one reason.
                    p.init = [](shell::AppHandle&) -> Result<void> { return fail("disk on fire"); };
                    Assembly assembly;
                    assembly.plugins.push_back(p);
                    return assembly;
                  };
                },
                "Morvane failed to start: ", "disk on fire"},
        Failure{"BridgeCannotBeInstalled",
                [](auto&, auto&, Startup& s) {
                  s.assemble = [](const config::Materialised&) -> Result<Assembly> {
                    Assembly assembly;
                    // The bridge installer receives the builder; failing here aborts start-up.
                    assembly.install_bridge = [](shell::Builder&) -> Result<void> {
                      return fail("unsupported bridge pattern");
                    };
                    return assembly;
                  };
                },
                "Morvane failed to start: ", "unsupported bridge pattern"},
        Failure{"WindowCannotBeCreated",
                [](auto&, HeadlessBackend& b, auto&) { b.fail_window_creation("no web view"); },
                "Failed to setup app: error encountered during setup hook: ", "no web view"},
        Failure{"ConfigDirectoryUnresolvable",
                [](StartupTest& fixture, auto&, Startup& s) {
                  // A platform that cannot tell where the user's configuration lives.
                  fixture.backend_ = std::make_shared<HeadlessBackend>();
                  // This backend has a data root but no config root.
                  fixture.backend_->set_data_root(fixture.root_ / "data");
                  fixture.backend_->set_idle_timeout(std::chrono::seconds(2));
                  // s still points at the old backend, so it must be switched to the new one.
                  s.backend = fixture.backend_;
                },
                "Failed to setup app: error encountered during setup hook: "},
        Failure{"UpdateThreadCannotStart",
                [](StartupTest& fixture, auto&, Startup& s) {
                  // A non-empty update task makes start-up call spawn_thread, whose failure
                  // becomes the one-line "failed to spawn thread".
                  fixture.update_task_ = [](shell::AppHandle) {};
                  s.spawn_thread = [](auto) -> Result<void> { return fail("EAGAIN"); };
                },
                "failed to spawn thread\n"}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(StartupTest, WithoutADataFolderTheWebViewKeepsItsOwn) {
  backend_ = std::make_shared<HeadlessBackend>();
  backend_->set_config_root(root_ / "config");
  backend_->set_idle_timeout(std::chrono::seconds(2));
  // The outer optional shows that the step ran; the inner one is the data folder, which stays
  // empty when no data root is set.
  std::optional<std::optional<std::string>> data_directory;
  backend_->then([&] { data_directory = main_window().description().data_directory; });
  close_main_window();
  EXPECT_EQ(run(startup()), 0);
  ASSERT_TRUE(data_directory);
  EXPECT_FALSE(*data_directory);
}

TEST_F(StartupTest, TheApplicationsOwnAssemblyStartsItsPluginsInOrder) {
  bool update_thread_asked = false;
  Startup s = startup();
  s.assemble = application_assembly;
  // The real update task would reach for the network: only note that it is started.
  s.spawn_thread = [&](auto) -> Result<void> {
    update_thread_asked = true;
    return {};
  };
  bool window_seen = false;
  backend_->then([&] { window_seen = backend_->window("main") != nullptr; });
  close_main_window();
  EXPECT_EQ(run(std::move(s)), 0) << errors_.str();
  EXPECT_TRUE(window_seen);
  EXPECT_TRUE(update_thread_asked);

  // The bridge's own families come first; then the application's four, in their order.
  std::vector<std::string> app_plugins;
  // Keeps only the application's four plug-in names from the start order, skipping the bridge's
  // own families, and then checks their order.
  for (const auto& name : backend_->plugins_started()) {
    if (name == "opener" || name == "dialog" || name == "updater" || name == "window-state") {
      app_plugins.push_back(name);
    }
  }
  EXPECT_EQ(app_plugins, (std::vector<std::string>{"opener", "dialog", "updater", "window-state"}));
  // The window-state plug-in wrote the placement file at exit.
  EXPECT_TRUE(fs::exists(root_ / "config/com.morvane.desktop/.window-state.json"));
}

}  // namespace
}  // namespace morvane::app
