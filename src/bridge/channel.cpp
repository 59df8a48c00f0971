/*
 * Delivers command results and streamed channel messages to the page. Small JSON text or bytes are
 * embedded in a script evaluated in the target window. Larger payloads are parked in a
 * process-wide ChannelDataQueue under a fresh id, and the script asks the page to fetch them;
 * fetch_channel_data serves that request by taking the entry out of the queue. A Channel keeps its
 * handle, window, callback id and index counter in shared state, so copies number their messages
 * from one sequence and finish() sends the end marker with the next index.
 */
#include "bridge/channel.h"

#include <cctype>

#include "bridge/args.h"
#include "bridge/names.h"
#include "bridge/page.h"
#include "bridge/request.h"
#include "bridge/scripts.h"

namespace morvane::bridge {

std::uint32_t ChannelDataQueue::push(ChannelPayload payload) {
  // Ids come from a relaxed atomic counter that wraps after 2^32 pushes; insert_or_assign makes a
  // reused id replace the old entry instead of failing.
  const std::uint32_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  std::lock_guard guard(mutex_);
  entries_.insert_or_assign(id, std::move(payload));
  return id;
}

// Each id can be taken once: the entry is erased, so a second fetch of the same id finds nothing.
std::optional<ChannelPayload> ChannelDataQueue::take(std::uint32_t id) {
  std::lock_guard guard(mutex_);
  auto found = entries_.find(id);
  if (found == entries_.end()) return std::nullopt;
  ChannelPayload payload = std::move(found->second);
  entries_.erase(found);
  return payload;
}

std::size_t ChannelDataQueue::size() const {
  std::lock_guard guard(mutex_);
  return entries_.size();
}

ChannelDataQueue& channel_data_queue() {
  static ChannelDataQueue queue;
  return queue;
}

std::string delivery_script(ChannelDataQueue& queue, std::uint32_t callback, ChannelPayload payload,
                            std::optional<std::uint32_t> index) {
  // The limits are strict, so JSON of exactly kInlineJsonLimit bytes goes through the queue. With
  // an index the text is wrapped, e.g. 7 with index 2 becomes {"message":7,"index":2}.
  if (const auto* json = std::get_if<JsonText>(&payload);
      json && json->text.size() < kInlineJsonLimit) {
    if (!index) return json_reply_script(callback, json->text);
    return json_reply_script(
        callback, R"({"message":)" + json->text + R"(,"index":)" + std::to_string(*index) + "}");
  }
  if (const auto* bytes = std::get_if<shell::Bytes>(&payload);
      bytes && bytes->size() < kInlineBytesLimit) {
    const std::string value = byte_buffer_expression(*bytes);
    if (!index) return run_callback_script(callback, value);
    return run_callback_script(callback,
                               "{ message: " + value + ", index: " + std::to_string(*index) + " }");
  }
  // Otherwise the payload moves into the queue, and only its id reaches the page.
  const std::uint32_t data_id = queue.push(std::move(payload));
  return channel_fetch_script(data_id, callback, index);
}

shell::Reply fetch_channel_data(ChannelDataQueue& queue, const shell::Headers& headers) {
  std::string name(kChannelDataHeader);
  // The header name is lowercased before the lookup, so the map is searched by its lowercase form.
  for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto value = headers.find(name);
  Result<std::uint32_t> id = fail("absent");
  // A missing header and an unparsable value produce the same error.
  if (value != headers.end()) id = parse_u32(value->second);
  if (!id) return shell::ReplyError{"missing channel id header"};

  auto payload = queue.take(*id);
  if (!payload) return shell::ReplyError{"data not found"};
  if (auto* json = std::get_if<JsonText>(&*payload)) return shell::ReplyJson{std::move(json->text)};
  return shell::ReplyBytes{std::move(std::get<shell::Bytes>(*payload))};
}

void send_on_reply_channel(const shell::AppHandle& handle, shell::Label window,
                           std::uint32_t callback, ChannelPayload payload) {
  evaluate_in(handle, std::move(window),
              delivery_script(channel_data_queue(), callback, std::move(payload), std::nullopt));
}

Channel::Channel(shell::AppHandle handle, shell::Label window, std::uint32_t id)
    : state_(std::make_shared<State>(std::move(handle), std::move(window), id)) {}

void Channel::send(const nlohmann::json& message) {
  // Invalid UTF-8 in strings is replaced rather than thrown while dumping.
  send_json(message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void Channel::send_json(std::string json_text) {
  deliver(JsonText{std::move(json_text)});
}

void Channel::send_bytes(shell::Bytes bytes) {
  deliver(std::move(bytes));
}

void Channel::deliver(ChannelPayload payload) {
  // fetch_add gives each message its own index, even across copies of the channel.
  const std::uint32_t index = state_->next_index.fetch_add(1);
  evaluate_in(state_->handle, state_->window,
              delivery_script(channel_data_queue(), state_->id, std::move(payload), index));
}

void Channel::finish() {
  const std::uint32_t index = state_->next_index.fetch_add(1);
  evaluate_in(
      state_->handle, state_->window,
      json_reply_script(state_->id, R"({"end":true,"index":)" + std::to_string(index) + "}"));
}

// Accepts only a string made of kChannelPrefix followed by a u32 (the prefix then 12 gives 12).
// Anything else, including a non-string, fails and quotes the value.
Result<std::uint32_t> parse_channel_id(const nlohmann::json& value) {
  if (value.is_string()) {
    std::string_view text = value.get_ref<const std::string&>();
    if (text.starts_with(kChannelPrefix)) {
      if (auto id = parse_u32(text.substr(kChannelPrefix.size()))) return *id;
    }
  }
  const std::string shown =
      value.is_string() ? value.get<std::string>()
                        : value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return fail("invalid channel value `" + shown + "`, expected a string in the `" +
              std::string(kChannelPrefix) + "ID` format");
}

Result<std::function<void(const nlohmann::json&)>> open_json_channel(
    const shell::AppHandle& handle, const shell::CommandRequest& request,
    const nlohmann::json& argument) {
  auto id = parse_channel_id(argument);
  if (!id) return std::unexpected(id.error());
  return [channel = Channel(handle, request.window, *id)](const nlohmann::json& message) mutable {
    channel.send(message);
  };
}

Result<Channel> channel_arg(const shell::AppHandle& handle, const shell::CommandRequest& request,
                            std::string_view key) {
  auto value = find_arg(request, key);
  if (!value) return std::unexpected(value.error());
  if (!*value) return fail(missing_arg_text(request, key));
  auto id = parse_channel_id(**value);
  if (!id) return std::unexpected(id.error());
  return Channel(handle, request.window, *id);
}

}  // namespace morvane::bridge
