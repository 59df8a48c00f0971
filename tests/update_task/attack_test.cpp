// The update attack table. Each row points one whole update attempt of a headless
// application (check, download, verification, install hand-over) at a hostile server
// on loopback, then points a second attempt in the same application at an honest one.
// A hostile attempt must show no prompt, write nothing, start nothing and leave the
// process running; the honest attempt after it must still reach the prompt.
//
// Every hostile release is a valid, signed release with exactly one defect, so a row
// fails if the one guard it names is missing.
#include <gtest/gtest.h>

#include <httplib.h>

#include <atomic>
#include <cstdio>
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
using Json = nlohmann::json;

// Short enough for a test, long enough that a busy machine never trips them on the
// honest attempt. The manifest limit is the application's own.
TransferLimits test_limits() {
  TransferLimits limits;
  limits.low_speed_time = 2s;
  limits.max_installer_bytes = 16u << 20;
  return limits;
}

std::string installer_bytes(std::string_view version) {
  std::string bytes = "MZ Morvane " + std::string(version) + " test installer\n";
  while (bytes.size() < (256u << 10)) bytes += "padding so the download has several chunks\n";
  return bytes;
}

// Hostile handlers end once the suite is over, so the servers can stop.
std::atomic<bool> closing = false;

void stall() {
  for (auto waited = 0ms; !closing && waited < 60s; waited += 20ms)
    std::this_thread::sleep_for(20ms);
}

// Writes `piece` again and again until the client goes away.
httplib::ContentProviderWithoutLength endless(std::string piece) {
  return [piece](size_t, httplib::DataSink& sink) {
    return !closing && sink.write(piece.data(), piece.size());
  };
}

enum class Host { Service, Untrusted, Misnamed };

// The servers of the table, made once: the service host with its trusted certificate,
// the same releases behind a certificate from an unknown CA and behind a trusted
// certificate for another name, and a plain-http server.
struct World {
  test::TempDir keys, untrusted_pki, misnamed_pki;
  test::SigningKey key = test::development_key();
  test::SigningKey other_key = test::make_signing_key(keys.path);
  std::string installer = installer_bytes("1.3.0");
  std::string old_installer = installer_bytes("1.1.9");
  std::string signature = key.sign_bytes(installer, "version:1.3.0");
  std::string old_signature = key.sign_bytes(old_installer, "version:1.1.9");
  std::string other_key_signature = other_key.sign_bytes(installer, "version:1.3.0");
  std::string equal_signature = key.sign_bytes(installer, "version:1.2.0");
  test::TestServer service{test::test_pki()};
  test::TestServer untrusted{test::make_pki(untrusted_pki.path)};
  test::TestServer misnamed{
      test::issue_certificate(test::test_pki(), misnamed_pki.path, "DNS:other.example")};
  test::TestServer plain{false};

  World() {
    for (auto* server : {&service, &untrusted, &misnamed, &plain}) serve_release(*server);
    serve_attacks(service.routes());
    for (auto* server : {&service, &untrusted, &misnamed, &plain}) server->start();
  }

  std::string url(Host host, std::string_view path) const {
    switch (host) {
      case Host::Untrusted:
        return untrusted.url(path);
      case Host::Misnamed:
        return misnamed.url(path);
      case Host::Service:
        break;
    }
    return service.url(path);
  }

  static Json manifest(std::string_view version, const std::string& url,
                       const std::string& signature) {
    return {{"version", version},
            {"pub_date", "2026-01-01T00:00:00Z"},
            {"platforms", {{"windows-x86_64-nsis", {{"url", url}, {"signature", signature}}}}}};
  }

  // The honest release under /good/ on `server`, its installer on that server too.
  void serve_release(test::TestServer& server) {
    server.routes().Get(
        "/good/latest.json", [this, &server](const httplib::Request&, httplib::Response& response) {
          response.set_content(manifest("1.3.0", server.url("/good/setup.exe"), signature).dump(),
                               "application/json");
        });
    server.routes().Get("/good/setup.exe",
                        [this](const httplib::Request&, httplib::Response& response) {
                          response.set_content(installer, "application/octet-stream");
                        });
  }

