// The plug-in inside a running application over the headless backend: each "session" is one
// start of the program, with a main window made the way the application makes it.
#include "window_state/window_state.h"

#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include <unistd.h>
#include "record_printer.h"

#include "shell/headless/headless.h"

namespace morvane::window_state {
namespace {

using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalSize;
using shell::headless::HeadlessBackend;
using shell::headless::HeadlessWindow;

// The default monitor list holds only this monitor, so a maximized window in these tests fills
// 1920x1080 at (0, 0).
const Monitor kPrimary{"primary", {0, 0}, {1920, 1080}, 1.0};
// Lies left of the primary monitor, covering x from -1280 up to 0, so a record at x -1100 is on
// screen only while this monitor is listed.
const Monitor kLeft{"left", {-1280, 0}, {1280, 1024}, 1.0};

// What a test compares: the outer position, the inner size in physical pixels, and whether the
// window is maximized. The defaulted equality compares all three.
struct Placement {
  PhysicalPosition position;
  PhysicalSize inner;
  bool maximized = false;
  friend bool operator==(const Placement&, const Placement&) = default;
};
std::ostream& operator<<(std::ostream& out, const Placement& p) {
  return out << "(" << p.position.x << ", " << p.position.y << ") " << p.inner.width << "x"
             << p.inner.height << (p.maximized ? " maximized" : "");
}
// Reads the window's live state at the moment of the call, so a Placement taken before and after
// an action shows what that action changed.
Placement placement_of(const HeadlessWindow& window) {
  return {window.outer_position().value(), window.inner_size().value(),
          window.is_maximized().value()};
}

// Holds references into one run of run_session, so it is valid only inside the `act` callback.
struct Session {
  HeadlessBackend& backend;
  shell::AppHandle& app;
  HeadlessWindow& window;
  WindowState& state;
  Placement at_ready;  // where the window was once the plug-in had placed it
};

// Each test gets its own directory. Tests change monitors_ or config_root_ between run_session
// calls to make the next start see a different machine.
class WindowStateSessions : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep concurrent runs and different tests from sharing a
    // placement file.
    root_ = std::filesystem::path(::testing::TempDir()) /
            ("window-state-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears leftovers from an earlier run that had the same process id.
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_);
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  // The config root followed by the Context identifier set in run_session. The plug-in's file is
  // expected here, because the backend's config root is root_ unless config_root_ overrides it.
  std::filesystem::path file() const { return root_ / "com.example.test" / ".window-state.json"; }
  // Returns the raw bytes, or an empty string when the file cannot be opened.
  std::string file_text() const {
    std::ifstream in(file(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // The identifier directory does not exist until something is saved, so it is created first.
  void write_file(const std::string& text) const {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file(), std::ios::binary) << text;
  }
  void write_records(const Placements& placements) const {
    write_file(serialize_placements(placements).value());
  }
  // value() turns a missing or unparsable file into a test failure instead of an empty map.
  Placements saved() const { return read_placement_file(file()).value(); }

  // One start of the program: build (the plug-in loads the file), create the main window
  // (maximized exactly when the file is missing), run `act`, close the window unless `act`
  // did, exit (the plug-in saves). Returns the exit code.
  int run_session(const std::function<void(Session&)>& act) {
    // A new backend and WindowState for each session, so only the file on disk carries state from
    // one start to the next.
    auto backend = std::make_shared<HeadlessBackend>();
    backend->set_monitors(monitors_);
    backend->set_config_root(config_root_.value_or(root_));
    // Shared between the plug-in and the Session, so a test can inspect the plug-in's cache while
    // the app runs.
    auto state = std::make_shared<WindowState>(WindowStateOptions{});
    auto app = shell::Builder(backend)
                   .plugin(make_window_state_plugin(state))
                   .setup([this](shell::App& running) -> Result<void> {
                     shell::WindowDescription main;
                     main.label = "main";
                     main.title = "Morvane";
                     main.inner_size = {1440, 900};
                     main.min_inner_size = shell::LogicalSize{960, 600};
                     std::error_code error;
                     // Uses the error_code overload, so a failed check counts as a missing file
                     // instead of throwing.
                     main.maximized = !std::filesystem::exists(file(), error);
                     auto window = running.handle().create_window(main);
                     if (!window) return std::unexpected(window.error());
                     return {};
                   })
                   .build(shell::Context{.identifier = "com.example.test"});
    EXPECT_TRUE(app) << app.error().message;
    if (!app) return -1;
    auto handle = app->handle();
    // The callback runs inside app->run(). An ASSERT failing in it returns only from this lambda.
    backend->then([&] {
      HeadlessWindow* window = backend->window("main");
      ASSERT_NE(window, nullptr);
      // at_ready is taken before `act` runs, so it shows where the plug-in placed the window
      // during start-up.
      Session session{*backend, handle, *window, *state, placement_of(*window)};
      act(session);
      // The window is looked up again because `act` may have closed it, and closing it a second
      // time would act on a window that is gone.
      if (backend->window("main") != nullptr) {
        ASSERT_TRUE(window->close());
      }
    });
    auto code = app->run();
    EXPECT_FALSE(backend->timed_out());
    EXPECT_TRUE(code) << code.error().message;
    // -1 stands for a failed build or a failed run.
    return code.value_or(-1);
  }

  std::filesystem::path root_;
  std::optional<std::filesystem::path> config_root_;
  std::vector<Monitor> monitors_{kPrimary};
};

// The expected record shows the move kept separately: x and y become 300, 200, while prev keeps
// (100, 100), where the system first placed the window.
TEST_F(WindowStateSessions, MoveResizeCloseAndStartAgainInTheSamePlace) {
  write_file("{}");  // not a first run: the window opens normally
  run_session([](Session& s) {
    EXPECT_EQ(s.at_ready, (Placement{{100, 100}, {1440, 900}}));  // the system's choice
    s.window.user_move({300, 200});
    s.window.user_resize({1200, 800});
  });
  // Compared byte for byte, so the saved file must be exactly what serialize_placements produces
  // for that record.
  EXPECT_EQ(file_text(), serialize_placements(
                             {{"main", {1200, 800, 300, 200, 100, 100, false, true, true, false}}})
                             .value());
  run_session([](Session& s) { EXPECT_EQ(s.at_ready, (Placement{{300, 200}, {1200, 800}})); });
}

// The saved record keeps the normal 1200x800, sets x and y to 0, 0, and moves the normal position
// 300, 200 into prev.
TEST_F(WindowStateSessions, AWindowClosedMaximizedReopensMaximizedAndUnmaximizesToWhereItWas) {
  write_records({{"main", {1200, 800, 300, 200, 100, 100, false, true, true, false}}});
  run_session([](Session& s) {
    ASSERT_TRUE(s.window.maximize());
    s.window.user_resize({1920, 1080});  // maximized sizes are not normal sizes
  });
  const PlacementRecord closed_maximized{1200, 800, 0, 0, 300, 200, true, true, true, false};
  EXPECT_EQ(saved().at("main"), closed_maximized);

  run_session([&](Session& s) {
    EXPECT_EQ(s.at_ready, (Placement{{0, 0}, {1920, 1080}, true}));
    // Maximizing during the restore moves and resizes the window, and the cache must not take
    // those changes as the user's.
    EXPECT_EQ(s.state.cache().record("main"), closed_maximized) << "the restore's own moves";
    ASSERT_TRUE(s.window.unmaximize());
    // Unmaximizing uses the saved prev position, 300, 200, and the normal size, 1200x800.
    EXPECT_EQ(placement_of(s.window), (Placement{{300, 200}, {1200, 800}}));
  });
}

// With no file the window starts maximized on the 1920x1080 monitor. The saved record has that
// size, with x, y, prev_x and prev_y all 0, so unmaximizing in the next start stays at (0, 0).
TEST_F(WindowStateSessions, AFirstRunOpensMaximizedAndRemembersThat) {
  run_session([](Session& s) { EXPECT_TRUE(s.at_ready.maximized); });
  EXPECT_EQ(saved().at("main"), (PlacementRecord{1920, 1080, 0, 0, 0, 0, true, true, true, false}));

  run_session([](Session& s) {
    EXPECT_EQ(s.at_ready, (Placement{{0, 0}, {1920, 1080}, true}));
    ASSERT_TRUE(s.window.unmaximize());
    EXPECT_EQ(s.window.outer_position().value(), (PhysicalPosition{0, 0}));
  });
}

// With only kPrimary, x -1100 is off every monitor, so the system's (100, 100) is kept while the
// size and the undecorated flag still apply. Once kLeft is added, the same position is restored.
TEST_F(WindowStateSessions, ARecordOnAMonitorThatIsGoneKeepsTheSystemPosition) {
  write_records({{"main", {1000, 700, -1100, 100, -1100, 100, false, true, false, false}}});
  run_session([](Session& s) {
    EXPECT_EQ(s.at_ready, (Placement{{100, 100}, {1000, 700}}));
    EXPECT_FALSE(s.window.is_decorated().value()) << "the rest is still restored";
  });

  monitors_ = {kPrimary, kLeft};
  write_records({{"main", {1000, 700, -1100, 100, -1100, 100, false, true, true, false}}});
  run_session([](Session& s) { EXPECT_EQ(s.at_ready, (Placement{{-1100, 100}, {1000, 700}})); });
}

// The maximized flag is applied even though the monitor is missing, so the window maximizes on the
// primary monitor. The prev position -1100, 100 is also off screen, so unmaximizing lands at the
// system's (100, 100) with 1000x700.
TEST_F(WindowStateSessions, AMaximizedRecordOnAMissingMonitorStillMaximizes) {
  write_records({{"main", {1000, 700, -1280, 0, -1100, 100, true, true, true, false}}});
  run_session([](Session& s) {
    EXPECT_EQ(s.at_ready, (Placement{{0, 0}, {1920, 1080}, true}));
    ASSERT_TRUE(s.window.unmaximize());
    EXPECT_EQ(placement_of(s.window), (Placement{{100, 100}, {1000, 700}}));
  });
}

// A record equal to kDefaultRecord is treated as none: the window keeps its described 1440x900 at
// the system position. The cache then records that placement, with prev at 0, 0.
TEST_F(WindowStateSessions, TheDefaultRecordCountsAsNone) {
  write_records({{"main", kDefaultRecord}});
  run_session([](Session& s) {
    EXPECT_EQ(s.at_ready, (Placement{{100, 100}, {1440, 900}}));
    EXPECT_EQ(s.state.cache().record("main"),
              (PlacementRecord{1440, 900, 100, 100, 0, 0, false, true, true, false}));
  });
}

// Moves and resizes made while minimized are ignored, so the record saved at exit equals the one
// loaded.
TEST_F(WindowStateSessions, MinimizingChangesNothing) {
  write_records({{"main", {1200, 800, 300, 200, 300, 200, false, true, true, false}}});
  run_session([](Session& s) {
    s.window.minimize();
    s.window.user_move({-32000, -32000});  // where some systems park minimized windows
    s.window.user_resize({960, 600});
    // closed while minimized
  });
  EXPECT_EQ(saved().at("main"),
            (PlacementRecord{1200, 800, 300, 200, 300, 200, false, true, true, false}));
}

// Decorations and fullscreen change without any event, so they are read from the window when it
// closes.
TEST_F(WindowStateSessions, ClosingPicksUpStateThatSendsNoNotification) {
  write_file("{}");
  run_session([](Session& s) {
    ASSERT_TRUE(s.window.set_decorations(false));
    ASSERT_TRUE(s.window.set_fullscreen(true));
  });
  const auto record = saved().at("main");
  EXPECT_FALSE(record.decorated);
  EXPECT_TRUE(record.fullscreen);

  run_session([](Session& s) {
    EXPECT_FALSE(s.window.is_decorated().value());
    EXPECT_TRUE(s.window.is_fullscreen().value());
  });
}

// A loaded record with visible false still leaves the window shown. Hiding it during the session
// changes nothing, and the loaded value is written back.
TEST_F(WindowStateSessions, VisibilityIsNeitherSavedNorRestored) {
  write_records({{"main", {1200, 800, 300, 200, 300, 200, false, false, true, false}}});
  run_session([](Session& s) {
    EXPECT_TRUE(s.window.is_visible().value());
    ASSERT_TRUE(s.window.hide());
  });
  EXPECT_FALSE(saved().at("main").visible) << "kept as loaded";
}

// At scale 1.5 the logical 1440x900 becomes 2160x1350 physical pixels. The file stores the
// physical 1500, so at scale 1.0 the window keeps 1500x1000.
TEST_F(WindowStateSessions, SizesArePhysicalPixels) {
  monitors_ = {Monitor{"scaled", {0, 0}, {2880, 1620}, 1.5}};
  write_file("{}");
  run_session([](Session& s) {
    EXPECT_EQ(s.at_ready.inner, (PhysicalSize{2160, 1350}));  // 1440 x 900 logical
    s.window.user_resize({1500, 1000});
  });
  EXPECT_EQ(saved().at("main").width, 1500u);

  monitors_ = {kPrimary};  // now shown at 100 %: the same physical size
  run_session([](Session& s) { EXPECT_EQ(s.at_ready.inner, (PhysicalSize{1500, 1000})); });
}

// The file ends mid-value. The window opens at its defaults, the file stays as it was during the
// session, and at exit it is overwritten with the live 1440 width.
TEST_F(WindowStateSessions, AnUnusableFileIsIgnoredUntouchedThenReplacedAtExit) {
  const std::string torn = R"({"main": {"width": 1200, "height": 8)";
  write_file(torn);
  run_session([&](Session& s) {
    EXPECT_EQ(s.at_ready, (Placement{{100, 100}, {1440, 900}}));
    EXPECT_EQ(file_text(), torn);
  });
  EXPECT_EQ(saved().at("main").width, 1440u);
}

// Only the app's exit writes the file. cleanup_before_exit leaves "{}" in place, and the move
// shows up after the session ends.
TEST_F(WindowStateSessions, NothingIsWrittenBeforeTheExitNorByTheCleanUpBeforeAnUpdate) {
  write_file("{}");
  run_session([&](Session& s) {
    s.window.user_move({300, 200});
    s.app.cleanup_before_exit();  // what the update task runs before it ends the process
    EXPECT_EQ(file_text(), "{}");
  });
  EXPECT_EQ(saved().at("main").x, 300);
}

// The config root is a regular file, so the directory for the placement file cannot be created.
// The run must still exit with code 0.
TEST_F(WindowStateSessions, AFailedSaveAtExitIsDropped) {
  config_root_ = root_ / "a-file";
  std::ofstream(*config_root_) << "not a directory";
  EXPECT_EQ(run_session([](Session&) {}), 0);
}

// The backend has no config root, yet the build still succeeds and the plug-in's cache starts
// empty.
TEST_F(WindowStateSessions, AnUnresolvableConfigurationDirectoryIsAnEmptyCache) {
  auto backend = std::make_shared<HeadlessBackend>();  // no config root set
  auto state = std::make_shared<WindowState>(WindowStateOptions{});
  auto app = shell::Builder(backend)
                 .plugin(make_window_state_plugin(state))
                 .build(shell::Context{.identifier = "com.example.test"});
  ASSERT_TRUE(app) << "not a start-up failure";
  EXPECT_TRUE(state->cache().records().empty());
}

// ---- page commands ----

shell::Reply call(Session& s, const std::string& command, nlohmann::json args) {
  // Sends one command as if from the page of window "main", then waits through the backend until
  // the callback has delivered the reply.
  const shell::Plugin* plugin = shell::find_plugin(s.app, kPluginName);
  EXPECT_NE(plugin, nullptr);
  // Kept in a shared_ptr so the copied callback can set the reply after this frame's locals are
  // gone.
  auto reply = std::make_shared<std::promise<shell::Reply>>();
  auto future = reply->get_future();
  // Returns false for a command name the plug-in does not know, as the "nope" call below shows.
  const bool known = plugin->commands(
      s.app, shell::CommandRequest{.command = command, .body = std::move(args), .window = "main"},
      [reply](shell::Reply r) { reply->set_value(std::move(r)); });
  EXPECT_TRUE(known) << command;
  EXPECT_TRUE(s.backend.wait_for(future));
  return future.get();
}
// The error's JSON text, or "(success)" when the reply is not an error, so checks of both kinds
// compare plain strings.
std::string error_text(const shell::Reply& reply) {
  const auto* error = std::get_if<shell::ReplyError>(&reply);
  return error ? error->value.get<std::string>() : "(success)";
}
// The success JSON, or the error text wrapped so that a mismatch shows which error came back.
std::string json_text(const shell::Reply& reply) {
  const auto* ok = std::get_if<shell::ReplyJson>(&reply);
  return ok ? ok->json : "(error " + error_text(reply) + ")";
}

TEST_F(WindowStateSessions, PageCommands) {
  write_file("{}");
  run_session([&](Session& s) {
    EXPECT_EQ(json_text(call(s, "filename", nullptr)), R"(".window-state.json")");

    s.window.user_move({300, 200});
    // A null flags value is accepted, and the record is written to the file at once, not only at
    // exit.
    EXPECT_EQ(json_text(call(s, "save_window_state", {{"flags", nullptr}})), "null");
    EXPECT_EQ(saved().at("main").x, 300) << "written at once";

    s.window.user_move({400, 250});
    EXPECT_EQ(json_text(call(s, "save_window_state", {{"flags", 1}})), "null");
    EXPECT_EQ(saved().at("main").x, 400) << "moves are tracked whatever the command's flags";

    ASSERT_TRUE(s.window.set_decorations(false));
    // Restoring applies the saved record, whose decorated flag is true, so the decorations removed
    // just before come back.
    EXPECT_EQ(json_text(call(s, "restore_state", {{"label", "main"}})), "null");
    EXPECT_TRUE(s.window.is_decorated().value());

    // 64 is rejected as a flag bit, and the error message quotes the value.
    EXPECT_EQ(error_text(call(s, "save_window_state", {{"flags", 64}})),
              "Invalid state flags bits: 64");
    EXPECT_EQ(error_text(call(s, "restore_state", {{"label", "main"}, {"flags", 100}})),
              "Invalid state flags bits: 100");
    EXPECT_EQ(error_text(call(s, "restore_state", {{"label", "other"}})),
              "Couldn't find window with label: other");
    // A restore without a label fails, as do negative flags and flags given as a string.
    EXPECT_NE(error_text(call(s, "restore_state", nlohmann::json::object())), "(success)");
    EXPECT_NE(error_text(call(s, "save_window_state", {{"flags", -1}})), "(success)");
    EXPECT_NE(error_text(call(s, "save_window_state", {{"flags", "55"}})), "(success)");

    const shell::Plugin* plugin = shell::find_plugin(s.app, kPluginName);
    // An unknown command is not answered: commands returns false and the reply callback is left
    // unused.
    EXPECT_FALSE(
        plugin->commands(s.app, shell::CommandRequest{.command = "nope"}, [](shell::Reply) {}));
  });
}

}  // namespace
}  // namespace morvane::window_state
