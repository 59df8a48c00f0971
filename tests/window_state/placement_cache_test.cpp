// Restore and refresh at the level of one window: the monitor test, the order of the window
// queries and changes, and where the first failure stops them.
#include "window_state/placement_cache.h"

#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "record_printer.h"

#include "shell/headless/headless.h"

namespace morvane::window_state {
namespace {

using shell::Monitor;
using shell::PhysicalPosition;
using shell::PhysicalSize;

// A record counts when any of its four corners lies in a monitor's rectangle, with left and top
// edges inclusive and right and bottom exclusive. For x = -500 and width 501 the right corner is
// at x 1, inside the first monitor; for width 500 it is at x 0, still inside. The last case
// expects false, so corner sums near the i32 limits must not wrap onto a monitor.
TEST(MonitorTest, AnyCornerOnAFullMonitorRectangle) {
  const std::vector<Monitor> monitors{{"a", {0, 0}, {1920, 1080}, 1.0},
                                      {"left", {-1280, -200}, {1280, 1024}, 1.0}};
  struct Case {
    const char* name;
    std::int32_t x, y;
    std::uint32_t width, height;
    bool expected;
  };
  const Case cases[] = {
      {"inside", 100, 100, 800, 600, true},
      {"top-left corner on the left and top edges (inclusive)", 0, 0, 10, 10, true},
      {"only the bottom-right corner inside", -500, -500, 501, 501, true},
      {"bottom-right corner on the left/top edges", -500, -500, 500, 500, true},
      {"starts on the right edge (exclusive)", 1920, 0, 100, 100, false},
      {"starts on the bottom edge (exclusive)", 0, 1080, 100, 100, false},
      {"covers both monitors with no corner on either", -1300, -300, 5000, 2000, false},
      {"on the monitor left of and above the primary", -1200, -150, 800, 600, true},
      {"below the left monitor", -1200, 900, 100, 100, false},
      {"far off and near the i32 limits", 2147483000, 2147483000, 4294967295, 4294967295, false},
  };
  // Each case fills only the rectangle; the other record fields keep their defaults.
  for (const auto& c : cases) {
    PlacementRecord record;
    record.x = c.x;
    record.y = c.y;
    record.width = c.width;
    record.height = c.height;
    EXPECT_EQ(on_any_monitor(record, monitors), c.expected) << c.name;
  }
  // With no monitors at all, nothing is on a monitor.
  EXPECT_FALSE(on_any_monitor(PlacementRecord{}, {})) << "no monitors at all";
}

// A real headless window whose named operations fail.
class FaultyWindow : public shell::Window {
 public:
  // Forwards every call to a real window, but the operations named in `failing` return an error
  // "<name> failed". An empty name matches nothing. The calls not wrapped in pass or act, such as
  // unmaximize and close, can never fail here.
  FaultyWindow(shell::Window& inner, std::set<std::string> failing)
      : inner_(inner), failing_(std::move(failing)) {}

  const shell::Label& label() const override { return inner_.label(); }
  shell::WebView& webview() override { return inner_.webview(); }
  Result<PhysicalSize> inner_size() const override {
    return pass("inner_size", inner_.inner_size());
  }
  Result<PhysicalSize> outer_size() const override {
    return pass("outer_size", inner_.outer_size());
  }
  Result<PhysicalPosition> outer_position() const override {
    return pass("outer_position", inner_.outer_position());
  }
  Result<double> scale_factor() const override { return inner_.scale_factor(); }
  Result<std::optional<Monitor>> current_monitor() const override {
    return inner_.current_monitor();
  }
  std::vector<Monitor> available_monitors() const override { return inner_.available_monitors(); }
  Result<bool> is_maximized() const override { return pass("is_maximized", inner_.is_maximized()); }
  Result<bool> is_minimized() const override { return pass("is_minimized", inner_.is_minimized()); }
  Result<bool> is_fullscreen() const override {
    return pass("is_fullscreen", inner_.is_fullscreen());
  }
  Result<bool> is_decorated() const override { return pass("is_decorated", inner_.is_decorated()); }
  Result<bool> is_visible() const override { return pass("is_visible", inner_.is_visible()); }
  Result<bool> is_resizable() const override { return inner_.is_resizable(); }
  Result<std::string> title() const override { return inner_.title(); }
  Result<void> set_inner_size(PhysicalSize size) override {
    return act("set_inner_size", [&] { return inner_.set_inner_size(size); });
  }
  Result<void> set_outer_position(PhysicalPosition position) override {
    return act("set_outer_position", [&] { return inner_.set_outer_position(position); });
  }
  Result<void> set_decorations(bool decorated) override {
    return act("set_decorations", [&] { return inner_.set_decorations(decorated); });
  }
  Result<void> set_fullscreen(bool fullscreen) override {
    return act("set_fullscreen", [&] { return inner_.set_fullscreen(fullscreen); });
  }
  Result<void> maximize() override {
    return act("maximize", [&] { return inner_.maximize(); });
  }
  Result<void> unmaximize() override { return inner_.unmaximize(); }
  Result<void> toggle_maximize() override { return inner_.toggle_maximize(); }
  Result<void> show() override {
    return act("show", [&] { return inner_.show(); });
  }
  Result<void> hide() override { return inner_.hide(); }
  Result<void> set_focus() override {
    return act("set_focus", [&] { return inner_.set_focus(); });
  }
  Result<void> close() override { return inner_.close(); }
  Result<void> start_dragging() override { return inner_.start_dragging(); }
  void on_event(std::function<void(const shell::WindowEvent&)> listener) override {
    inner_.on_event(std::move(listener));
  }

