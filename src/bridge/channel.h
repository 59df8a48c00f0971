// Channels: data from the shell to a page in pieces. Small payloads ride inline in
// a reply script; larger ones wait in the channel data queue until the page
// fetches them over the protocol transport.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/app.h"
#include "shell/plugin.h"
#include "shell/types.h"
#include "support/result.h"

namespace morvane::bridge {

struct JsonText {
  std::string text;
};
using ChannelPayload = std::variant<JsonText, shell::Bytes>;

// Payloads below these sizes go inline.
inline constexpr std::size_t kInlineJsonLimit = 8192;
inline constexpr std::size_t kInlineBytesLimit = 1024;

// Parked payloads by data id. Each is handed out once.
class ChannelDataQueue {
 public:
  std::uint32_t push(ChannelPayload payload);
  std::optional<ChannelPayload> take(std::uint32_t id);
  std::size_t size() const;

 private:
  std::atomic<std::uint32_t> next_id_{0};
  mutable std::mutex mutex_;
  std::map<std::uint32_t, ChannelPayload> entries_;
};

// One per process: ids stay unique within the run.
ChannelDataQueue& channel_data_queue();

// The script that hands `payload` to `callback`: inline when small, else queued in
// `queue` and fetched. With `index` the value is `{ message, index }`.
std::string delivery_script(ChannelDataQueue& queue, std::uint32_t callback, ChannelPayload payload,
                            std::optional<std::uint32_t> index);

// The channel-fetch command: `headers` names the data id.
shell::Reply fetch_channel_data(ChannelDataQueue& queue, const shell::Headers& headers);

// A one-payload channel for a reply on the message transport.
void send_on_reply_channel(const shell::AppHandle& handle, shell::Label window,
                           std::uint32_t callback, ChannelPayload payload);

// A page-created channel: messages carry increasing indexes so the page can put
// them in order, whichever threads send them.
class Channel {
 public:
  Channel(shell::AppHandle handle, shell::Label window, std::uint32_t id);

  std::uint32_t id() const { return state_->id; }
  void send(const nlohmann::json& message);
  void send_json(std::string json_text);
  void send_bytes(shell::Bytes bytes);
  // The end message `{ end: true, index: n }`.
  void finish();

 private:
  void deliver(ChannelPayload payload);
  struct State {
    shell::AppHandle handle;
    shell::Label window;
    std::uint32_t id;
    std::atomic<std::uint32_t> next_index{0};
  };
  std::shared_ptr<State> state_;
};

// "__CHANNEL__:<callback id>" -> the channel bound to that page callback.
Result<std::uint32_t> parse_channel_id(const nlohmann::json& value);

// A channel argument's value, for families that look their arguments up themselves:
// a sink that sends each JSON message on the channel (the updater's "onEvent").
Result<std::function<void(const nlohmann::json&)>> open_json_channel(
    const shell::AppHandle& handle, const shell::CommandRequest& request,
    const nlohmann::json& argument);

// Reads the channel argument `key` of a page command.
Result<Channel> channel_arg(const shell::AppHandle& handle, const shell::CommandRequest& request,
                            std::string_view key);

}  // namespace morvane::bridge
