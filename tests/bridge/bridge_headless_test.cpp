// The bridge end to end over the headless platform: injection, both transports,
// the dispatcher's order, replies, channels and the window family.
#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>
#include <thread>

#include "bridge/args.h"
#include "bridge/bridge.h"
#include "bridge/channel.h"
#include "bridge/invoke_key.h"
#include "bridge/names.h"
#include "bridge/scripts.h"
#include "shell/headless/headless.h"

using namespace morvane;
using namespace morvane::bridge;
using nlohmann::json;
using shell::headless::HeadlessBackend;
using shell::headless::HeadlessWebView;
using shell::headless::HeadlessWindow;

namespace {

constexpr std::string_view kServicePage = "https://desk.morvane.test/desk";
constexpr std::string_view kServiceOrigin = "https://desk.morvane.test";

shell::Bytes bytes_of(std::string_view text) {
  return shell::Bytes(text.begin(), text.end());
}
std::string text_of(const shell::Bytes& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

shell::Bytes pattern_bytes(std::size_t size) {
  shell::Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i % 251);
  return bytes;
}

// A JSON array text of exactly `size` bytes: ["aaa..."]
std::string json_of_size(std::size_t size) {
  return "[\"" + std::string(size - 4, 'a') + "\"]";
}

std::string encode_component(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Commands of a "test" family that exercise replies, arguments and channels.
shell::Plugin test_family() {
  shell::Plugin plugin;
  plugin.name = "test";
  plugin.commands = [](shell::AppHandle& handle, shell::CommandRequest request,
                       shell::Responder respond) {
    const std::string& command = request.command;
    if (command == "echo") {
      if (auto* raw = std::get_if<shell::Bytes>(&request.body)) {
        respond(shell::ReplyBytes{*raw});
      } else {
        respond(shell::ReplyJson{std::get<json>(request.body).dump()});
      }
    } else if (command == "json_of_size") {
      auto size = required_arg<std::size_t>(request, "size");
      if (!size) return respond(shell::ReplyError{size.error().message}), true;
      respond(shell::ReplyJson{json_of_size(*size)});
    } else if (command == "bytes_of_size") {
      auto size = required_arg<std::size_t>(request, "size");
      if (!size) return respond(shell::ReplyError{size.error().message}), true;
      respond(shell::ReplyBytes{pattern_bytes(*size)});
    } else if (command == "args") {
      auto value = required_arg<std::string>(request, "value");
      if (!value) return respond(shell::ReplyError{value.error().message}), true;
      auto count = optional_arg<int>(request, "count");
      if (!count) return respond(shell::ReplyError{count.error().message}), true;
      respond(shell::ReplyJson{json{{"value", *value}, {"count", count->value_or(-1)}}.dump()});
    } else if (command == "stream") {
      auto channel = channel_arg(handle, request, "onEvent");
      if (!channel) return respond(shell::ReplyError{channel.error().message}), true;
      auto count = required_arg<int>(request, "count");
      if (!count) return respond(shell::ReplyError{count.error().message}), true;
      auto size = optional_arg<std::size_t>(request, "size");
      // Four threads send at once; the indexes still come out distinct.
      handle.executor().spawn(
          [channel = *channel, count = *count, size = size->value_or(0), respond]() mutable {
            std::vector<std::thread> senders;
            for (int t = 0; t < 4; ++t) {
              senders.emplace_back([&channel, count, t, size] {
                for (int i = t; i < count; i += 4) {
                  if (size) {
                    channel.send_bytes(pattern_bytes(size));
                  } else {
                    channel.send(json{{"n", i}});
                  }
                }
              });
            }
            for (auto& sender : senders) sender.join();
            channel.finish();
            respond(shell::ReplyJson{"null"});
          });
    } else if (command == "progress") {
      // A family that reads its own arguments, as the updater does with "onEvent".
      const auto& args = std::get<json>(request.body);
      auto sink = open_json_channel(handle, request, args.value("onEvent", json()));
      if (!sink) return respond(shell::ReplyError{sink.error().message}), true;
      (*sink)(json{{"event", "Started"}});
      (*sink)(json{{"event", "Finished"}});
      respond(shell::ReplyJson{"null"});
    } else if (command == "unwritable") {
      respond(shell::ReplyError{json(std::string("bad \xff utf-8"))});
    } else if (command == "twice") {
      respond(shell::ReplyJson{"1"});
      respond(shell::ReplyJson{"2"});
    } else if (command == "scope") {
      respond(shell::ReplyJson{json(request.scope.allow).dump()});
    } else {
      return false;
    }
    return true;
  };
  return plugin;
}

config::GrantEntry local_entry(std::optional<std::uint64_t> scope = std::nullopt) {
  return {std::nullopt, {Glob::compile("main").value()}, {}, scope};
}

// The application's grants plus test-only ones, all for local callers of window "main".
std::shared_ptr<const config::PageAuthority> test_authority() {
  auto capability = config::application_capability("desk.morvane.test");
  auto tables =
      config::resolve_capabilities(std::span(&capability, 1), config::permission_catalogue())
          .value();
  for (const char* command :
       {"plugin:test|echo", "plugin:test|json_of_size", "plugin:test|bytes_of_size",
        "plugin:test|args", "plugin:test|stream", "plugin:test|progress", "plugin:test|unwritable",
        "plugin:test|twice", "plugin:test|missing", "plugin:nope|x", "plugin:window|nonexistent"}) {
    tables.allowed[command] = {local_entry()};
  }
  tables.allowed["plugin:test|scope"] = {local_entry(5)};
  tables.command_scopes[5] = {{json{{"url", "a"}}}, {}};
  tables.global_scopes["test"] = {{json{{"url", "b"}}}, {}};
  config::LocalOrigins origins;
  origins.app_host_name = std::string(kAppHostName);
  origins.front_end = Url::parse("https://desk.morvane.test/").value();
  origins.protocols = {std::string(kProtocol)};
  return std::make_shared<const config::PageAuthority>(std::move(tables), std::move(origins),
                                                       std::string(kChannelFetchCommand));
}

struct Answer {
  int status = 0;
  std::string reply;  // the reply-status header
  std::string content_type;
  std::string body;
  shell::Headers headers;
};

class BridgeOverHeadless : public ::testing::Test {
 protected:
  // Builds the app with the bridge and runs `body` on its main thread.
  void run(const std::function<void()>& body) {
    backend_ = std::make_shared<HeadlessBackend>();
    shell::Builder builder(backend_);
    BridgeConfig config{.authority = test_authority()};
    ASSERT_TRUE(install_bridge(builder, config));
    builder.plugin(test_family());
    auto app = builder.build(shell::Context{.identifier = "com.morvane.test"});
    ASSERT_TRUE(app) << app.error().message;
    handle_.emplace(app->handle());
    backend_->then([&] {
      shell::WindowDescription description;
      description.label = "main";
      description.url = std::string(kServicePage);
      auto created = handle_->create_window(description);
      ASSERT_TRUE(created) << created.error().message;
      backend_->run_until_idle();  // the first load
      body();
      handle_->exit(0);
    });
    auto ran = app->run();
    ASSERT_TRUE(ran);
    EXPECT_FALSE(backend_->timed_out());
    handle_.reset();
  }

  HeadlessWindow& window() { return *backend_->window("main"); }
  HeadlessWebView& page() { return window().page(); }

  shell::SchemeRequest request(std::string_view command, std::string body = "{}",
                               shell::Headers extra = {}) {
    shell::SchemeRequest request;
    request.method = "POST";
    request.uri = "ipc://localhost/" + encode_component(command);
    request.headers = {{"content-type", "application/json"},
                       {"morvane-invoke-key", invoke_key()},
                       {"origin", std::string(kServiceOrigin)},
                       {"morvane-callback", "11"},
                       {"morvane-error", "12"}};
    for (auto& [name, value] : extra) request.headers[name] = value;
    request.body = bytes_of(body);
    return request;
  }

  // Sends a request over the protocol; nullopt when it was dropped unanswered.
  std::optional<Answer> send(shell::SchemeRequest request) {
    auto future = page().scheme_request(std::move(request));
    EXPECT_TRUE(backend_->wait_for(future));
    auto response = future.get();
    if (!response) return std::nullopt;
    Answer answer{response->status, "", "", text_of(response->body), response->headers};
    if (auto found = response->headers.find("morvane-reply"); found != response->headers.end())
      answer.reply = found->second;
    if (auto found = response->headers.find("content-type"); found != response->headers.end())
      answer.content_type = found->second;
    return answer;
  }
  std::optional<Answer> call(std::string_view command, std::string body = "{}",
                             shell::Headers extra = {}) {
    return send(request(command, std::move(body), std::move(extra)));
  }

  json record(std::string_view command, json payload = json::object(), bool blocked = false) {
    return {{"cmd", command},
            {"callback", 21},
            {"error", 22},
            {"payload", std::move(payload)},
            {"options", {{std::string(kProtocolBlockedFlag), blocked}}},
            {std::string(kInvokeKeyField), invoke_key()}};
  }

  // Posts a message and waits until the page has been sent `expected` more scripts.
  std::vector<std::string> post(const std::string& text, std::size_t expected = 1) {
    const std::size_t before = page().evaluated_scripts().size();
    page().post_message(std::string(kMessageHandler), text);
    settle([&] { return page().evaluated_scripts().size() >= before + expected; });
    backend_->run_until_idle();
    const auto& all = page().evaluated_scripts();
    return {all.begin() + static_cast<std::ptrdiff_t>(before), all.end()};
  }

  void settle(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done() && std::chrono::steady_clock::now() < deadline) {
      backend_->run_until_idle();
      if (done()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(done()) << "timed out";
  }

  // The data id a channel-fetch script asks for.
  static std::optional<std::string> fetched_id(const std::string& script) {
    std::smatch match;
    static const std::regex id(R"re(\["Morvane-Channel-Data"\]: "(\d+)")re");
    if (!std::regex_search(script, match, id)) return std::nullopt;
    return match[1];
  }

  std::shared_ptr<HeadlessBackend> backend_;
  std::optional<shell::AppHandle> handle_;
};

std::string refusal(std::string_view command) {
  return json("Command " + std::string(command) + " not allowed by ACL").dump();
}

}  // namespace

TEST_F(BridgeOverHeadless, InjectsTheScriptsInOrderWithTheKeyOnlyInTheTransport) {
  run([&] {
    const auto& scripts = page().document_start_scripts();
    ASSERT_EQ(scripts.size(), 5u);
    EXPECT_EQ(scripts[0], marker_script());
    EXPECT_EQ(scripts[1], transport_script({.invoke_key = invoke_key()}));
    EXPECT_EQ(scripts[2], metadata_script("main", "main"));
    EXPECT_EQ(scripts[3], main_script({.invoke_key = invoke_key()}));
    EXPECT_EQ(scripts[4], path_script());
    for (std::size_t i = 0; i < scripts.size(); ++i) {
      EXPECT_EQ(scripts[i].find(invoke_key()) != std::string::npos, i == 1) << i;
    }
  });
  EXPECT_EQ(invoke_key().size(), 20u);
}

TEST_F(BridgeOverHeadless, GrantedWindowCommandsReachTheWindow) {
  run([&] {
    auto drag = call("plugin:window|start_dragging");
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->status, 200);
    EXPECT_EQ(drag->reply, "ok");
    EXPECT_EQ(drag->content_type, "application/json");
    EXPECT_EQ(drag->body, "null");
    EXPECT_EQ(drag->headers.at("access-control-allow-origin"), "*");
    EXPECT_EQ(drag->headers.at("access-control-expose-headers"), "Morvane-Reply");
    EXPECT_EQ(window().drags_started(), 1);

    ASSERT_EQ(call("plugin:window|internal_toggle_maximize")->body, "null");
    EXPECT_TRUE(window().is_maximized().value());
    call("plugin:window|internal_toggle_maximize");
    EXPECT_FALSE(window().is_maximized().value());
    window().set_resizable(false);
    call("plugin:window|internal_toggle_maximize");
    EXPECT_FALSE(window().is_maximized().value()) << "a fixed-size window stays as it is";

    auto named = call("plugin:window|start_dragging", R"({"label":"main"})");
    EXPECT_EQ(named->body, "null");
    auto ghost = call("plugin:window|start_dragging", R"({"label":"ghost"})");
    EXPECT_EQ(ghost->reply, "error");
    EXPECT_EQ(ghost->body, R"("window not found")");
    auto wrong = call("plugin:window|start_dragging", R"({"label":5})");
    EXPECT_EQ(wrong->body,
              json("invalid args `label` for command `start_dragging`: type must be string, "
                   "but is number")
                  .dump());
    EXPECT_EQ(window().drags_started(), 2);
  });
}

TEST_F(BridgeOverHeadless, DispatchOrderKeyThenOriginThenGrantsThenLookup) {
  run([&] {
    // Refusals come before any lookup: unknown families are refused, not "not found".
    for (const char* command : {"plugin:dialog|message", "plugin:window|set_title",
                                "plugin:nonexistent|x", "plugin:window"}) {
      auto refused = call(command);
      ASSERT_TRUE(refused) << command;
      EXPECT_EQ(refused->status, 200);
      EXPECT_EQ(refused->reply, "error");
      EXPECT_EQ(refused->content_type, "application/json");
      EXPECT_EQ(refused->body, refusal(command));
    }
    // Granted names whose family or command is missing.
    EXPECT_EQ(call("plugin:nope|x")->body, R"("Command x not found")");
    EXPECT_EQ(call("plugin:window|nonexistent")->body, R"("Command nonexistent not found")");
    EXPECT_EQ(call("plugin:test|missing")->body, R"("Command missing not found")");
    // Application commands: local callers reach the (empty) application handler.
    EXPECT_EQ(call("greet")->body, R"("Command greet not found")");
    EXPECT_EQ(call("greet", "{}", {{"origin", "https://evil.example"}})->body, refusal("greet"));
    // The same granted command from a page that is not the service's.
    EXPECT_EQ(
        call("plugin:window|start_dragging", "{}", {{"origin", "http://desk.morvane.test"}})->body,
        refusal("plugin:window|start_dragging"));
    EXPECT_EQ(window().drags_started(), 0);

    // A wrong key: no answer at all, one line on stderr without either key.
    ::testing::internal::CaptureStderr();
    auto dropped = call("plugin:dialog|message", "{}", {{"morvane-invoke-key", "wrong-key-value"}});
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(dropped);
    EXPECT_EQ(std::count(logged.begin(), logged.end(), '\n'), 1) << logged;
    EXPECT_NE(logged.find("invoke key did not match"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("wrong-key-value"), std::string::npos);
    EXPECT_EQ(logged.find(invoke_key()), std::string::npos);
  });
}

TEST_F(BridgeOverHeadless, ProtocolAnswersBeforeDispatch) {
  run([&] {
    auto options = request("plugin:window|start_dragging");
    options.method = "OPTIONS";
    auto preflight = send(options);
    EXPECT_EQ(preflight->status, 200);
    EXPECT_EQ(preflight->headers.at("access-control-allow-headers"), "*");
    EXPECT_TRUE(preflight->body.empty());

    auto get = request("plugin:window|start_dragging");
    get.method = "GET";
    auto refused = send(get);
    EXPECT_EQ(refused->status, 405);
    EXPECT_EQ(refused->content_type, "text/plain");
    EXPECT_EQ(refused->body, "only POST and OPTIONS are allowed");
    EXPECT_EQ(refused->headers.at("access-control-allow-origin"), "*");

    auto malformed = call("plugin:window|start_dragging", "{}", {{"morvane-callback", "-1"}});
    EXPECT_EQ(malformed->status, 500);
    EXPECT_EQ(malformed->body, "Morvane-Callback header value must be a numeric string");

    // A request from a web view that no longer exists.
    const auto& handler = backend_->web_setup().schemes.at(0).second;
    auto orphan = request("plugin:window|start_dragging");
    orphan.window = orphan.webview = "gone";
    std::optional<shell::SchemeResponse> answer;
    handler(orphan, [&](shell::SchemeResponse response) { answer = std::move(response); });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 500);
    EXPECT_EQ(text_of(answer->body), "failed to acquire webview reference");
    EXPECT_EQ(window().drags_started(), 0);
  });
}

TEST_F(BridgeOverHeadless, PayloadsArriveAsSent) {
  run([&] {
    EXPECT_EQ(call("plugin:test|echo", "")->body, "{}") << "an empty JSON body is {}";
    EXPECT_EQ(call("plugin:test|echo", R"({"a":[1,2]})")->body, R"({"a":[1,2]})");
    auto raw = call("plugin:test|echo", std::string("\x00\x01\xff", 3),
                    {{"content-type", "application/octet-stream"}});
    EXPECT_EQ(raw->content_type, "application/octet-stream");
    EXPECT_EQ(raw->body, std::string("\x00\x01\xff", 3));

    EXPECT_EQ(call("plugin:test|args", R"({"value":"v","count":3})")->body,
              R"({"count":3,"value":"v"})");
    EXPECT_EQ(call("plugin:test|args", R"({"value":"v","count":null})")->body,
              R"({"count":-1,"value":"v"})");
    EXPECT_EQ(call("plugin:test|args", "{}")->body,
              json("command args missing required key value").dump());
    EXPECT_EQ(
        call("plugin:test|args", R"({"value":null})")->body,
        json("invalid args `value` for command `args`: type must be string, but is null").dump());
    EXPECT_EQ(call("plugin:test|args", "abc", {{"content-type", "application/octet-stream"}})->body,
              json("command args expected a value for key value but the IPC call used a bytes "
                   "payload")
                  .dump());
    // The first answer counts; a failure value that cannot be written says why.
    EXPECT_EQ(call("plugin:test|twice")->body, "1");
    auto unwritable = call("plugin:test|unwritable");
    EXPECT_EQ(unwritable->reply, "error");
    EXPECT_TRUE(json::accept(unwritable->body)) << unwritable->body;
    EXPECT_NE(unwritable->body.find("UTF-8"), std::string::npos) << unwritable->body;
    // Grants carry their scopes to the family, then the family's global scope.
    EXPECT_EQ(call("plugin:test|scope")->body, R"([{"url":"a"},{"url":"b"}])");
  });
}

TEST_F(BridgeOverHeadless, MessageTransportRepliesWithScripts) {
  run([&] {
    auto drag = post(record("plugin:window|start_dragging").dump());
    ASSERT_EQ(drag.size(), 1u);
    EXPECT_EQ(drag[0], reply_script(21, "null"));
    EXPECT_EQ(window().drags_started(), 1);

    auto refused = post(record("plugin:dialog|message").dump());
    EXPECT_EQ(refused, std::vector{reply_script(22, refusal("plugin:dialog|message"))});

    auto array = post(
        json::array({"plugin:test|args", 31, 32, {{"value", "x"}}, nullptr, invoke_key()}).dump());
    EXPECT_EQ(array, std::vector{json_reply_script(31, R"({"count":-1,"value":"x"})")})
        << "a small object goes inline through a reply channel";

    auto broken = post("{\"cmd\":");
    ASSERT_EQ(broken.size(), 1u);
    EXPECT_TRUE(broken[0].starts_with("console.error(\"")) << broken[0];

    // A wrong key: nothing comes back.
    auto wrong = record("plugin:window|start_dragging");
    wrong[std::string(kInvokeKeyField)] = "nope";
    ::testing::internal::CaptureStderr();
    page().post_message(std::string(kMessageHandler), wrong.dump());
    backend_->run_until_idle();
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(page().evaluated_scripts().size(), 4u);
    EXPECT_EQ(window().drags_started(), 1);
  });
}

TEST_F(BridgeOverHeadless, ReplyChannelLimitsAndTheFetch) {
  run([&] {
    struct Case {
      std::string command;
      std::size_t size;
      bool inline_reply;
    };
    const std::vector<Case> cases = {
        {"plugin:test|json_of_size", 8191, true},
        {"plugin:test|json_of_size", 8192, false},
        {"plugin:test|bytes_of_size", 1023, true},
        {"plugin:test|bytes_of_size", 1024, false},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.command + " " + std::to_string(c.size));
      auto scripts = post(record(c.command, {{"size", c.size}}).dump());
      ASSERT_EQ(scripts.size(), 1u);
      auto id = fetched_id(scripts[0]);
      EXPECT_EQ(!id.has_value(), c.inline_reply) << scripts[0].substr(0, 200);
      if (c.inline_reply) {
        const bool bytes = c.command.ends_with("bytes_of_size");
        EXPECT_EQ(scripts[0],
                  bytes ? run_callback_script(21, byte_buffer_expression(pattern_bytes(c.size)))
                        : json_reply_script(21, json_of_size(c.size)));
        continue;
      }
      ASSERT_TRUE(id);
      EXPECT_NE(scripts[0].find(std::string(kChannelFetchCommand)), std::string::npos);
      // The page fetches over the protocol (from any origin: the fetch is exempt).
      auto fetched = call(kChannelFetchCommand, "null",
                          {{"morvane-channel-data", *id}, {"origin", "https://evil.example"}});
      ASSERT_TRUE(fetched);
      EXPECT_EQ(fetched->reply, "ok");
      if (c.command.ends_with("bytes_of_size")) {
        EXPECT_EQ(fetched->content_type, "application/octet-stream");
        EXPECT_EQ(bytes_of(fetched->body), pattern_bytes(c.size));
      } else {
        EXPECT_EQ(fetched->content_type, "application/json");
        EXPECT_EQ(fetched->body, json_of_size(c.size));
      }
      auto again = call(kChannelFetchCommand, "null", {{"morvane-channel-data", *id}});
      EXPECT_EQ(again->reply, "error");
      EXPECT_EQ(again->body, R"("data not found")");
    }

    // Scalars and the protocol transport never use a channel.
    EXPECT_EQ(post(record("plugin:test|echo", "text").dump()),
              std::vector{reply_script(21, R"("text")")});
    EXPECT_EQ(call("plugin:test|json_of_size", R"({"size":9000})")->body, json_of_size(9000));

    // A page whose protocol failed gets every reply as a script: bytes as numbers and
    // long JSON through JSON.parse.
    auto blocked_bytes = post(record("plugin:test|bytes_of_size", {{"size", 2000}}, true).dump());
    EXPECT_EQ(blocked_bytes, std::vector{reply_script(21, json(pattern_bytes(2000)).dump())});
    auto blocked_json = post(record("plugin:test|json_of_size", {{"size", 20000}}, true).dump());
    ASSERT_EQ(blocked_json.size(), 1u);
    EXPECT_FALSE(fetched_id(blocked_json[0]));
    EXPECT_NE(blocked_json[0].find("JSON.parse('[\"aaa"), std::string::npos);
  });
}

