// Page calls as the dispatcher holds them, parsed from either transport.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "shell/types.h"
#include "support/result.h"

namespace morvane::bridge {

using Body = std::variant<nlohmann::json, shell::Bytes>;

struct InvokeRequest {
  std::string command;
  std::uint32_t callback = 0;
  std::uint32_t error = 0;
  std::string origin;  // the calling page's origin or URL
  Body body;
  shell::Headers headers;  // names lower-cased
  std::string invoke_key;
};

// A call from the protocol transport. The error text is the body of the 500 answer.
Result<InvokeRequest> parse_scheme_request(const shell::SchemeRequest& request);

struct MessageCall {
  InvokeRequest request;
  bool protocol_blocked = false;  // the page's protocol transport has failed
};

// A call from the message transport: the call record as a JSON object, or as the
// array [cmd, callback, error, payload, options, invokeKey].
Result<MessageCall> parse_message(const shell::ScriptMessage& message);

// A decimal unsigned 32-bit number with an optional leading "+".
Result<std::uint32_t> parse_u32(std::string_view text);

// nlohmann's exception text without its "[json.exception...] " tag.
std::string json_error_text(const std::exception& error);

}  // namespace morvane::bridge