 private:
  template <class T>
  Result<T> pass(const std::string& name, Result<T> result) const {
    // The inner query has already run as the argument; only its result is replaced.
    if (failing_.contains(name)) return fail(name + " failed");
    return result;
  }
  template <class F>
  Result<void> act(const std::string& name, F f) {
    // A failing change never reaches the inner window, so the window keeps its earlier state.
    if (failing_.contains(name)) return fail(name + " failed");
    return f();
  }
  // A reference, so the wrapped window must outlive this object.
  shell::Window& inner_;
  std::set<std::string> failing_;
};

// Each test gets a fresh headless backend and one 1440x900 window labelled "main".
class OneWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    shell::WindowDescription description;
    description.label = "main";
    description.inner_size = {1440, 900};
    // The backend is declared before the window, so it is destroyed after it.
    created_ = std::move(backend_.create_window(description).value());
  }
  shell::Window& window() { return *created_; }

  shell::headless::HeadlessBackend backend_;
  std::unique_ptr<shell::WindowBase> created_;
};

TEST_F(OneWindow, RefreshStopsAtTheFirstFailedQueryKeepingWhatItSet) {
  ASSERT_TRUE(window().set_outer_position({300, 200}));
  ASSERT_TRUE(window().set_inner_size({1200, 800}));
  ASSERT_TRUE(window().set_decorations(false));
  // Every field differs from what the window will report.
  const PlacementRecord start{1, 1, 1, 1, 1, 1, true, false, true, true};
  // step(r, n) is `r` after the first n fields refresh writes, in its write order: maximized,
  // fullscreen, decorated, visible, size, position.
  auto step = [](PlacementRecord r, int steps) {
    if (steps >= 1) r.maximized = false;
    if (steps >= 2) r.fullscreen = false;
    if (steps >= 3) r.decorated = false;
    if (steps >= 4) r.visible = true;
    if (steps >= 5) r.width = 1200, r.height = 800;
    if (steps >= 6) r.x = 300, r.y = 200;
    return r;
  };
  // Each pair names the failing query and how many fields are written before it. A failing
  // is_minimized also leaves maximized unwritten, so both are asked before the first field is
  // stored. The empty name fails nothing: all six steps, and success.
  const std::pair<const char*, int> cases[] = {
      {"is_maximized", 0}, {"is_minimized", 0}, {"is_fullscreen", 1},  {"is_decorated", 2},
      {"is_visible", 3},   {"inner_size", 4},   {"outer_position", 5}, {"", 6},
  };
  for (const auto& [failing, steps] : cases) {
    FaultyWindow faulty(window(), {failing});
    PlacementRecord record = start;
    const auto result = refresh_record(faulty, record, StateFlags::all());
    // Only the run with no failing query succeeds.
    EXPECT_EQ(result.has_value(), steps == 6) << failing;
    // Fields written before the failure stay written; the rest keep their start values.
    EXPECT_EQ(record, step(start, steps)) << failing;
  }
}