TEST_F(BridgeOverHeadless, ChannelFetchNeedsItsHeaderAndTheKey) {
  run([&] {
    for (const char* value : {"", "x", "-1", "4294967296"}) {
      auto answer = call(kChannelFetchCommand, "null", {{"morvane-channel-data", value}});
      EXPECT_EQ(answer->body, R"("missing channel id header")") << value;
    }
    EXPECT_EQ(call(kChannelFetchCommand, "null")->body, R"("missing channel id header")");
    const auto id = channel_data_queue().push(JsonText{"[1]"});
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(
        call(kChannelFetchCommand, "null",
             {{"morvane-channel-data", std::to_string(id)}, {"morvane-invoke-key", "wrong"}}));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(
        call(kChannelFetchCommand, "null", {{"morvane-channel-data", std::to_string(id)}})->body,
        "[1]");
  });
}

TEST_F(BridgeOverHeadless, ChannelMessagesCarryDistinctIndexesUnderConcurrentSends) {
  run([&] {
    constexpr int kCount = 200;
    const std::size_t before = page().evaluated_scripts().size();
    auto done =
        call("plugin:test|stream", json{{"onEvent", "__CHANNEL__:17"}, {"count", kCount}}.dump());
    ASSERT_EQ(done->body, "null");
    settle([&] { return page().evaluated_scripts().size() >= before + kCount + 1; });

    const auto& scripts = page().evaluated_scripts();
    static const std::regex message(
        R"re(\.reply\(\[17,\{"message":\{"n":(\d+)\},"index":(\d+)\}\]\))re");
    static const std::regex end(R"re(\.reply\(\[17,\{"end":true,"index":(\d+)\}\]\))re");
    std::set<int> indexes, numbers;
    std::optional<int> end_index;
    for (std::size_t i = before; i < scripts.size(); ++i) {
      std::smatch match;
      if (std::regex_search(scripts[i], match, message)) {
        numbers.insert(std::stoi(match[1]));
        indexes.insert(std::stoi(match[2]));
      } else if (std::regex_search(scripts[i], match, end)) {
        end_index = std::stoi(match[1]);
      } else {
        ADD_FAILURE() << scripts[i];
      }
    }
    EXPECT_EQ(indexes.size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(numbers.size(), static_cast<std::size_t>(kCount));
    EXPECT_EQ(*indexes.begin(), 0);
    EXPECT_EQ(*indexes.rbegin(), kCount - 1);
    EXPECT_EQ(end_index, kCount);

    // Large messages are queued and fetched once each, with their index.
    const std::size_t queued_before = page().evaluated_scripts().size();
    ASSERT_EQ(call("plugin:test|stream",
                   json{{"onEvent", "__CHANNEL__:18"}, {"count", 8}, {"size", 4096}}.dump())
                  ->body,
              "null");
    settle([&] { return page().evaluated_scripts().size() >= queued_before + 9; });
    std::set<std::string> ids;
    for (std::size_t i = queued_before; i < page().evaluated_scripts().size(); ++i) {
      const auto& script = page().evaluated_scripts()[i];
      if (auto id = fetched_id(script)) {
        ids.insert(*id);
        EXPECT_NE(script.find("index: "), std::string::npos);
        auto data = call(kChannelFetchCommand, "null", {{"morvane-channel-data", *id}});
        EXPECT_EQ(bytes_of(data->body), pattern_bytes(4096));
      }
    }
    EXPECT_EQ(ids.size(), 8u);

    EXPECT_EQ(call("plugin:test|stream", json{{"onEvent", "17"}, {"count", 1}}.dump())->body,
              json("invalid channel value `17`, expected a string in the `__CHANNEL__:ID` "
                   "format")
                  .dump());
    EXPECT_EQ(call("plugin:test|stream", json{{"onEvent", 17}, {"count", 1}}.dump())->body,
              json("invalid channel value `17`, expected a string in the `__CHANNEL__:ID` "
                   "format")
                  .dump());
    EXPECT_EQ(call("plugin:test|stream", json{{"count", 1}}.dump())->body,
              json("command stream missing required key onEvent").dump());

    const std::size_t progress_before = page().evaluated_scripts().size();
    ASSERT_EQ(call("plugin:test|progress", R"({"onEvent":"__CHANNEL__:19"})")->body, "null");
    settle([&] { return page().evaluated_scripts().size() >= progress_before + 2; });
    EXPECT_EQ(
        std::vector(
            page().evaluated_scripts().begin() + static_cast<std::ptrdiff_t>(progress_before),
            page().evaluated_scripts().end()),
        (std::vector{json_reply_script(19, R"({"message":{"event":"Started"},"index":0})"),
                     json_reply_script(19, R"({"message":{"event":"Finished"},"index":1})")}));
    EXPECT_EQ(
        call("plugin:test|progress", R"({"onEvent":"x"})")->body,
        json("invalid channel value `x`, expected a string in the `__CHANNEL__:ID` format").dump());
  });
}
