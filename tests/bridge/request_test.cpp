// Parsing page calls from both transports, with the exact texts the page sees.
#include <gtest/gtest.h>

#include <functional>

#include "bridge/names.h"
#include "bridge/request.h"

using namespace morvane;
using namespace morvane::bridge;
using nlohmann::json;

namespace {

// Copies the characters of `text` byte for byte into a shell::Bytes buffer.
shell::Bytes bytes(std::string_view text) {
  return shell::Bytes(text.begin(), text.end());
}

// The baseline every case alters: the percent-encoded path decodes to
// plugin:window|start_dragging, the callback and error ids are 7 and 8, and the body is a JSON
// object.
shell::SchemeRequest valid_request() {
  shell::SchemeRequest request;
  request.method = "POST";
  request.uri = "ipc://localhost/plugin%3Awindow%7Cstart_dragging";
  request.headers = {{"content-type", "application/json"},
                     {"morvane-invoke-key", "key"},
                     {"origin", "https://desk.morvane.test"},
                     {"morvane-callback", "7"},
                     {"morvane-error", "8"}};
  request.body = bytes(R"({"label":"main"})");
  return request;
}

// "ok" or the error text.
std::string parse_with(const std::function<void(shell::SchemeRequest&)>& change) {
  // A fresh request per call, so one case's change never leaks into the next.
  auto request = valid_request();
  change(request);
  auto parsed = parse_scheme_request(request);
  // Success is mapped to the string "ok" so that a table can compare passing and failing cases as
  // one string.
  return parsed ? "ok" : parsed.error().message;
}

}  // namespace

// The parsed request keeps the raw header map as well, so "morvane-callback" is still the text "7"
// next to the numeric callback 7.
TEST(SchemeRequest, ParsesAValidCall) {
  auto parsed = parse_scheme_request(valid_request());
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->command, "plugin:window|start_dragging");
  EXPECT_EQ(parsed->callback, 7u);
  EXPECT_EQ(parsed->error, 8u);
  EXPECT_EQ(parsed->origin, "https://desk.morvane.test");
  EXPECT_EQ(parsed->invoke_key, "key");
  EXPECT_EQ(std::get<json>(parsed->body), json({{"label", "main"}}));
  EXPECT_EQ(parsed->headers.at("morvane-callback"), "7");
}

TEST(SchemeRequest, ErrorTextsInParseOrder) {
  using R = shell::SchemeRequest&;
  struct Case {
    std::string name;
    std::function<void(R)> change;
    std::string expected;
  };
  // The expected texts show the checking order: content-type syntax, invoke key, origin, callback
  // id, error id. For the callback id, a leading "+" is accepted ("+12" parses), but "-1", an
  // empty value, "+" alone and a leading space are refused; 4294967295 is the largest value that
  // fits in 32 bits, so 4294967296 (2^32) is refused.
  const std::vector<Case> cases = {
      {"json with parameters",
       [](R r) { r.headers["content-type"] = "Application/JSON; charset=utf-8"; }, "ok"},
      {"not a media type", [](R r) { r.headers["content-type"] = "json"; }, "unknown content type"},
      {"not visible ASCII", [](R r) { r.headers["content-type"] = "application/js\xc3\xb6n"; },
       "unknown content type"},
      {"other media type", [](R r) { r.headers["content-type"] = "text/html"; },
       "content type text/html is not implemented"},
      {"no key", [](R r) { r.headers.erase("morvane-invoke-key"); },
       "missing Morvane-Invoke-Key header"},
      {"key not text", [](R r) { r.headers["morvane-invoke-key"] = "k\x01y"; },
       "Morvane-Invoke-Key header value must be a string"},
      {"no origin", [](R r) { r.headers.erase("origin"); }, "missing Origin header"},
      {"origin not text", [](R r) { r.headers["origin"] = "https://\xff"; },
       "Origin header value must be a string"},
      {"opaque origin", [](R r) { r.headers["origin"] = "null"; },
       "Origin header is not a valid URL"},
      {"relative origin", [](R r) { r.headers["origin"] = "/desk"; },
       "Origin header is not a valid URL"},
      {"no callback", [](R r) { r.headers.erase("morvane-callback"); },
       "missing Morvane-Callback header"},
      {"callback not text", [](R r) { r.headers["morvane-callback"] = "1\x7f"; },
       "Morvane-Callback header value must be a string"},
      {"plus sign", [](R r) { r.headers["morvane-callback"] = "+12"; }, "ok"},
      {"negative", [](R r) { r.headers["morvane-callback"] = "-1"; },
       "Morvane-Callback header value must be a numeric string"},
      {"2^32", [](R r) { r.headers["morvane-callback"] = "4294967296"; },
       "Morvane-Callback header value must be a numeric string"},
      {"largest", [](R r) { r.headers["morvane-callback"] = "4294967295"; }, "ok"},
      {"empty", [](R r) { r.headers["morvane-callback"] = ""; },
       "Morvane-Callback header value must be a numeric string"},
      {"plus alone", [](R r) { r.headers["morvane-callback"] = "+"; },
       "Morvane-Callback header value must be a numeric string"},
      {"spaces", [](R r) { r.headers["morvane-callback"] = " 1"; },
       "Morvane-Callback header value must be a numeric string"},
      {"no error id", [](R r) { r.headers.erase("morvane-error"); },
       "missing Morvane-Error header"},
      {"error id not numeric", [](R r) { r.headers["morvane-error"] = "0x10"; },
       "Morvane-Error header value must be a numeric string"},
      {"key checked before origin",
       [](R r) {
         r.headers.erase("morvane-invoke-key");
         r.headers.erase("origin");
       },
       "missing Morvane-Invoke-Key header"},
  };
  for (const auto& c : cases) {
    // The case name is streamed into the failure message so that a failing row can be identified.
    EXPECT_EQ(parse_with(c.change), c.expected) << c.name;
  }
  // The media type is read first, but an unsupported one is only refused at the body.
  EXPECT_EQ(parse_with([](R r) {
              r.headers["content-type"] = "text/html";
              r.headers.erase("origin");
            }),
            "missing Origin header");
  // A malformed media type such as "json" is refused at once, before the missing origin is
  // noticed, unlike the well-formed but unsupported text/html above.
  EXPECT_EQ(parse_with([](R r) {
              r.headers["content-type"] = "json";
              r.headers.erase("origin");
            }),
            "unknown content type");
}

