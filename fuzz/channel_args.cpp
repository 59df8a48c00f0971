// Channel and command arguments: the JSON body of a page command.
// Checks: a channel value that is accepted names the id it is written with; an integer
// argument is read only from an integer it holds; reading arguments of any form gives a
// value or an error, never an exception.
#include <optional>
#include <utility>
#include <vector>

#include "bridge/args.h"
#include "bridge/channel.h"
#include "bridge/names.h"
#include "fuzz_support.h"

namespace {

using namespace morvane;
using Json = nlohmann::json;

void check_channel_value(const Json& value) {
  auto id = bridge::parse_channel_id(value);
  if (!id) {
    FUZZ_CHECK(!id.error().message.empty());
    return;
  }
  FUZZ_CHECK(value.is_string() &&
             value.get_ref<const std::string&>().starts_with(bridge::kChannelPrefix));
  auto again =
      bridge::parse_channel_id(Json(std::string(bridge::kChannelPrefix) + std::to_string(*id)));
  FUZZ_CHECK(again && *again == *id);
}

// An integer argument reads only a JSON integer that the type holds exactly.
template <class T>
void check_integer_arg(const shell::CommandRequest& request, std::string_view key) {
  const auto value = bridge::find_arg(request, key);
  const auto read = bridge::required_arg<T>(request, key);
  if (!read) return;
  const Json& given = **value;
  FUZZ_CHECK(given.is_number_integer());
  if (given.is_number_unsigned()) {
    FUZZ_CHECK(std::cmp_equal(given.get<std::uint64_t>(), *read));
  } else {
    FUZZ_CHECK(std::cmp_equal(given.get<std::int64_t>(), *read));
  }
}

template <class T>
void read_args(const shell::CommandRequest& request, std::string_view key) {
  (void)bridge::required_arg<T>(request, key);
  (void)bridge::optional_arg<T>(request, key);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json body;
  try {
    body = Json::parse(morvane::fuzz::as_text(data, size));
  } catch (const Json::exception&) {
    return 0;
  }
  check_channel_value(body);
  if (body.is_object()) {
    for (const auto& [key, value] : body.items()) check_channel_value(value);
  }

  const shell::CommandRequest request{.command = "fuzz", .body = body};
  for (std::string_view key : {"onEvent", "channel", "path", "value"}) {
    auto value = bridge::find_arg(request, key);
    FUZZ_CHECK(value);
    check_integer_arg<std::uint32_t>(request, key);
    check_integer_arg<int>(request, key);
    read_args<std::string>(request, key);
    read_args<std::uint32_t>(request, key);
    read_args<bool>(request, key);
    read_args<std::vector<std::string>>(request, key);
  }

  // Whatever its size, a payload handed to a channel reaches the page whole: inline, or
  // parked until fetched.
  bridge::ChannelDataQueue queue;
  const std::string text = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::string script = bridge::delivery_script(queue, 7, bridge::JsonText{text}, 3u);
  FUZZ_CHECK(!script.empty());
  if (text.size() < bridge::kInlineJsonLimit) {
    FUZZ_CHECK(queue.size() == 0);
  } else {
    FUZZ_CHECK(queue.size() == 1);
    const auto reply = bridge::fetch_channel_data(queue, {{"morvane-channel-data", "0"}});
    const auto* json = std::get_if<shell::ReplyJson>(&reply);
    FUZZ_CHECK(json && json->json == text);
    FUZZ_CHECK(queue.size() == 0);
  }
  return 0;
}
