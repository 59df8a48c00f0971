// The update task on the headless platform with the real updater plug-in, a loopback
// TLS server serving releases made by the development service's generator (signed by
// the real minisign), scripted answers to the prompt, and a recorded pause.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <future>
#include <thread>

#include "shell/app.h"
#include "shell/headless/dialogs_headless.h"
#include "shell/headless/headless.h"
#include "test_support.h"
#include "update/plugin.h"
#include "update/task/task.h"

namespace morvane::update {
namespace {

using namespace std::chrono_literals;
using shell::headless::HeadlessBackend;
using shell::headless::ScriptedDialogs;
namespace fs = std::filesystem;

constexpr auto kPrompt = "Morvane 1.3.0 is ready. Restart now to use it?";

// A release folder made by tools/devservice/release/make-release.sh and a server for it.
class ReleaseServer {
 public:
  explicit ReleaseServer(std::vector<std::string> generator_args) {
    server_.routes().Get(
        "/mac/latest.json", [this](const httplib::Request&, httplib::Response& response) {
          ++manifests;
          response.set_content(test::read_file(folder_.path / "latest.json"), "application/json");
        });
    server_.routes().Get(R"(/releases/([^/]+))", [this](const httplib::Request& request,
                                                        httplib::Response& response) {
      ++downloads;
      response.set_content(test::read_file(folder_.path / request.matches[1].str()),
                           "application/octet-stream");
    });
    server_.start();
    std::vector<std::string> argv = {
        std::string(MORVANE_SOURCE_DIR) + "/tools/devservice/release/make-release.sh", "--out",
        folder_.path.string(), "--base-url", server_.url("/releases")};
    argv.insert(argv.end(), generator_args.begin(), generator_args.end());
    generated = test::run(argv) == 0;
  }
  std::string manifest_url() const { return server_.url("/mac/latest.json"); }

  bool generated = false;
  std::atomic<int> manifests = 0, downloads = 0;