  void serve_attacks(httplib::Server& routes) {
    const auto json = [](Json value) {
      return [value](const httplib::Request&, httplib::Response& response) {
        response.set_content(value.dump(), "application/json");
      };
    };
    const auto good_url = [this] { return service.url("/good/setup.exe"); };

    // Redirects of the manifest request: to another host (the certificate trusted for
    // the service host does not follow), to plain http (a full honest release there).
    routes.Get("/to-other-host/latest.json", [this](const httplib::Request&, httplib::Response& r) {
      r.set_redirect(service.url("/good/latest.json", "127.0.0.1"));
    });
    routes.Get("/to-plain-http/latest.json", [this](const httplib::Request&, httplib::Response& r) {
      r.set_redirect(plain.url("/good/latest.json"));
    });
    // A redirect whose own body never ends, to a missing manifest.
    routes.Get("/redirect-endless/latest.json", [](const httplib::Request&, httplib::Response& r) {
      r.status = 302;
      r.set_header("Location", "/missing.json");
      r.set_chunked_content_provider("text/html", endless(std::string(64 << 10, ' ')));
    });

    routes.Get("/loop/latest.json", [](const httplib::Request&, httplib::Response& r) {
      r.set_redirect("/loop/latest.json");
    });
    // Ten megabytes of response headers.
    routes.Get("/huge-headers/latest.json", [](const httplib::Request&, httplib::Response& r) {
      for (int i = 0; i < 10'000; ++i)
        r.set_header("X-Filler-" + std::to_string(i), std::string(1000, 'h'));
      r.set_content("{}", "application/json");
    });
    // An installer URL that is not fetched over the network.
    routes.Get("/file-url/latest.json", [=, this](const httplib::Request& q, httplib::Response& r) {
      json(manifest("1.3.0", "file:///etc/passwd", signature))(q, r);
    });

    // The installer and its signature.
    routes.Get("/tampered/latest.json", [=, this](const httplib::Request& q, httplib::Response& r) {
      json(manifest("1.3.0", service.url("/tampered/setup.exe"), signature))(q, r);
    });
    routes.Get("/tampered/setup.exe", [this](const httplib::Request&, httplib::Response& r) {
      std::string bytes = installer;
      bytes[bytes.size() / 2] ^= 1;
      r.set_content(bytes, "application/octet-stream");
    });
    routes.Get("/other-key/latest.json",
               [=, this](const httplib::Request& q, httplib::Response& r) {
                 json(manifest("1.3.0", good_url(), other_key_signature))(q, r);
               });
    // Mix and match: the old release's file and signature announced as the new version.
    routes.Get("/mixed/latest.json", [=, this](const httplib::Request& q, httplib::Response& r) {
      json(manifest("1.3.0", service.url("/old/setup.exe"), old_signature))(q, r);
    });
    routes.Get("/old/setup.exe", [this](const httplib::Request&, httplib::Response& r) {
      r.set_content(old_installer, "application/octet-stream");
    });
    // Rollback: an honestly signed older release, and the running version itself.
    routes.Get("/older/latest.json", [=, this](const httplib::Request& q, httplib::Response& r) {
      json(manifest("1.1.9", service.url("/old/setup.exe"), old_signature))(q, r);
    });
    routes.Get("/equal/latest.json", [=, this](const httplib::Request& q, httplib::Response& r) {
      json(manifest("1.2.0", good_url(), equal_signature))(q, r);
    });

    // Bodies that never end, at full speed.
    routes.Get("/endless-manifest/latest.json", [](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider(
          "application/json", [](size_t offset, httplib::DataSink& sink) {
            if (offset == 0) {
              const std::string start = R"({"version": "1.3.0", "notes": ")";
              if (!sink.write(start.data(), start.size())) return false;
            }
            return endless(std::string(64 << 10, 'a'))(offset, sink);
          });
    });
    routes.Get("/endless-installer/latest.json",
               [=, this](const httplib::Request& q, httplib::Response& r) {
                 json(manifest("1.3.0", service.url("/endless/setup.exe"), signature))(q, r);
               });
    routes.Get("/endless/setup.exe", [](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("application/octet-stream",
                                     endless("MZ" + std::string(64 << 10, 'x')));
    });
    // An installer announced as 1 TiB, whose body comes at full speed.
    routes.Get("/announced-huge/latest.json",
               [=, this](const httplib::Request& q, httplib::Response& r) {
                 json(manifest("1.3.0", service.url("/announced-huge/setup.exe"), signature))(q, r);
               });
    routes.Get("/announced-huge/setup.exe", [](const httplib::Request&, httplib::Response& r) {
      const std::string piece = "MZ" + std::string(64 << 10, 'x');
      r.set_content_provider(std::size_t{1} << 40, "application/octet-stream",
                             [piece](size_t, size_t, httplib::DataSink& sink) {
                               return !closing && sink.write(piece.data(), piece.size());
                             });
    });

    // Bodies that stall: after the head and part of the body, or before any answer.
    routes.Get("/stalled-manifest/latest.json", [](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("application/json",
                                     [](size_t offset, httplib::DataSink& sink) {
                                       const std::string start = R"({"version": "1.3)";
                                       if (offset == 0)
                                         return sink.write(start.data(), start.size());
                                       stall();
                                       return false;
                                     });
    });
    routes.Get("/stalled-installer/latest.json",
               [=, this](const httplib::Request& q, httplib::Response& r) {
                 json(manifest("1.3.0", service.url("/stalled/setup.exe"), signature))(q, r);
               });
    routes.Get("/stalled/setup.exe", [this](const httplib::Request&, httplib::Response& r) {
      r.set_chunked_content_provider("application/octet-stream",
                                     [this](size_t offset, httplib::DataSink& sink) {
                                       if (offset == 0) return sink.write(installer.data(), 4096);
                                       stall();
                                       return false;
                                     });
    });
    routes.Get("/silent/latest.json", [](const httplib::Request&, httplib::Response& r) {
      stall();
      r.status = 503;
    });

