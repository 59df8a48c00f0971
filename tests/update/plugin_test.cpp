// The updater plug-in inside an application on the headless platform: start-up,
// the native path from check to installer hand-over, and the page commands.
#include <gtest/gtest.h>

#include <httplib.h>

#include <future>
#include <thread>

#include "shell/app.h"
#include "shell/headless/headless.h"
#include "test_support.h"
#include "update/installer.h"
#include "update/plugin.h"

using namespace morvane;
using namespace morvane::update;
using shell::headless::HeadlessBackend;

namespace {

// A release 1.3.0 served over TLS: manifest and signed installer.
class Release {
 public:
  // The default body starts with "MZ", so it classifies as an NSIS installer. Members are built in
  // declaration order, so `keys_` exists before `key_` uses its path.
  explicit Release(std::string installer = "MZ" + std::string(5000, '\x90'))
      : installer_(std::move(installer)), key_(test::make_signing_key(keys_.path)) {
    // The manifest is rebuilt on each request and reads `signature_` then. Assigning it after
    // `start()` therefore works, provided no request arrives before the constructor returns.
    server_.routes().Get(
        "/latest.json", [this](const httplib::Request&, httplib::Response& response) {
          // The "v" prefix and the notes let the page test check both the normalised version and
          // the raw JSON.
          const nlohmann::json manifest = {
              {"version", "v1.3.0"},
              {"notes", "New things"},
              {"pub_date", "2024-05-01T12:30:00Z"},
              {"platforms",
               {{"windows-x86_64",
                 {{"url", server_.url("/installer.exe")}, {"signature", signature_}}}}}};
          response.set_content(manifest.dump(), "application/json");
        });
    server_.routes().Get("/installer.exe",
                         [this](const httplib::Request&, httplib::Response& response) {
                           response.set_content(installer_, "application/octet-stream");
                         });
    server_.start();
    // The signature covers exactly the served bytes, so even non-installer bodies pass
    // verification and reach the kind check.
    signature_ = key_.sign_bytes(installer_);
  }

  nlohmann::json settings() const {
    // The endpoint list and public key in the shape the updater settings take.
    return {{"endpoints", {server_.url("/latest.json")}}, {"pubkey", key_.pubkey()}};
  }
  const std::string& installer() const { return installer_; }

 private:
  std::string installer_;
  test::TempDir keys_;
  test::SigningKey key_;
  test::TestServer server_;
  std::string signature_;
};

// Trusting the test CA for localhost lets TLS to the test server verify.
shell::Context context_trusting_localhost() {
  shell::Context context;
  context.identifier = "com.morvane.test";
  context.product_name = "Morvane";
  context.trusted_certificate_pem = test::test_pki().ca_pem;
  context.trusted_host = "localhost";
  return context;
}

// Version 1.2.0 is below the served 1.3.0, so checks find an update. The first argument is the
// executable, and only the rest are expected in the installer's argument vector.
PluginOptions options_for(const nlohmann::json& settings) {
  PluginOptions options;
  options.settings = settings;
  options.app_name = "Morvane";
  options.version = *Version::parse("1.2.0");
  options.args = std::vector<std::string>{"/opt/morvane/morvane", "--minimized", "C:\\My Files\\"};
  options.executable = "/opt/morvane/morvane";
  return options;
}

// Logs when the loop's exit work runs, so tests can see whether it ran and in which order relative
// to the exit hook.
shell::Plugin exit_recorder(std::vector<std::string>& log) {
  shell::Plugin plugin;
  plugin.name = "window-state";
  plugin.on_exit = [&log](shell::AppHandle&) { log.push_back("exit work"); };
  return plugin;
}

// Runs `work` off the main thread while the loop serves the main-thread tasks it posts,
// then ends the loop.
template <class T>
T run_in_app(HeadlessBackend& backend, shell::App& app, std::function<T(shell::AppHandle)> work) {
  // All captured locals live until `app.run()` returns, and the worker is joined before `result`
  // is read.
  std::promise<T> promise;
  std::future<T> result = promise.get_future();
  std::thread worker;
  backend.then([&] {
    worker = std::thread([&, handle = app.handle()] {
      promise.set_value(work(handle));
      handle.post([] {});  // wakes the loop to see the result
    });
    // This waits on the main thread while still serving the tasks the worker posts, such as
    // `main_window_visible`.
    EXPECT_TRUE(backend.wait_for(result, std::chrono::seconds(20)));
    app.handle().exit(0);
  });
  auto code = app.run();
  EXPECT_TRUE(code) << code.error().message;
  // The worker exists only if the scheduled callback ran.
  if (worker.joinable()) worker.join();
  return result.get();
}

// What install left behind, seen from the thread that ran it.
struct Outcome {
  // The install result, and whether the main window was still visible afterwards.
  Result<void> installed;
  bool window_visible = false;
};

bool main_window_visible(const shell::AppHandle& handle) {
  // The window lookup runs on the main thread while the caller blocks on the future. A missing
  // window, or an unknown visibility, counts as hidden.
  return handle
      .run_on_main_thread([&] {
        auto* window = handle.get_window("main");
        return window && window->is_visible().value_or(false);
      })
      .get();
}

// A failed window creation is passed back so the build reports it.
Result<void> open_main_window(shell::App& app) {
  shell::WindowDescription description;
  description.label = "main";
  description.title = "Morvane";
  auto window = app.handle().create_window(description);
  if (!window) return std::unexpected(window.error());
  return {};
}

}  // namespace

