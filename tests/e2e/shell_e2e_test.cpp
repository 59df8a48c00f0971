// The real `morvane` with WebKitGTK against the development service, on an X display
// with a window manager (scripts/with-display.sh).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>

#include "e2e/shell_session.h"

namespace morvane::e2e {
namespace {

// start() accepts any load report whose href begins with this URL, so the desk page still counts
// when a scenario adds a query string.
const std::string kDesk = kDeskUrl;

// One development service serves the whole suite, while each test gets its own Profile (a fresh
// temporary folder) and at most one Shell. SetUp clears the service's state, so a test sees only
// reports from its own shell.
class ShellE2E : public ::testing::Test {
 protected:
  // The service starts once per suite. Its log sits in the system temp folder so that DevService's
  // constructor can put it into the exception message if startup fails.
  static void SetUpTestSuite() {
    service_log_ = fs::temp_directory_path() / "morvane-e2e-devservice.log";
    service_ = std::make_unique<DevService>(service_log_);
  }
  static void TearDownTestSuite() { service_.reset(); }

  void SetUp() override {
    // A missing display fails the test at once, because the shell and every x11 helper need an X
    // server.
    if (!std::getenv("DISPLAY")) GTEST_FAIL() << "no DISPLAY: run under scripts/with-display.sh";
    // Clearing reports before the shell starts keeps wait_for_report from matching a load report
    // left by an earlier test.
    service_->reset();
  }
  void TearDown() override {
    // The log is printed before shell_ is reset, because destroying the Shell stops its process,
    // and the profile folder holding the log is removed when the fixture goes.
    if (shell_ && HasFailure()) std::cerr << "morvane's output:\n" << shell_->log();
    shell_.reset();
  }

  // Starts the shell and waits until the desk page has loaded and its window is up.
  x11::WindowId start() {
    // Building the Shell spawns the program at once. The two waits are independent: a missing load
    // report adds a failure, but the window is still looked for. The result is 0 when no window
    // appears, and every test checks for that with ASSERT_NE.
    shell_ = std::make_unique<Shell>(profile_);
    auto loaded = service_->wait_for_report(
        "load", [](const nlohmann::json& b) { return b.value("href", "").starts_with(kDesk); });
    if (!loaded) ADD_FAILURE() << "the desk page did not load";
    auto window = x11::wait_for_window("Morvane", 10s);
    if (!window) {
      ADD_FAILURE() << "no window titled Morvane";
      return 0;
    }
    return *window;
  }

  // Clicks the one control that the scenario made fill the page.
  void click_solo(x11::WindowId window) { x11::click(window, 300, 300); }

  // Polls the recording handler's file for up to eventually's default 15 s. A URL counts only when
  // a whole line equals it, query string included.
  bool opened(const std::string& url) {
    return eventually([&] {
      auto all = profile_.opened();
      return std::find(all.begin(), all.end(), url) != all.end();
    });
  }

  // Unlike start(), this matches the href exactly and waits up to wait_for_report's 30 s default.
  // It is false on timeout.
  bool loaded(const std::string& href) {
    return service_
        ->wait_for_report("load",
                          [&](const nlohmann::json& b) { return b.value("href", "") == href; })
        .has_value();
  }

  // A crash gives 128 plus the signal number, and a hang past 15 s gives an empty optional; both
  // fail the comparison with 0.
  void close_and_expect_clean_exit(x11::WindowId window) {
    x11::close(window);
    EXPECT_EQ(shell_->process().wait(15s), 0);
  }