    // Manifests that are too big or too deep, otherwise valid and pointing at the
    // honest installer.
    routes.Get("/huge-manifest/latest.json",
               [=, this](const httplib::Request&, httplib::Response& r) {
                 auto text = manifest("1.3.0", good_url(), signature).dump();
                 text.pop_back();
                 const std::string start = text + R"(, "notes": ")", end = "\"}";
                 const std::size_t length = 100'000'000;
                 r.set_content_provider(
                     length, "application/json",
                     [start, end, length](size_t offset, size_t, httplib::DataSink& sink) {
                       if (closing) return false;
                       if (offset == 0) return sink.write(start.data(), start.size());
                       if (offset + end.size() == length) return sink.write(end.data(), end.size());
                       const std::string filler(
                           std::min<std::size_t>(64 << 10, length - end.size() - offset), 'a');
                       return sink.write(filler.data(), filler.size());
                     });
               });
    routes.Get("/deep-manifest/latest.json", [=, this](const httplib::Request&,
                                                       httplib::Response& r) {
      auto text = manifest("1.3.0", good_url(), signature).dump();
      text.pop_back();
      constexpr std::size_t depth = 100'000;
      r.set_content(text + R"(, "x": )" + std::string(depth, '[') + std::string(depth, ']') + "}",
                    "application/json");
    });
  }
};

World* world = nullptr;

struct Row {
  const char* name;
  Host host;
  const char* path;
  AttemptEnd end;  // where the hostile attempt must stop
};

std::ostream& operator<<(std::ostream& out, const Row& row) {
  return out << row.name;
}

const char* stage(AttemptEnd end) {
  switch (end) {
    case AttemptEnd::NoUpdater:
      return "no updater";
    case AttemptEnd::CheckFailed:
      return "check failed";
    case AttemptEnd::UpToDate:
      return "up to date";
    case AttemptEnd::DownloadFailed:
      return "download failed";
    case AttemptEnd::Declined:
      return "prompt declined";
    case AttemptEnd::InstallFailed:
      return "install failed";
  }
  return "?";
}