 private:
  test::TempDir folder_;
  test::TestServer server_;
};

struct Run {
  std::vector<std::chrono::seconds> pauses;
  std::vector<int> exits;
  std::vector<shell::headless::Spawned> spawned;
  std::vector<ScriptedDialogs::ShownMessage> prompts;
  bool window_visible = true;
};

// Runs `attempts` update attempts on an update thread of a headless application whose
// main window is open; `main_step` runs on the main thread meanwhile (answering prompts).
Run run_attempts(const std::string& endpoint, int attempts, const fs::path& temp,
                 std::function<void(ScriptedDialogs&, std::function<bool()> idle,
                                    std::function<std::size_t()> pauses)>
                     main_step) {
  auto backend = std::make_shared<HeadlessBackend>();
  auto dialogs = std::make_shared<ScriptedDialogs>();
  backend->set_dialogs(dialogs);
  backend->set_temp_dir(temp);

  Run run;
  PluginOptions options;
  options.settings = {{"endpoints", {endpoint}}, {"pubkey", test::development_key().pubkey()}};
  options.app_name = "Morvane";
  options.version = *Version::parse("1.2.0");
  options.args = std::vector<std::string>{"/opt/morvane/morvane"};
  options.executable = "/opt/morvane/morvane";
  std::mutex mutex;
  options.exit_process = [&](int code) {
    std::scoped_lock lock(mutex);
    run.exits.push_back(code);
  };
  auto updater = std::make_shared<UpdaterPlugin>(options);

  shell::Context context{.identifier = "com.morvane.test", .product_name = "Morvane"};
  context.trusted_certificate_pem = test::test_pki().ca_pem;
  context.trusted_host = "localhost";
  auto app = shell::Builder(backend).plugin(make_updater_plugin(updater)).build(context);
  EXPECT_TRUE(app) << app.error().message;
  if (!app) return run;

  auto handle = app->handle();
  std::atomic<bool> finished = false;
  std::thread task;
  backend->then([&] {
    shell::WindowDescription main;
    main.label = "main";
    EXPECT_TRUE(handle.create_window(main));
    task = std::thread([&] {
      int done = 0;
      run_update_loop(
          [&] {
            return std::make_unique<UpdaterSteps>(handle,
                                                  [&] { return updater->create_updater(handle); });
          },
          [&](std::chrono::seconds pause) {
            {
              std::scoped_lock lock(mutex);
              run.pauses.push_back(pause);
            }
            return ++done < attempts;
          });
      finished = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    const auto idle = [&] {
      backend->run_until_idle();
      std::this_thread::sleep_for(1ms);
      return std::chrono::steady_clock::now() < deadline;
    };
    main_step(*dialogs, idle, [&] {
      std::scoped_lock lock(mutex);
      return run.pauses.size();
    });
    while (!finished && idle()) {
    }
    EXPECT_TRUE(finished) << "the update loop did not end in time";
    run.window_visible = handle.get_window("main")->is_visible().value_or(false);
    handle.exit(0);
  });
  EXPECT_TRUE(app->run());
  if (task.joinable()) task.join();
  run.spawned = backend->spawned();
  run.prompts = dialogs->messages();
  return run;
}

TEST(UpdateTask, LaterThenRestartHandsOverToTheInstaller) {
  ReleaseServer release({"--version", "1.3.0", "--manifest-version", "v1.3.0"});
  ASSERT_TRUE(release.generated);
  test::TempDir temp;
  const auto run = run_attempts(release.manifest_url(), 2, temp.path,
                                [&](ScriptedDialogs& dialogs, auto idle, auto pauses) {
                                  // The first prompt stays open a while: the pause starts only once
                                  // it is answered.
                                  while (dialogs.open_messages() == 0 && idle()) {
                                  }
                                  for (int i = 0; i < 50; ++i) idle();
                                  EXPECT_EQ(pauses(), 0u);
                                  EXPECT_EQ(release.manifests, 1);
                                  EXPECT_TRUE(dialogs.answer_message(1));  // "Later"
                                  dialogs.queue_message_answer(0);         // "Restart" next time
                                });

  // Checked and downloaded afresh for the second attempt.
  EXPECT_EQ(release.manifests, 2);
  EXPECT_EQ(release.downloads, 2);
  ASSERT_EQ(run.prompts.size(), 2u);
  for (const auto& prompt : run.prompts) {
    EXPECT_EQ(prompt.spec.title, "Update ready");
    EXPECT_EQ(prompt.spec.text, kPrompt);
    EXPECT_EQ(prompt.spec.kind, shell::MessageKind::Info);
    EXPECT_EQ(prompt.spec.buttons,
              (std::vector<shell::MessageButton>{std::string("Restart"), std::string("Later")}));
    EXPECT_FALSE(prompt.parent);
  }
  EXPECT_EQ(run.pauses, (std::vector<std::chrono::seconds>{21600s, 21600s}));

  ASSERT_EQ(run.spawned.size(), 1u);
  const auto& installer = run.spawned[0].program;
  EXPECT_EQ(installer.filename(), "Morvane-1.3.0-installer.exe");
  EXPECT_EQ(installer.parent_path().parent_path(), temp.path);
  EXPECT_TRUE(installer.parent_path().filename().string().starts_with("Morvane-1.3.0-updater-"));
  EXPECT_EQ(run.spawned[0].args, (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS"}));
  EXPECT_EQ(test::read_file(installer).substr(0, 2), "MZ");
  EXPECT_EQ(run.exits, std::vector<int>{0});
  EXPECT_FALSE(run.window_visible) << "the exit clean-up hides the windows";
}

TEST(UpdateTask, NothingIsShownWhenThereIsNothingToInstall) {
  struct Case {
    const char* name;
    std::vector<std::string> generator_args;
  };
  const std::vector<Case> cases = {
      {"bad signature", {"--bad-signature"}},
      {"equal version", {"--version", "1.2.0"}},
      {"older version", {"--version", "1.1.9"}},
  };
  for (const auto& c : cases) {
    ReleaseServer release(c.generator_args);
    ASSERT_TRUE(release.generated) << c.name;
    test::TempDir temp;
    const auto run = run_attempts(release.manifest_url(), 1, temp.path, [](auto&, auto, auto) {});
    EXPECT_EQ(release.manifests, 1) << c.name;
    EXPECT_TRUE(run.prompts.empty()) << c.name;
    EXPECT_TRUE(run.spawned.empty()) << c.name;
    EXPECT_TRUE(run.exits.empty()) << c.name;
    EXPECT_TRUE(run.window_visible) << c.name;
    EXPECT_EQ(run.pauses, std::vector<std::chrono::seconds>{21600s}) << c.name;
    EXPECT_TRUE(fs::is_empty(temp.path)) << c.name << ": nothing written";
  }

  // The service cannot be reached: the same quiet pause.
  test::TempDir temp;
  const auto run =
      run_attempts("https://localhost:" + std::to_string(test::closed_port()) + "/mac/latest.json",
                   1, temp.path, [](auto&, auto, auto) {});
  EXPECT_TRUE(run.prompts.empty());
  EXPECT_EQ(run.pauses, std::vector<std::chrono::seconds>{21600s});
}

}  // namespace
}  // namespace morvane::update