// The updater's settings are validated while the application is built, so a plain-http endpoint or
// a missing public key makes `build` fail.
TEST(UpdaterPlugin, StartUpFailsOnSettingsThatAreNotAllowed) {
  nlohmann::json plain = {{"endpoints", {"http://updates.example/latest.json"}}, {"pubkey", "x"}};
  auto app = shell::Builder(std::make_shared<HeadlessBackend>())
                 .plugin(make_updater_plugin(std::make_shared<UpdaterPlugin>(options_for(plain))))
                 .build(context_trusting_localhost());
  ASSERT_FALSE(app);
  EXPECT_NE(app.error().message.find("not https"), std::string::npos) << app.error().message;

  nlohmann::json keyless = {{"endpoints", {"https://updates.example/latest.json"}}};
  EXPECT_FALSE(
      shell::Builder(std::make_shared<HeadlessBackend>())
          .plugin(make_updater_plugin(std::make_shared<UpdaterPlugin>(options_for(keyless))))
          .build(context_trusting_localhost()));
}

// This runs the full path on the worker: create, check, download, install. Install must hide the
// windows, write the installer under the backend's temp folder, start it exactly once with the
// NSIS switches plus the forwarded arguments, and then call the exit hook with 0.
TEST(UpdaterPlugin, CheckDownloadAndInstallHandOverToTheInstaller) {
  Release release;
  test::TempDir temp;
  auto backend = std::make_shared<HeadlessBackend>();
  backend->set_temp_dir(temp.path);
  std::vector<std::string> log;
  auto options = options_for(release.settings());
  options.exit_process = [&log](int code) { log.push_back("exit " + std::to_string(code)); };
  auto updater = std::make_shared<UpdaterPlugin>(options);
  auto app = shell::Builder(backend)
                 .plugin(make_updater_plugin(updater))
                 .plugin(exit_recorder(log))
                 .setup(open_main_window)
                 .build(context_trusting_localhost());
  ASSERT_TRUE(app) << app.error().message;

  auto outcome = run_in_app<Outcome>(*backend, *app, [&](shell::AppHandle handle) -> Outcome {
    auto made = updater->create_updater(handle);
    if (!made) return {std::unexpected(made.error())};
    auto found = check(*made);
    if (!found) return {std::unexpected(found.error())};
    // `check` succeeds with no value when there is nothing to install.
    if (!*found) return {fail("no update found")};
    auto bytes = download(**found);
    if (!bytes) return {std::unexpected(bytes.error())};
    // Confirming visibility here makes the hidden-window check after install meaningful.
    if (!main_window_visible(handle))
      return {fail("the window was hidden before the install step")};
    auto installed = install(**found, *bytes);
    return {installed, main_window_visible(handle)};
  });
  ASSERT_TRUE(outcome.installed) << outcome.installed.error().message;

  const auto spawned = backend->spawned();
  ASSERT_EQ(spawned.size(), 1u);
  EXPECT_EQ(spawned[0].program.filename(), "Morvane-1.3.0-installer.exe");
  EXPECT_TRUE(
      spawned[0].program.parent_path().filename().string().starts_with("Morvane-1.3.0-updater-"));
  // The private folder sits directly in the temp folder set on the backend.
  EXPECT_EQ(spawned[0].program.parent_path().parent_path(), temp.path);
  EXPECT_EQ(test::read_file(spawned[0].program), release.installer());
  EXPECT_EQ(spawned[0].args, (std::vector<std::string>{"/P", "/UPDATE", "/R", "/ARGS",
                                                       "--minimized", "C:\\My Files\\"}));
  EXPECT_FALSE(outcome.window_visible) << "the exit clean-up hid it";
  // The recorded exit came first; the loop's own exit work ran only because the test's
  // exit hook returned.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "exit 0");
}