const Row kRows[] = {
    {"UntrustedCertificate", Host::Untrusted, "/good/latest.json", AttemptEnd::CheckFailed},
    {"CertificateForAnotherName", Host::Misnamed, "/good/latest.json", AttemptEnd::CheckFailed},
    {"RedirectToAnotherHost", Host::Service, "/to-other-host/latest.json", AttemptEnd::CheckFailed},
    {"RedirectToPlainHttp", Host::Service, "/to-plain-http/latest.json", AttemptEnd::CheckFailed},
    {"RedirectWithEndlessBody", Host::Service, "/redirect-endless/latest.json",
     AttemptEnd::CheckFailed},
    {"EndlessRedirectLoop", Host::Service, "/loop/latest.json", AttemptEnd::CheckFailed},
    {"HeadersOf10MB", Host::Service, "/huge-headers/latest.json", AttemptEnd::CheckFailed},
    {"InstallerUrlOfAnotherScheme", Host::Service, "/file-url/latest.json",
     AttemptEnd::DownloadFailed},
    {"TamperedInstaller", Host::Service, "/tampered/latest.json", AttemptEnd::DownloadFailed},
    {"SignatureFromAnotherKey", Host::Service, "/other-key/latest.json",
     AttemptEnd::DownloadFailed},
    {"SignedForAnotherVersion", Host::Service, "/mixed/latest.json", AttemptEnd::DownloadFailed},
    {"OlderVersion", Host::Service, "/older/latest.json", AttemptEnd::UpToDate},
    {"EqualVersion", Host::Service, "/equal/latest.json", AttemptEnd::UpToDate},
    {"EndlessManifest", Host::Service, "/endless-manifest/latest.json", AttemptEnd::CheckFailed},
    {"EndlessInstaller", Host::Service, "/endless-installer/latest.json",
     AttemptEnd::DownloadFailed},
    {"InstallerAnnouncedAs1TiB", Host::Service, "/announced-huge/latest.json",
     AttemptEnd::DownloadFailed},
    {"StalledManifest", Host::Service, "/stalled-manifest/latest.json", AttemptEnd::CheckFailed},
    {"StalledInstaller", Host::Service, "/stalled-installer/latest.json",
     AttemptEnd::DownloadFailed},
    {"SilentServer", Host::Service, "/silent/latest.json", AttemptEnd::CheckFailed},
    {"Manifest100MB", Host::Service, "/huge-manifest/latest.json", AttemptEnd::CheckFailed},
    {"ManifestNested100000Deep", Host::Service, "/deep-manifest/latest.json",
     AttemptEnd::CheckFailed},
};

// What one row's two attempts did.
struct Outcome {
  AttemptEnd hostile = AttemptEnd::NoUpdater, honest = AttemptEnd::NoUpdater;
  std::string hostile_error;  // why the hostile attempt ended, for the record
  std::chrono::milliseconds hostile_took{};
  std::size_t prompts_after_hostile = 0, spawned_after_hostile = 0;
  std::vector<fs::path> written_after_hostile;
  std::vector<ScriptedDialogs::ShownMessage> prompts;
  std::vector<shell::headless::Spawned> spawned;
  std::vector<int> exits;
  bool window_visible = false;
  bool finished = false;
};

// The application's steps, keeping the error that ended the attempt.
class RecordingSteps final : public AttemptSteps {
 public:
  RecordingSteps(shell::AppHandle handle, std::function<Result<Updater>()> create)
      : steps_(std::move(handle), std::move(create)) {}
  Result<void> create_updater() override { return keep(steps_.create_updater()); }
  Result<std::optional<std::string>> check() override { return keep(steps_.check()); }
  Result<void> download() override { return keep(steps_.download()); }
  bool ask_restart(const std::string& version) override { return steps_.ask_restart(version); }
  Result<void> install() override { return keep(steps_.install()); }
  std::string error;

 private:
  template <class T>
  T keep(T result) {
    if (!result) error = result.error().message;
    return result;
  }
  UpdaterSteps steps_;
};

std::shared_ptr<UpdaterPlugin> make_updater(const std::string& endpoint, std::mutex& mutex,
                                            std::vector<int>& exits) {
  PluginOptions options;
  options.settings = {{"endpoints", {endpoint}}, {"pubkey", world->key.pubkey()}};
  options.app_name = "Morvane";
  options.version = *Version::parse("1.2.0");
  options.args = std::vector<std::string>{"/opt/morvane/morvane"};
  options.executable = "/opt/morvane/morvane";
  options.exit_process = [&](int code) {
    std::scoped_lock lock(mutex);
    exits.push_back(code);
  };
  options.limits = test_limits();
  return std::make_shared<UpdaterPlugin>(std::move(options));
}

