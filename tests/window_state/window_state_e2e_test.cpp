// The placement survives restarts of a program with the real window (GTK, WebKitGTK) under
// Xvfb and openbox: each run of the probe is one start. Skipped without a display.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "record_printer.h"

#include "window_state/placement_file.h"

namespace morvane::window_state {
namespace {

struct Reported {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  int maximized = 0;
  friend bool operator==(const Reported&, const Reported&) = default;
};
std::ostream& operator<<(std::ostream& out, const Reported& r) {
  return out << "(" << r.x << ", " << r.y << ") " << r.width << "x" << r.height
             << (r.maximized ? " maximized" : "");
}

class WindowStateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (run under scripts/with-display.sh)";
    home_ = std::filesystem::temp_directory_path() /
            ("morvane-window-state-e2e-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home_);
    std::filesystem::create_directories(home_);
  }
  void TearDown() override {
    if (!home_.empty()) std::filesystem::remove_all(home_);
  }

  std::filesystem::path file() const {
    return home_ / "config" / "com.morvane.window-state-e2e" / ".window-state.json";
  }

  // One start of the program; returns what its "report" steps printed.
  std::vector<Reported> start(const std::string& steps) {
    const std::string command = "env HOME='" + home_.string() + "' XDG_CONFIG_HOME='" +
                                (home_ / "config").string() + "' XDG_DATA_HOME='" +
                                (home_ / "data").string() + "' XDG_CACHE_HOME='" +
                                (home_ / "cache").string() + "' '" WINDOW_STATE_PROBE "' " + steps;
    FILE* pipe = ::popen(command.c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    if (pipe == nullptr) return {};
    std::vector<Reported> reports;
    char line[256];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
      std::istringstream in(line);
      std::string word;
      Reported r;
      if (in >> word >> r.x >> r.y >> r.width >> r.height >> r.maximized && word == "placement")
        reports.push_back(r);
    }
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << steps << ": status " << status;
    return reports;
  }

  std::filesystem::path home_;
};

TEST_F(WindowStateE2E, ThePlacementComesBackAfterEachRestart) {
  // First run: no file, so the window opens maximized. Give it a normal placement.
  auto reports = start("report unmaximize move 200 150 resize 1000 700 report");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].maximized, 1) << "the first run opens maximized";
  const Reported normal{200, 150, 1000, 700, 0};
  EXPECT_EQ(reports[1], normal);
  auto saved = read_placement_file(file());
  ASSERT_TRUE(saved) << saved.error().message;
  const PlacementRecord& record = saved->at("main");
  EXPECT_EQ((Reported{record.x, record.y, record.width, record.height, record.maximized}), normal);

  // Second run: the same geometry; close it maximized.
  reports = start("report maximize report");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0], normal);
  EXPECT_EQ(reports[1].maximized, 1);
  saved = read_placement_file(file());
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_TRUE(saved->at("main").maximized);
  EXPECT_EQ(saved->at("main").prev_x, 200);
  EXPECT_EQ(saved->at("main").prev_y, 150);

  // Third run: reopens maximized and is closed that way again: where it was before
  // maximizing must survive a restart in which the window never left the maximized state.
  reports = start("report");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].maximized, 1);
  saved = read_placement_file(file());
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->at("main"),
            (PlacementRecord{1000, 700, 0, 0, 200, 150, true, true, true, false}));

  // Fourth run: unmaximizing goes back to the normal placement.
  reports = start("report unmaximize report");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].maximized, 1);
  EXPECT_EQ(reports[1], normal);
}

}  // namespace
}  // namespace morvane::window_state
