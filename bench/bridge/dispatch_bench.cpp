// The shell side of one page call, without the engine: parsing, the key, origin and
// grant checks, dispatch to a family that answers at once, and the reply.
#include <benchmark/benchmark.h>

#include "bridge/bridge.h"
#include "bridge/invoke_key.h"
#include "bridge/names.h"
#include "bridge/transport.h"
#include "shell/headless/headless.h"

using namespace morvane;
using namespace morvane::bridge;

namespace {

// Builds a headless app with the bridge installed. Its "test" plugin echoes the JSON body back,
// and it opens a window labelled "main" at the app's origin, so a call passes the key, origin and
// grant checks. The Dispatcher shares the app's PageAuthority.
struct Fixture {
  Fixture() {
    backend = std::make_shared<shell::headless::HeadlessBackend>();
    shell::Builder builder(backend);
    auto capability = config::application_capability("desk.morvane.test");
    auto tables =
        config::resolve_capabilities(std::span(&capability, 1), config::permission_catalogue())
            .value();
    // Adds an allowed entry for plugin:test|echo whose glob is "main", matching the label of the
    // window created below.
    tables.allowed["plugin:test|echo"] = {
        {std::nullopt, {Glob::compile("main").value()}, {}, std::nullopt}};
    config::LocalOrigins origins{std::string(kAppHostName),
                                 Url::parse("https://desk.morvane.test/").value(),
                                 {std::string(kProtocol)}};
    authority = std::make_shared<const config::PageAuthority>(std::move(tables), origins,
                                                              std::string(kChannelFetchCommand));
    (void)install_bridge(builder, BridgeConfig{.authority = authority});
    shell::Plugin test;
    test.name = "test";
    // Replies within the call with the body serialized back, and returns true, so dispatch never
    // waits on another thread.
    test.commands = [](shell::AppHandle&, shell::CommandRequest request, shell::Responder respond) {
      respond(shell::ReplyJson{std::get<nlohmann::json>(request.body).dump()});
      return true;
    };
    builder.plugin(std::move(test));
    app.emplace(builder.build(shell::Context{.identifier = "com.morvane.bench"}).value());
    handle.emplace(app->handle());
    shell::WindowDescription description;
    description.label = "main";
    description.url = "https://desk.morvane.test/desk";
    (void)handle->create_window(description);
    dispatcher.emplace(authority);
  }
  std::shared_ptr<shell::headless::HeadlessBackend> backend;
  std::shared_ptr<const config::PageAuthority> authority;
  std::optional<shell::App> app;
  std::optional<shell::AppHandle> handle;
  std::optional<Dispatcher> dispatcher;
};

// Function-local static: the app is built once, on the first benchmark's first call, and both
// benchmarks share it, so its setup is never timed.
Fixture& fixture() {
  static Fixture f;
  return f;
}

void ProtocolCall(benchmark::State& state) {
  Fixture& f = fixture();
  shell::SchemeRequest request;
  request.method = "POST";
  // The path is "plugin:test|echo" percent-encoded. The headers carry the invoke key, the page
  // origin and the callback and error ids 11 and 12.
  request.uri = "ipc://localhost/plugin%3Atest%7Cecho";
  request.headers = {{"content-type", "application/json"},
                     {"morvane-invoke-key", invoke_key()},
                     {"origin", "https://desk.morvane.test"},
                     {"morvane-callback", "11"},
                     {"morvane-error", "12"}};
  request.body = {'{', '}'};
  request.window = request.webview = "main";
  // The request is built once. Each iteration runs the whole serve path and keeps only the reply's
  // size, which DoNotOptimize holds so the reply cannot be optimized away.
  for (auto _ : state) {
    std::size_t size = 0;
    serve_protocol_request(
        *f.dispatcher, *f.handle, request,
        [&size](shell::SchemeResponse response) { size = response.body.size(); });
    benchmark::DoNotOptimize(size);
  }
}
BENCHMARK(ProtocolCall);

void MessageCall(benchmark::State& state) {
  Fixture& f = fixture();
  // Serialized once outside the loop. The options carry the protocol-blocked flag alongside the
  // invoke key, followed by the page URL and the "main" labels.
  const shell::ScriptMessage message{
      nlohmann::json{{"cmd", "plugin:test|echo"},
                     {"callback", 21},
                     {"error", 22},
                     {"payload", nlohmann::json::object()},
                     {"options", {{std::string(kProtocolBlockedFlag), true}}},
                     {std::string(kInvokeKeyField), invoke_key()}}
          .dump(),
      "https://desk.morvane.test/desk", "main", "main"};
  for (auto _ : state) serve_message(*f.dispatcher, *f.handle, message);
}
BENCHMARK(MessageCall);

}  // namespace

BENCHMARK_MAIN();
