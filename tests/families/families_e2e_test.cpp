// Drag regions, alert/confirm and diverted link clicks in the real `morvane` against the
// development service, on an X display with a window manager (scripts/with-display.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "e2e/shell_session.h"

namespace morvane::e2e {
namespace {

const std::string kDesk = kDeskUrl;

std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out;
}

void xdotool(const std::string& args) {
  ASSERT_EQ(std::system(("xdotool " + args + " >/dev/null 2>&1").c_str()), 0) << args;
}

struct Point {
  int x = 0, y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// The client area's position on the screen.
Point position(x11::WindowId window) {
  Point point;
  const auto text = shell_output("xdotool getwindowgeometry --shell " + std::to_string(window));
  std::sscanf(text.c_str(), "WINDOW=%*d X=%d Y=%d", &point.x, &point.y);
  return point;
}

void pause(std::chrono::milliseconds time) {
  std::this_thread::sleep_for(time);
}

// The titles of the windows the window manager manages, for failure messages.
std::string managed_windows() {
  std::string titles;
  for (const auto id : x11::client_windows()) titles += "[" + x11::title(id) + "] ";
  return titles;
}

// A press long enough for the shell to hear of it, then the next one: what a person's
// double press is.
void double_press() {
  xdotool("mousedown 1");
  pause(100ms);
  xdotool("mouseup 1");
  pause(80ms);
  xdotool("mousedown 1");
  pause(50ms);
  xdotool("mouseup 1");
}

class FamiliesE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!std::getenv("DISPLAY")) return;
    service_ = std::make_unique<DevService>(fs::temp_directory_path() /
                                            "morvane-families-e2e-devservice.log");
  }
  static void TearDownTestSuite() { service_.reset(); }

  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: scripts/with-display.sh";
    service_->reset();
  }
  void TearDown() override {
    if (shell_ && HasFailure()) std::cerr << "morvane's output:\n" << shell_->log();
    shell_.reset();
  }

  // Starts the shell on the desk page with one control filling the view. A placement
  // file (empty) makes the window open at its normal size, not maximized.
  x11::WindowId start(const std::string& solo) {
    service_->set_scenario({{"solo", solo}});
    fs::create_directories(profile_.app_config_dir());
    std::ofstream(profile_.app_config_dir() / ".window-state.json");
    shell_ = std::make_unique<Shell>(profile_);
    if (!service_->wait_for_report("load", [](const nlohmann::json& b) {
          return b.value("href", "").starts_with(kDesk);
        })) {
      ADD_FAILURE() << "the desk page did not load";
    }
    const auto window = x11::wait_for_window("Morvane", 10s);
    if (!window) {
      ADD_FAILURE() << "no window titled Morvane";
      return 0;
    }
    pause(500ms);  // the window manager has placed it
    return *window;
  }

  void close_and_expect_clean_exit(x11::WindowId window) {
    x11::close(window);
    EXPECT_EQ(shell_->process().wait(15s), 0);
  }

  static inline std::unique_ptr<DevService> service_;
  Profile profile_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(FamiliesE2E, DraggingADragRegionMovesTheWindowByThePointersTravel) {
  const auto window = start("drag-region");
  ASSERT_NE(window, 0u);
  ASSERT_FALSE(x11::is_maximized(window));
  const auto before = position(window);
  xdotool("mousemove --window " + std::to_string(window) + " 300 300");
  pause(300ms);
  xdotool("mousedown 1");
  pause(300ms);
  for (int step = 0; step < 6; ++step) {
    xdotool("mousemove_relative -- 20 10");
    pause(50ms);
  }
  pause(200ms);
  xdotool("mouseup 1");
  EXPECT_TRUE(eventually(
      [&] {
        return position(window) == Point{before.x + 120, before.y + 60};
      },
      5s))
      << "from " << before.x << "," << before.y << " to " << position(window).x << ","
      << position(window).y;
  EXPECT_FALSE(x11::is_maximized(window));
  close_and_expect_clean_exit(window);
}

TEST_F(FamiliesE2E, DoublePressMaximisesAndAnotherRestores) {
  const auto window = start("drag-region");
  ASSERT_NE(window, 0u);
  const auto size = x11::size(window);
  xdotool("mousemove --window " + std::to_string(window) + " 300 300");
  // The first press after the window appears never counts towards a double press.
  xdotool("click 1");
  pause(600ms);

  double_press();
  EXPECT_TRUE(eventually([&] { return x11::is_maximized(window); }, 5s));
  pause(600ms);
  double_press();
  EXPECT_TRUE(eventually([&] { return !x11::is_maximized(window); }, 5s));
  EXPECT_TRUE(eventually([&] { return x11::size(window) == size; }, 5s));
  close_and_expect_clean_exit(window);
}

TEST_F(FamiliesE2E, AlertShowsNothing) {
  const auto window = start("alert");
  ASSERT_NE(window, 0u);
  x11::click(window, 300, 300);
  EXPECT_TRUE(service_->wait_for_report(
      "alert-returned", [](const auto&) { return true; }, 10s));
  EXPECT_FALSE(eventually([] { return x11::client_windows().size() > 1; }, 2s))
      << managed_windows();
  close_and_expect_clean_exit(window);
}

TEST_F(FamiliesE2E, ConfirmRejectsWithTheRefusal) {
  const auto window = start("confirm");
  ASSERT_NE(window, 0u);
  x11::click(window, 300, 300);
  const auto answer = service_->wait_for_report(
      "confirm-answered", [](const auto&) { return true; }, 10s);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value("error", ""), "Command plugin:dialog|message not allowed by ACL")
      << answer->dump();
  EXPECT_EQ(x11::client_windows().size(), 1u) << managed_windows();
  close_and_expect_clean_exit(window);
}

TEST_F(FamiliesE2E, BlankTargetLinkClickOpensNothing) {
  const auto window = start("blank-link");
  ASSERT_NE(window, 0u);
  x11::click(window, 300, 300);
  EXPECT_FALSE(eventually([&] { return !profile_.opened().empty(); }, 3s))
      << "opened: " << ::testing::PrintToString(profile_.opened());
  EXPECT_EQ(x11::client_windows().size(), 1u) << managed_windows();
  // The page stayed where it was.
  EXPECT_FALSE(service_->wait_for_report(
      "load", [](const nlohmann::json& b) { return !b.value("href", "").starts_with(kDesk); }, 1s));
  close_and_expect_clean_exit(window);
}

}  // namespace
}  // namespace morvane::e2e
