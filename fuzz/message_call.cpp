// The message transport's call record (JSON text as the page posts it).
// Checks: an accepted record, written out again in the object form and in the array form,
// parses to the same call both times.
#include "bridge/names.h"
#include "bridge/request.h"
#include "fuzz_support.h"

namespace {

using namespace morvane;
using Json = nlohmann::json;

// Every message, original or rebuilt, is given this source URL, and an accepted call's origin must
// equal it.
constexpr std::string_view kSource = "https://desk.morvane.test/desk";

// Rebuilds the options object from the parsed call: its headers plus the protocol-blocked flag,
// under the field name the bridge defines.
Json options_of(const bridge::MessageCall& call) {
  Json headers = Json::object();
  for (const auto& [name, value] : call.request.headers) headers[name] = value;
  return Json{{"headers", headers},
              {std::string(bridge::kProtocolBlockedFlag), call.protocol_blocked}};
}

// A call the parser accepted, written back out, must be accepted again; a rejection here is a
// finding.
bridge::MessageCall reparsed(const Json& record) {
  auto call = bridge::parse_message(
      shell::ScriptMessage{.text = record.dump(), .source_url = std::string(kSource)});
  FUZZ_CHECK(call);
  return std::move(*call);
}

// Compares every request field and the protocol-blocked flag, which are the parts both written
// forms carry.
void expect_same(const bridge::MessageCall& a, const bridge::MessageCall& b) {
  FUZZ_CHECK(a.request.command == b.request.command);
  FUZZ_CHECK(a.request.callback == b.request.callback);
  FUZZ_CHECK(a.request.error == b.request.error);
  FUZZ_CHECK(a.request.invoke_key == b.request.invoke_key);
  FUZZ_CHECK(a.request.headers == b.request.headers);
  FUZZ_CHECK(a.request.body == b.request.body);
  FUZZ_CHECK(a.request.origin == b.request.origin);
  FUZZ_CHECK(a.protocol_blocked == b.protocol_blocked);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const shell::ScriptMessage message{.text = std::string(morvane::fuzz::as_text(data, size)),
                                     .source_url = std::string(kSource)};
  auto call = bridge::parse_message(message);
  if (!call) {
    FUZZ_CHECK(!call.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(call->request.origin == kSource);
  const auto& request = call->request;
  // The body is read as JSON; any other alternative makes std::get throw, which the fuzzer reports
  // like a crash.
  const Json& payload = std::get<Json>(request.body);

  const Json object{
      {"cmd", request.command},       {"callback", request.callback},
      {"error", request.error},       {"payload", payload},
      {"options", options_of(*call)}, {std::string(bridge::kInvokeKeyField), request.invoke_key}};
  expect_same(*call, reparsed(object));

  // The array form carries the same six values by position, in the same order as the keys of the
  // object form.
  const Json array = Json::array({request.command, request.callback, request.error, payload,
                                  options_of(*call), request.invoke_key});
  expect_same(*call, reparsed(array));
  return 0;
}