// The spawn error reaches the caller and the exit hook is never called. The windows hidden by the
// clean-up stay hidden, and the written folder and installer are kept.
TEST(UpdaterPlugin, ALaunchThatFailsLeavesTheWindowsHiddenAndTheProcessRunning) {
  Release release;
  test::TempDir temp;
  auto backend = std::make_shared<HeadlessBackend>();
  backend->set_temp_dir(temp.path);
  backend->fail_spawn("no such program");
  std::vector<std::string> log;
  auto options = options_for(release.settings());
  options.exit_process = [&log](int code) { log.push_back("exit " + std::to_string(code)); };
  auto updater = std::make_shared<UpdaterPlugin>(options);
  auto app = shell::Builder(backend)
                 .plugin(make_updater_plugin(updater))
                 .setup(open_main_window)
                 .build(context_trusting_localhost());
  ASSERT_TRUE(app);
  auto outcome = run_in_app<Outcome>(*backend, *app, [&](shell::AppHandle handle) -> Outcome {
    auto made = updater->create_updater(handle);
    auto found = check(*made);
    if (!found || !*found) return {fail("no update")};
    auto bytes = download(**found);
    if (!bytes) return {std::unexpected(bytes.error())};
    auto installed = install(**found, *bytes);
    return {installed, main_window_visible(handle)};
  });
  ASSERT_FALSE(outcome.installed);
  EXPECT_NE(outcome.installed.error().message.find("no such program"), std::string::npos);
  EXPECT_TRUE(log.empty()) << "the process does not end";
  EXPECT_FALSE(outcome.window_visible);
  EXPECT_EQ(temp.entries().size(), 2u) << "the folder and installer stay behind";
}