// One application, its main window open, an update thread that makes a hostile then
// an honest attempt; every prompt is answered "Later".
Outcome run_row(const std::string& hostile_endpoint, const test::TempDir& temp) {
  auto backend = std::make_shared<HeadlessBackend>();
  auto dialogs = std::make_shared<ScriptedDialogs>();
  backend->set_dialogs(dialogs);
  backend->set_temp_dir(temp.path);
  dialogs->queue_message_answer(1);
  dialogs->queue_message_answer(1);

  Outcome outcome;
  std::mutex mutex;
  auto hostile = make_updater(hostile_endpoint, mutex, outcome.exits);
  auto honest = make_updater(world->service.url("/good/latest.json"), mutex, outcome.exits);
  EXPECT_TRUE(honest->init());

  shell::Context context{.identifier = "com.morvane.test", .product_name = "Morvane"};
  context.trusted_certificate_pem = test::test_pki().ca_pem;
  context.trusted_host = "localhost";
  auto app = shell::Builder(backend).plugin(make_updater_plugin(hostile)).build(context);
  EXPECT_TRUE(app) << app.error().message;
  if (!app) return outcome;

  auto handle = app->handle();
  std::atomic<bool> finished = false;
  std::thread update_thread;
  backend->then([&] {
    shell::WindowDescription main;
    main.label = "main";
    EXPECT_TRUE(handle.create_window(main));
    update_thread = std::thread([&] {
      std::string error;
      const auto attempt = [&](const std::shared_ptr<UpdaterPlugin>& updater) {
        RecordingSteps steps(handle, [&] { return updater->create_updater(handle); });
        const auto end = run_attempt(steps);
        error = steps.error;
        return end;
      };
      const auto started = std::chrono::steady_clock::now();
      outcome.hostile = attempt(hostile);
      outcome.hostile_error = error;
      outcome.hostile_took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - started);
      outcome.prompts_after_hostile = dialogs->messages().size();
      outcome.spawned_after_hostile = backend->spawned().size();
      outcome.written_after_hostile = temp.entries();
      outcome.honest = attempt(honest);
      finished = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!finished && std::chrono::steady_clock::now() < deadline) {
      backend->run_until_idle();
      std::this_thread::sleep_for(1ms);
    }
    outcome.finished = finished;
    outcome.window_visible = handle.get_window("main")->is_visible().value_or(false);
    handle.exit(0);
  });
  EXPECT_TRUE(app->run());
  if (!outcome.finished) {
    // A hung attempt cannot be joined; end the run here rather than hang the suite.
    ADD_FAILURE() << "the attempts did not end within 60 s";
    std::fflush(nullptr);
    std::_Exit(1);
  }
  update_thread.join();
  outcome.prompts = dialogs->messages();
  outcome.spawned = backend->spawned();
  return outcome;
}

class UpdateAttack : public ::testing::TestWithParam<Row> {
 protected:
  static void SetUpTestSuite() {
    closing = false;
    world = new World();
  }
  static void TearDownTestSuite() {
    closing = true;
    delete world;
    world = nullptr;
  }
};

TEST_P(UpdateAttack, NothingHappensAndTheNextAttemptStillWorks) {
  const Row& row = GetParam();
  test::TempDir temp;
  const auto outcome = run_row(world->url(row.host, row.path), temp);

  std::printf("[ attack ] %-28s %-16s %6lld ms  %s\n", row.name, stage(outcome.hostile),
              static_cast<long long>(outcome.hostile_took.count()), outcome.hostile_error.c_str());
  RecordProperty("hostile_attempt_ms", static_cast<int>(outcome.hostile_took.count()));
  EXPECT_EQ(stage(outcome.hostile), stage(row.end));
  EXPECT_EQ(outcome.prompts_after_hostile, 0u) << "no restart prompt";
  EXPECT_EQ(outcome.spawned_after_hostile, 0u) << "nothing started";
  EXPECT_TRUE(outcome.written_after_hostile.empty()) << "nothing written";
  EXPECT_TRUE(outcome.exits.empty()) << "the process keeps running";
  EXPECT_TRUE(outcome.window_visible) << "the exit clean-up did not run";

  // The honest attempt in the same application reaches the prompt; "Later" keeps it
  // from writing anything.
  EXPECT_EQ(stage(outcome.honest), stage(AttemptEnd::Declined));
  ASSERT_EQ(outcome.prompts.size(), 1u);
  EXPECT_EQ(outcome.prompts[0].spec.text, "Morvane 1.3.0 is ready. Restart now to use it?");
  EXPECT_TRUE(outcome.spawned.empty());
  EXPECT_TRUE(temp.entries().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, UpdateAttack, ::testing::ValuesIn(kRows),
                         [](const auto& row) { return std::string(row.param.name); });

// The harness sees a prompt in the first attempt: with the honest release there, it
// reaches the prompt twice.
TEST_F(UpdateAttack, HonestReleaseAsControl) {
  test::TempDir temp;
  const auto outcome = run_row(world->url(Host::Service, "/good/latest.json"), temp);
  EXPECT_EQ(stage(outcome.hostile), stage(AttemptEnd::Declined));
  EXPECT_EQ(outcome.prompts_after_hostile, 1u);
  EXPECT_EQ(outcome.prompts.size(), 2u);
}

}  // namespace
}  // namespace morvane::update
