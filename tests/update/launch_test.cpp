// The install step starting a real program through the platform's launcher: the
// installer receives exactly the argument vector, with nothing read by a shell.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "shell/gtk/launcher.h"
#include "test_support.h"
#include "update/installer.h"

using namespace morvane;
using namespace morvane::update;
using namespace std::chrono_literals;

TEST(InstallerLaunch, ARealInstallerGetsTheArgumentVector) {
  test::TempDir temp;
  test::TempDir keys;
  const auto key = test::make_signing_key(keys.path);
  // An "MZ" file is no Linux executable; the launcher runs such a file as a script,
  // which lets this one write down the arguments it was given, one per line.
  const std::string installer =
      "MZ=1\nd=$(dirname \"$0\")/..\n"
      "printf '%s\\n' \"$@\" > \"$d/arguments.tmp\" && mv \"$d/arguments.tmp\" "
      "\"$d/arguments.txt\"\n";

  AvailableUpdate update;
  update.version = "1.3.0";
  update.app_name = "Morvane";
  update.signature = key.sign_bytes(installer);
  update.env.settings.pubkey = key.pubkey();
  update.env.args = {"/opt/morvane/morvane",
                     "--minimized",
                     "C:\\My Files\\",
                     "say \"hi\"",
                     "$(touch " + (temp.path / "injected").string() + ")",
                     "*"};
  std::vector<std::string> steps;
  update.env.hooks.temp_dir = temp.path;
  update.env.hooks.cleanup_before_exit = [&] { steps.push_back("clean-up"); };
  update.env.hooks.spawn = [&](const std::filesystem::path& program,
                               const std::vector<std::string>& args) {
    steps.push_back("spawn");
    return shell::gtk::spawn_program(program, args);
  };
  update.env.hooks.exit_process = [&](int code) {
    steps.push_back("exit " + std::to_string(code));
  };

  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(installer.data()),
                                            installer.size());
  auto installed = install(update, bytes);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(steps, (std::vector<std::string>{"clean-up", "spawn", "exit 0"}));

  const auto recorded = temp.path / "arguments.txt";
  for (int i = 0; i < 500 && !std::filesystem::exists(recorded); ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(test::read_file(recorded),
            "/P\n/UPDATE\n/R\n/ARGS\n--minimized\nC:\\My Files\\\nsay \"hi\"\n$(touch " +
                (temp.path / "injected").string() + ")\n*\n");
  EXPECT_FALSE(std::filesystem::exists(temp.path / "injected"));
}