TEST(SchemeRequest, Bodies) {
  // Passing std::nullopt removes the content-type header entirely instead of setting it.
  auto with = [](std::optional<std::string> type, std::string body) {
    auto request = valid_request();
    if (type) {
      request.headers["content-type"] = *type;
    } else {
      request.headers.erase("content-type");
    }
    request.body = bytes(body);
    return parse_scheme_request(request);
  };
  // An empty JSON body is read as an empty object, not as a parse error.
  auto empty_json = with("application/json", "");
  ASSERT_TRUE(empty_json);
  EXPECT_EQ(std::get<json>(empty_json->body), json::object());

  // The length 3 is needed because the literal starts with a NUL byte; without it the string would
  // be empty.
  auto raw = with(std::nullopt, std::string("\x00\xff{", 3));
  ASSERT_TRUE(raw) << "no content type means raw bytes";
  EXPECT_EQ(std::get<shell::Bytes>(raw->body), (shell::Bytes{0x00, 0xff, '{'}));

  auto octets = with("application/octet-stream", "");
  ASSERT_TRUE(octets);
  EXPECT_TRUE(std::get<shell::Bytes>(octets->body).empty());

  // A truncated JSON body fails with a message that contains "parse error" but not the library's
  // "[json.exception" prefix.
  auto broken = with("application/json", "{\"a\":");
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message.find("parse error"), std::string::npos)
      << broken.error().message;
  EXPECT_FALSE(broken.error().message.starts_with("[json.exception"));
}

TEST(SchemeRequest, CommandIsThePercentDecodedPath) {
  struct Case {
    std::string uri, command;
  };
  const std::vector<Case> cases = {
      {"ipc://localhost/plugin%3Awindow%7Cstart_dragging", "plugin:window|start_dragging"},
      {"ipc://localhost/greet", "greet"},
      {"ipc://localhost/a%2Fb%20c%25", "a/b c%"},
      {"http://ipc.localhost/plugin%3Adialog%7Cmessage?x=1#y", "plugin:dialog|message"},
      {"ipc://localhost/", ""},
      {"ipc://localhost/%zz", "%zz"},
  };
  for (const auto& c : cases) {
    auto request = valid_request();
    request.uri = c.uri;
    auto parsed = parse_scheme_request(request);
    ASSERT_TRUE(parsed) << c.uri;
    EXPECT_EQ(parsed->command, c.command) << c.uri;
  }
}

