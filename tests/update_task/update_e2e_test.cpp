// The restart prompt in the real `morvane` against the development service serving
// releases from tools/devservice/release/make-release.sh, on an X display with a window
// manager (scripts/with-display.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "e2e/shell_session.h"

namespace morvane::e2e {
namespace {

const std::string kDesk = kDeskUrl;

// The window the prompt is transient for, if any (xprop says "not found" when none).
bool has_owner(x11::WindowId window) {
  std::string out;
  if (FILE* pipe =
          ::popen(("xprop -id " + std::to_string(window) + " WM_TRANSIENT_FOR").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    ::pclose(pipe);
  }
  return out.find("window id #") != std::string::npos;
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class UpdateE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: scripts/with-display.sh";
  }
  void TearDown() override {
    if (shell_ && HasFailure()) std::cerr << "morvane's output:\n" << shell_->log();
    shell_.reset();
    service_.reset();
  }

  // Serves a release made with `generator_args` and starts the shell; the installer it
  // may start records its command line in installer_log().
  void start(const std::vector<std::string>& generator_args) {
    const auto release = profile_.root() / "release";
    std::string command = std::string(MORVANE_SOURCE_DIR) +
                          "/tools/devservice/release/make-release.sh --out '" + release.string() +
                          "' --base-url https://localhost:" + kServicePort + "/releases";
    for (const auto& arg : generator_args) command += " " + arg;
    ASSERT_EQ(std::system((command + " >/dev/null").c_str()), 0) << command;
    service_ = std::make_unique<DevService>(profile_.root() / "devservice.log",
                                            std::vector<std::string>{"--release-dir", release});
    fs::create_directories(temp_dir());
    // The shell's environment is this process's with the profile's folders.
    ::setenv("TMPDIR", temp_dir().c_str(), 1);
    ::setenv("MORVANE_DEMO_INSTALLER_LOG", installer_log().c_str(), 1);
    shell_ = std::make_unique<Shell>(profile_);
    ::unsetenv("TMPDIR");
    ::unsetenv("MORVANE_DEMO_INSTALLER_LOG");
    ASSERT_TRUE(service_->wait_for_report("load", [](const nlohmann::json& b) {
      return b.value("href", "").starts_with(kDesk);
    })) << "the desk page did not load";
    main_ = x11::wait_for_window("Morvane", 10s).value_or(0);
    ASSERT_NE(main_, 0u);
  }

  fs::path temp_dir() const { return profile_.root() / "tmp"; }
  fs::path installer_log() const { return profile_.root() / "installer.log"; }
  fs::path placement_file() const { return profile_.app_config_dir() / ".window-state.json"; }

  // Presses one of the prompt's two buttons, "Restart" (left) or "Later" (right).
  static void press(x11::WindowId prompt, bool restart) {
    const auto size = x11::size(prompt);
    x11::click(prompt, restart ? size.width / 4 : size.width * 3 / 4, size.height - 12);
  }

  Profile profile_;
  std::unique_ptr<DevService> service_;
  std::unique_ptr<Shell> shell_;
  x11::WindowId main_ = 0;
};

TEST_F(UpdateE2E, LaterKeepsTheApplicationRunning) {
  start({"--version", "1.3.0", "--manifest-version", "v1.3.0"});
  const auto prompt = x11::wait_for_window("Update ready", 30s);
  ASSERT_TRUE(prompt) << "no restart prompt";
  EXPECT_FALSE(has_owner(*prompt)) << "the prompt belongs to no window";
  press(*prompt, /*restart=*/false);
  EXPECT_TRUE(eventually([] { return x11::find_windows("Update ready").empty(); }, 5s));
  EXPECT_FALSE(shell_->process().wait(2s)) << "the application ended";
  EXPECT_EQ(x11::find_windows("Morvane").size(), 1u);
  EXPECT_FALSE(fs::exists(installer_log()));
  x11::close(main_);
  EXPECT_EQ(shell_->process().wait(15s), 0);
  EXPECT_TRUE(fs::exists(placement_file())) << "a normal close writes the placement";
}

TEST_F(UpdateE2E, RestartHandsOverToTheInstallerAndEnds) {
  start({"--version", "1.3.0"});
  const auto prompt = x11::wait_for_window("Update ready", 30s);
  ASSERT_TRUE(prompt) << "no restart prompt";
  press(*prompt, /*restart=*/true);
  EXPECT_EQ(shell_->process().wait(15s), 0);
  ASSERT_TRUE(eventually([&] { return fs::exists(installer_log()); }, 10s))
      << "the installer did not run";

  const auto lines = lines_of(installer_log());
  ASSERT_EQ(lines.size(), 5u) << ::testing::PrintToString(lines);
  const fs::path installer = lines[0];
  EXPECT_EQ(installer.filename(), "Morvane-1.3.0-installer.exe");
  EXPECT_EQ(installer.parent_path().parent_path(), temp_dir());
  EXPECT_TRUE(installer.parent_path().filename().string().starts_with("Morvane-1.3.0-updater-"));
  EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
            (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS"}));
  EXPECT_FALSE(fs::exists(placement_file())) << "an update hand-over writes no placement";
}

TEST_F(UpdateE2E, NoPromptForABadSignature) {
  start({"--bad-signature"});
  EXPECT_FALSE(x11::wait_for_window("Update ready", 5s));
  x11::close(main_);
  EXPECT_EQ(shell_->process().wait(15s), 0);
  for (const auto& entry : fs::directory_iterator(temp_dir())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("Morvane-")) << entry.path();
  }
}

TEST_F(UpdateE2E, NoPromptForTheRunningVersion) {
  start({"--version", "1.2.0"});
  EXPECT_FALSE(x11::wait_for_window("Update ready", 5s));
  x11::close(main_);
  EXPECT_EQ(shell_->process().wait(15s), 0);
}

}  // namespace
}  // namespace morvane::e2e