TEST_F(OneWindow, RefreshAsksOnlyWhatTheFlagsNeed) {
  FaultyWindow nothing_works(
      window(), {"is_maximized", "is_minimized", "is_fullscreen", "is_decorated", "is_visible",
                 "inner_size", "outer_position"});
  PlacementRecord record;
  // Flags of 0 ask nothing, so even a window whose every query fails refreshes without error.
  EXPECT_TRUE(refresh_record(nothing_works, record, StateFlags(0)));

  FaultyWindow no_minimized(window(), {"is_minimized"});
  // Only is_minimized fails here; the refresh must succeed because these flags do not lead to
  // asking it.
  EXPECT_TRUE(refresh_record(no_minimized, record, StateFlags(4 | 8 | 16 | 32)))
      << "minimized is asked only for size or position";
}

TEST_F(OneWindow, RefreshKeepsTheNormalPlacementOfAMaximizedOrMinimizedWindow) {
  PlacementRecord record{1200, 800, 300, 200, 0, 0, false, true, true, false};
  ASSERT_TRUE(window().maximize());
  ASSERT_TRUE(refresh_record(window(), record, StateFlags::all()));
  // Only maximized changes: the width, height, x and y already held survive although the window is
  // now maximized, so the record keeps the normal placement to return to.
  EXPECT_EQ(record, (PlacementRecord{1200, 800, 300, 200, 0, 0, true, true, true, false}));
}

TEST_F(OneWindow, RestoreStopsAtTheFirstFailedChangeKeepingWhatItApplied) {
  PlacementCache cache;
  Placements file{{"main", {1200, 800, 300, 200, 300, 200, true, true, false, false}}};
  const auto path = std::filesystem::path(::testing::TempDir()) /
                    ("restore-" + std::to_string(::getpid()) + ".json");
  ASSERT_TRUE(write_placement_file(path, file));
  ASSERT_TRUE(cache.load(path));
  std::filesystem::remove(path);

  FaultyWindow faulty(window(), {"set_inner_size"});
  // The window starts at 1440x900 and at 100,100, not maximized.
  auto result = cache.restore(faulty, StateFlags(55));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "set_inner_size failed");
  // Decorations and position were applied before the failing size change; maximize came after it
  // and was never reached.
  EXPECT_FALSE(window().is_decorated().value());
  EXPECT_EQ(window().outer_position().value(), (PhysicalPosition{300, 200}));
  EXPECT_FALSE(window().is_maximized().value());
  // A restore changes only the window, never the loaded record.
  EXPECT_EQ(cache.record("main"), file.at("main")) << "the record is not changed by a restore";
}

TEST_F(OneWindow, ANewRecordIsKeptOnlyWhenEveryQuerySucceeds) {
  PlacementCache cache;
  FaultyWindow faulty(window(), {"is_decorated"});
  // With no record for "main", restore builds one by querying the window, and a failed query
  // stores none.
  EXPECT_FALSE(cache.restore(faulty, StateFlags(55)));
  EXPECT_FALSE(cache.record("main"));

  EXPECT_TRUE(cache.restore(window(), StateFlags(55)));
  // The fresh window as recorded: 1440x900 at 100,100 with prev_x and prev_y 0.
  EXPECT_EQ(cache.record("main"),
            (PlacementRecord{1440, 900, 100, 100, 0, 0, false, true, true, false}));
}