TEST(UpdaterPluginDeathTest, TheProcessEndsWithStatusZeroWithoutItsExitWork) {
  // The threadsafe style runs the death test in a freshly started child, which suits a test that
  // starts server and worker threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Release release;
  test::TempDir temp;
  const auto marker = temp.path / "exit-work-ran";
  EXPECT_EXIT(
      {
        auto backend = std::make_shared<HeadlessBackend>();
        backend->set_temp_dir(temp.path);
        auto updater = std::make_shared<UpdaterPlugin>([&] {
          auto options = options_for(release.settings());
          // With no hook set, install ends the process itself. Exit codes 3 to 6 would reveal
          // which stage went wrong instead of a clean exit with status 0.
          options.exit_process = nullptr;  // the real one
          return options;
        }());
        shell::Plugin state;
        state.name = "window-state";
        state.on_exit = [&](shell::AppHandle&) { test::write_file(marker, "written"); };
        auto app = shell::Builder(backend)
                       .plugin(make_updater_plugin(updater))
                       .plugin(state)
                       .setup(open_main_window)
                       .build(context_trusting_localhost());
        if (!app) std::exit(3);
        (void)run_in_app<Result<void>>(*backend, *app,
                                       [&](shell::AppHandle handle) -> Result<void> {
                                         auto found = check(*updater->create_updater(handle));
                                         if (!found || !*found) std::exit(4);
                                         auto bytes = download(**found);
                                         if (!bytes) std::exit(5);
                                         return install(**found, *bytes);
                                       });
        std::exit(6);  // not reached: install ends the process
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the placement file would have been written";
}

// Both bodies verify against their signatures but are not installers. Install must refuse them
// before any clean-up, writing or launching, so the temp folder stays empty, nothing is spawned
// and the window stays visible.
TEST(UpdaterPlugin, InstallRefusesWhatIsNotAnInstallerAndWritesNothing) {
  for (const std::string& bytes : {std::string("M"), std::string("PK\x03\x04 zip archive")}) {
    Release release(bytes);
    test::TempDir temp;
    auto backend = std::make_shared<HeadlessBackend>();
    backend->set_temp_dir(temp.path);
    auto updater = std::make_shared<UpdaterPlugin>(options_for(release.settings()));
    auto app = shell::Builder(backend)
                   .plugin(make_updater_plugin(updater))
                   .setup(open_main_window)
                   .build(context_trusting_localhost());
    ASSERT_TRUE(app);
    auto outcome = run_in_app<Outcome>(*backend, *app, [&](shell::AppHandle handle) -> Outcome {
      auto found = check(*updater->create_updater(handle));
      if (!found || !*found) return {fail("no update")};
      auto downloaded = download(**found);
      if (!downloaded) return {std::unexpected(downloaded.error())};
      auto installed = install(**found, *downloaded);
      return {installed, main_window_visible(handle)};
    });
    ASSERT_FALSE(outcome.installed);
    EXPECT_NE(outcome.installed.error().message.find("invalid installer format"), std::string::npos)
        << outcome.installed.error().message;
    EXPECT_TRUE(temp.entries().empty());
    EXPECT_TRUE(backend->spawned().empty());
    EXPECT_TRUE(outcome.window_visible) << "no clean-up ran";
  }
}

TEST(UpdaterPlugin, PageCommandsAnswerWithTheirWireForms) {
  Release release;
  test::TempDir temp;
  auto backend = std::make_shared<HeadlessBackend>();
  backend->set_temp_dir(temp.path);
  std::mutex events_mutex;
  std::vector<nlohmann::json> events;
  auto options = options_for(release.settings());
  // Only channel id 7 opens a sink. Messages are appended under the mutex, since they may arrive
  // from another thread.
  options.open_channel = [&](const shell::AppHandle&, const shell::CommandRequest&,
                             const nlohmann::json& argument) -> Result<ChannelSink> {
    if (argument != "__CHANNEL__:7") return fail("unknown channel");
    return ChannelSink([&](const nlohmann::json& message) {
      std::lock_guard lock(events_mutex);
      events.push_back(message);
    });
  };
  auto updater = std::make_shared<UpdaterPlugin>(options);
  auto app = shell::Builder(backend)
                 .plugin(make_updater_plugin(updater))
                 .build(context_trusting_localhost());
  ASSERT_TRUE(app);

  // The reply comes through a callback, possibly later. The callback holds its own share of the
  // promise, and the worker blocks on the future meanwhile.
  const auto call = [&](shell::AppHandle handle, std::string command, nlohmann::json args) {
    auto promise = std::make_shared<std::promise<shell::Reply>>();
    shell::CommandRequest request;
    request.command = std::move(command);
    request.body = std::move(args);
    const bool known = updater->handle_command(
        handle, std::move(request),
        [promise](shell::Reply reply) { promise->set_value(std::move(reply)); });
    EXPECT_TRUE(known);
    return promise->get_future().get();
  };
  // A JSON reply carries serialised text. An error reply fails the test and yields null so the
  // remaining checks can still run.
  const auto json_of = [](const shell::Reply& reply) {
    const auto* ok = std::get_if<shell::ReplyJson>(&reply);
    if (!ok) {
      ADD_FAILURE() << std::get<shell::ReplyError>(reply).value.dump();
      return nlohmann::json();
    }
    return nlohmann::json::parse(ok->json);
  };

  struct Replies {
    nlohmann::json check, download;
    shell::Reply bad_rid, unknown_channel;
    // Starts true, so a false can only come from `handle_command`.
    bool unknown_command = true;
  };
  auto replies = run_in_app<Replies>(*backend, *app, [&](shell::AppHandle handle) {
    Replies out;
    out.check =
        json_of(call(handle, "check",
                     {{"headers", nlohmann::json::array({{"X-Test", "1"}})}, {"timeout", 30000}}));
    // The download reply is a new resource id for the bytes, distinct from the update's id.
    out.download = json_of(call(
        handle, "download", {{"rid", out.check.value("rid", 0)}, {"onEvent", "__CHANNEL__:7"}}));
    // Unknown resource ids make install answer with an error mentioning "invalid".
    out.bad_rid = call(handle, "install", {{"updateRid", 999}, {"bytesRid", 998}});
    // Channel 8 is refused by `open_channel`, so the download answers with an error.
    out.unknown_channel = call(handle, "download",
                               {{"rid", out.check.value("rid", 0)}, {"onEvent", "__CHANNEL__:8"}});
    shell::CommandRequest other;
    other.command = "restart";
    // An unhandled command returns false.
    out.unknown_command = updater->handle_command(handle, other, [](shell::Reply) {});
    return out;
  });

  // "version" is normalised without the "v", "body" comes from the notes, and "rawJson" keeps the
  // manifest exactly as served.
  EXPECT_EQ(replies.check["currentVersion"], "1.2.0");
  EXPECT_EQ(replies.check["version"], "1.3.0");
  EXPECT_EQ(replies.check["date"], "2024-05-01T12:30:00Z");
  EXPECT_EQ(replies.check["body"], "New things");
  EXPECT_EQ(replies.check["rawJson"]["version"], "v1.3.0");
  EXPECT_TRUE(replies.check["rid"].is_number_unsigned());
  EXPECT_TRUE(replies.download.is_number_unsigned());
  EXPECT_NE(replies.download, replies.check["rid"]);
  ASSERT_TRUE(std::holds_alternative<shell::ReplyError>(replies.bad_rid));
  EXPECT_NE(std::get<shell::ReplyError>(replies.bad_rid).value.get<std::string>().find("invalid"),
            std::string::npos);
  ASSERT_TRUE(std::holds_alternative<shell::ReplyError>(replies.unknown_channel));
  EXPECT_FALSE(replies.unknown_command);

  // The expected sequence is one Started event with the full length, at least one Progress event,
  // then Finished. The Progress chunk lengths must add up to the installer size.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(),
            (nlohmann::json{{"event", "Started"},
                            {"data", {{"contentLength", release.installer().size()}}}}));
  std::size_t total = 0;
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    total += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(total, release.installer().size());
  EXPECT_EQ(events.back(), (nlohmann::json{{"event", "Finished"}}));
}