TEST(Message, ObjectAndArrayForms) {
  const std::string key(kInvokeKeyField);
  const std::string blocked(kProtocolBlockedFlag);
  // Object form: header names under options.headers are lowercased (X-Extra becomes x-extra), the
  // protocol-blocked flag under options sets protocol_blocked, and the origin is the full page URL
  // given with the message, path included.
  shell::ScriptMessage object{json{{"cmd", "plugin:window|start_dragging"},
                                   {"callback", 1},
                                   {"error", 2},
                                   {"payload", {{"a", 1}}},
                                   {"options", {{"headers", {{"X-Extra", "v"}}}, {blocked, true}}},
                                   {key, "k"}}
                                  .dump(),
                              "https://desk.morvane.test/desk", "main", "main"};
  auto parsed = parse_message(object);
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_EQ(parsed->request.command, "plugin:window|start_dragging");
  EXPECT_EQ(parsed->request.callback, 1u);
  EXPECT_EQ(parsed->request.error, 2u);
  EXPECT_EQ(std::get<json>(parsed->request.body), json({{"a", 1}}));
  EXPECT_EQ(parsed->request.headers.at("x-extra"), "v");
  EXPECT_EQ(parsed->request.origin, "https://desk.morvane.test/desk");
  EXPECT_EQ(parsed->request.invoke_key, "k");
  EXPECT_TRUE(parsed->protocol_blocked);

  // Array form: six members, with the command first and the payload fourth; null options give no
  // headers and no blocked flag.
  shell::ScriptMessage array{R"(["greet", 3, 4, [1,2], null, "k"])", "https://x.test/", "main",
                             "main"};
  auto from_array = parse_message(array);
  ASSERT_TRUE(from_array) << from_array.error().message;
  EXPECT_EQ(from_array->request.command, "greet");
  EXPECT_EQ(std::get<json>(from_array->request.body), json::array({1, 2}));
  EXPECT_FALSE(from_array->protocol_blocked);
  EXPECT_TRUE(from_array->request.headers.empty());
}

TEST(Message, Failures) {
  // Each record breaks one rule: a five-member array, a bare string, a missing field, a negative,
  // fractional or 2^32 id, a non-string command, or a non-string header value.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"(["greet", 3, 4, {}, null])", "invalid call record: an array call has six members"},
      {R"("greet")", "invalid call record: expected an object or an array"},
      {R"({"callback":1,"error":2,"invokeKey":"k"})", "invalid call record: missing `cmd`"},
      {R"({"cmd":"a","error":2,"invokeKey":"k"})", "invalid call record: missing `callback`"},
      {R"({"cmd":"a","callback":1,"error":2})", "invalid call record: missing `invokeKey`"},
      {R"({"cmd":"a","callback":-1,"error":2,"invokeKey":"k"})",
       "invalid call record: `callback` must be an unsigned 32-bit number"},
      {R"({"cmd":"a","callback":1,"error":4294967296,"invokeKey":"k"})",
       "invalid call record: `error` must be an unsigned 32-bit number"},
      {R"({"cmd":"a","callback":1.5,"error":2,"invokeKey":"k"})",
       "invalid call record: `callback` must be an unsigned 32-bit number"},
      {R"({"cmd":7,"callback":1,"error":2,"invokeKey":"k"})",
       "invalid call record: `cmd` must be a string"},
      {R"({"cmd":"a","callback":1,"error":2,"invokeKey":"k","options":{"headers":{"a":1}}})",
       "invalid call record: the header a must have a string value"},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = parse_message({text, "https://x.test/", "main", "main"});
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message, expected) << text;
  }
  // Text that is not JSON at all fails with the JSON parser's "parse error" message rather than a
  // call-record message.
  auto garbage = parse_message({"{not json", "https://x.test/", "main", "main"});
  ASSERT_FALSE(garbage);
  EXPECT_NE(garbage.error().message.find("parse error"), std::string::npos);
}

// Arguments nested a million deep: the record is taken apart without copying the
// payload (a copy recurses once per level and overflows the stack), before the
// invoke key is even looked at.
TEST(Message, DeeplyNestedPayloadIsMovedNotCopied) {
  // One million opening and one million closing brackets make a two-million-character payload; the
  // wrong invoke key still parses, because parse_message does not judge the key.
  constexpr std::size_t kDepth = 1000000;
  const std::string payload = std::string(kDepth, '[') + std::string(kDepth, ']');
  const std::string text = R"({"cmd":"plugin:window|start_dragging","callback":1,"error":2,)"
                           R"("invokeKey":"wrong","payload":{"label":)" +
                           payload + "}}";
  auto parsed = parse_message({text, "https://x.test/", "main", "main"});
  ASSERT_TRUE(parsed) << parsed.error().message;
  EXPECT_TRUE(std::get<json>(parsed->request.body).at("label").is_array());
}