TEST_F(OneWindow, MovesOfAMaximizedWindowKeepWhereItCameFrom) {
  PlacementCache cache;
  const auto path = std::filesystem::path(::testing::TempDir()) /
                    ("repeat-" + std::to_string(::getpid()) + ".json");
  const PlacementRecord maximized{1200, 800, 0, 0, 300, 200, true, true, true, false};
  ASSERT_TRUE(write_placement_file(path, {{"main", maximized}}));
  ASSERT_TRUE(cache.load(path));
  std::filesystem::remove(path);
  // The loaded record is maximized, with x,y at 0,0 and prev_x,prev_y at 300,200.
  ASSERT_TRUE(cache.restore(window(), StateFlags(55)));

  ASSERT_TRUE(window().is_maximized().value());
  auto moved = [&](PhysicalPosition to) {
    cache.on_moved(window(), to, StateFlags(55));
    const auto record = cache.record("main").value();
    return std::pair{PhysicalPosition{record.x, record.y},
                     PhysicalPosition{record.prev_x, record.prev_y}};
  };
  using Moves = std::pair<PhysicalPosition, PhysicalPosition>;  // {x, y} and {prev_x, prev_y}
  // What asynchronous platforms report around a maximized window: the corner again, the
  // frame offset by its border, another monitor's corner. None is a normal position.
  EXPECT_EQ(moved({0, 0}), (Moves{{0, 0}, {300, 200}}));
  // While the record says maximized, a move updates x and y but prev_x and prev_y stay at 300,200.
  EXPECT_EQ(moved({-1, -1}), (Moves{{-1, -1}, {300, 200}}));
  EXPECT_EQ(moved({1920, 0}), (Moves{{1920, 0}, {300, 200}}));

  ASSERT_TRUE(window().unmaximize());
  // The first move after unmaximize shifts the old x,y (1920,0) into prev_x,prev_y.
  EXPECT_EQ(moved({500, 400}), (Moves{{500, 400}, {1920, 0}}));
  ASSERT_TRUE(window().maximize());
  // That move was recorded unmaximized, so this first move after maximizing still shifts 500,400
  // into prev; only the next keeps it.
  EXPECT_EQ(moved({199, 399}), (Moves{{199, 399}, {500, 400}})) << "the maximize's first move";
  EXPECT_EQ(moved({0, 0}), (Moves{{0, 0}, {500, 400}}));
}

TEST_F(OneWindow, VisibilityShowsAndFocusesOnlyWhenFlagged) {
  ASSERT_TRUE(window().hide());
  PlacementCache cache;
  const auto path = std::filesystem::path(::testing::TempDir()) /
                    ("visible-" + std::to_string(::getpid()) + ".json");
  ASSERT_TRUE(write_placement_file(
      path, {{"main", {1200, 800, 300, 200, 300, 200, false, true, true, false}}}));
  ASSERT_TRUE(cache.load(path));
  std::filesystem::remove(path);

  // These flags leave a hidden window hidden.
  ASSERT_TRUE(cache.restore(window(), StateFlags(55)));
  EXPECT_FALSE(window().is_visible().value());
  // All flags show the window.
  ASSERT_TRUE(cache.restore(window(), StateFlags::all()));
  EXPECT_TRUE(window().is_visible().value());
}

// Windows are worked on one thread, but the records are also read from others; each record
// read there is whole: a move's x and y, a resize's width and height, arrive together.
TEST_F(OneWindow, RecordsReadOnOtherThreadsAreWholeWhileTheWindowMovesAndRestores) {
  // The headless window's user_move and user_resize change it as a user would and report the
  // change as an event.
  auto& headless = static_cast<shell::headless::HeadlessWindow&>(window());
  ASSERT_TRUE(window().set_outer_position({0, 0}));
  ASSERT_TRUE(window().set_inner_size({1000, 700}));
  auto cache = std::make_shared<PlacementCache>();
  ASSERT_TRUE(cache->restore(window(), StateFlags(55)));
  // From here on, the simulated moves and resizes below reach the cache, as the final record
  // shows.
  track(cache, window(), StateFlags(55));

  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::vector<std::thread> readers;
  // Every move keeps x == y and every resize keeps width - height == 300, starting from 0,0 and
  // 1000x700, so a record breaking either was read halfway through an update.
  for (int t = 0; t < 2; ++t) {
    readers.emplace_back([&] {
      while (!done) {
        for (const auto& entry : cache->records()) {
          const PlacementRecord& r = entry.second;
          // Unsigned subtraction: a torn 1000x701 gives 299, still a mismatch.
          if (r.x != r.y || r.width - r.height != 300u) ++torn;
        }
      }
    });
  }
  for (int i = 1; i <= 2000; ++i) {
    headless.user_move({i, i});
    const auto grown = static_cast<std::uint32_t>(i);
    headless.user_resize({1000 + grown, 700 + grown});
    // Every 100 steps a restore runs between the event updates, so both kinds of write race the
    // readers.
    if (i % 100 == 0) {
      EXPECT_TRUE(cache->restore(window(), StateFlags(55)));
    }
  }
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(torn, 0);
  // The last move was to 2000,2000, so the move before it (1999,1999) sits in prev_x and prev_y;
  // the last resize gave 3000x2700.
  EXPECT_EQ(cache->record("main"),
            (PlacementRecord{3000, 2700, 2000, 2000, 1999, 1999, false, true, true, false}));
}

}  // namespace
}  // namespace morvane::window_state