  // These inline statics need no out-of-class definition and outlive every test instance.
  static inline fs::path service_log_;
  static inline std::unique_ptr<DevService> service_;
  // profile_ is declared before shell_, and members are destroyed in reverse order. So the shell
  // process is stopped before the Profile destructor deletes its folder.
  Profile profile_;
  std::unique_ptr<Shell> shell_;
};

TEST_F(ShellE2E, FirstRunOpensMaximizedTitledMorvaneAndClosesCleanly) {
  const auto window = start();
  ASSERT_NE(window, 0u);
  EXPECT_EQ(x11::title(window), "Morvane");  // not the page's own title
  EXPECT_TRUE(eventually([&] { return x11::is_maximized(window); }, 5s));
  // The minimum comes from the window's WM_NORMAL_HINTS. min_size returns an optional, which
  // equals only an engaged Size of 960 by 600.
  EXPECT_EQ(x11::min_size(window), (x11::Size{960, 600}));
  // Exactly one managed window means the shell opened nothing beside its main window.
  EXPECT_EQ(x11::client_windows().size(), 1u);
  EXPECT_TRUE(fs::is_directory(profile_.app_data_dir()));
  close_and_expect_clean_exit(window);
}

TEST_F(ShellE2E, WithAPlacementFileOpensAt1440By900NotMaximized) {
  fs::create_directories(profile_.app_config_dir());
  std::ofstream(profile_.app_config_dir() / ".window-state.json") << "";  // only existence counts
  const auto window = start();
  ASSERT_NE(window, 0u);
  // The size is polled because the window manager may apply the geometry after the window first
  // appears. The streamed values show the last size seen on failure.
  EXPECT_TRUE(eventually(
      [&] {
        return x11::size(window) == x11::Size{1440, 900};
      },
      5s))
      << x11::size(window).width << "x" << x11::size(window).height;
  EXPECT_FALSE(x11::is_maximized(window));
  close_and_expect_clean_exit(window);
}

// Pairs a scenario control id with the exact URL the default handler should receive when that
// control is clicked.
struct HandedOut {
  std::string control;
  std::string url;
};

class LinksHandedOut : public ShellE2E, public ::testing::WithParamInterface<HandedOut> {};

TEST_P(LinksHandedOut, GoToTheDefaultHandlerAndThePageStays) {
  service_->set_scenario({{"solo", GetParam().control}});
  const auto window = start();
  ASSERT_NE(window, 0u);
  click_solo(window);
  EXPECT_TRUE(opened(GetParam().url)) << "opened: " << ::testing::PrintToString(profile_.opened());
  // A single report is the desk page's own load; a second one would mean the page itself navigated
  // away.
  EXPECT_EQ(service_->reports().size(), 1u) << "the page left: " << service_->reports().dump();
  EXPECT_EQ(x11::client_windows().size(), 1u);
  close_and_expect_clean_exit(window);
}

INSTANTIATE_TEST_SUITE_P(
    Controls, LinksHandedOut,
    ::testing::Values(HandedOut{"other-host", "https://example.org/?from=other-host"},
                      HandedOut{"subdomain",
                                "https://sub.localhost:" + kServicePort + "/desk?from=subdomain"},
                      HandedOut{"mailto", "mailto:desk@example.org?subject=Hello"},
                      HandedOut{"open-other-host", "https://example.org/?from=window-open"}),
    [](const auto& test) {
      // Test names may not contain '-', so "open-other-host" becomes "open_other_host".
      std::string name = test.param.control;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST_F(ShellE2E, ServiceHostOverHttpStaysInTheWindow) {
  service_->set_scenario({{"solo", "same-host-http"}});
  const auto window = start();
  ASSERT_NE(window, 0u);
  click_solo(window);
  EXPECT_TRUE(loaded("http://localhost:" + kHttpPort + "/desk?from=same-host-http"));
  // When nothing was handed out, opened.txt does not exist and opened() yields an empty list.
  EXPECT_TRUE(profile_.opened().empty());
  close_and_expect_clean_exit(window);
}

TEST_F(ShellE2E, WindowOpenOnTheServiceHostLoadsInTheMainWindow) {
  service_->set_scenario({{"solo", "open-same-host"}});
  const auto window = start();
  ASSERT_NE(window, 0u);
  click_solo(window);
  // The window.open target loads into the main window, so its href is the desk URL plus the query.
  EXPECT_TRUE(loaded(kDesk + "?from=window-open"));
  EXPECT_TRUE(profile_.opened().empty());
  EXPECT_EQ(x11::client_windows().size(), 1u);
  close_and_expect_clean_exit(window);
}

TEST_F(ShellE2E, BlankTargetLinkNeverOpensASecondWindow) {
  service_->set_scenario({{"solo", "blank-link"}});
  const auto window = start();
  ASSERT_NE(window, 0u);
  click_solo(window);
  // A false result means no second managed window appeared at any poll during the 2 s.
  EXPECT_FALSE(eventually([] { return x11::client_windows().size() > 1; }, 2s));
  EXPECT_EQ(x11::find_windows("Morvane").size(), 1u);
  close_and_expect_clean_exit(window);
}

TEST_F(ShellE2E, DownloadIsSavedWithoutAPrompt) {
  service_->set_scenario({{"solo", "download"}});
  const auto window = start();
  ASSERT_NE(window, 0u);
  click_solo(window);
  // The downloads folder is HOME/Downloads, which the profile's user-dirs.dirs names as the XDG
  // download folder.
  const fs::path saved = profile_.downloads() / "morvane-demo.txt";
  // The size check waits until content has been written, not just until the file exists.
  EXPECT_TRUE(eventually([&] { return fs::exists(saved) && fs::file_size(saved) > 0; }));
  std::ifstream in(saved);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "Morvane demo download\n");
  EXPECT_EQ(x11::client_windows().size(), 1u);  // no dialog either
  close_and_expect_clean_exit(window);
}

TEST_F(ShellE2E, SubFrameLeavingForAnotherHostIsNotHandedOut) {
  service_->set_scenario({{"frame", true}});
  const auto window = start();
  ASSERT_NE(window, 0u);
  // Any frame-load report will do; the 2 s watch that follows only means something once the frame
  // has loaded.
  ASSERT_TRUE(service_->wait_for_report("frame-load", [](const auto&) { return true; }));
  EXPECT_FALSE(eventually([&] { return !profile_.opened().empty(); }, 2s))
      << "opened: " << ::testing::PrintToString(profile_.opened());
  close_and_expect_clean_exit(window);
}

}  // namespace
}  // namespace morvane::e2e
