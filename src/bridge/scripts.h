// The bridge's page side: the scripts injected at document start, and the small
// scripts the shell evaluates in a page to answer its calls.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "config/permission.h"

namespace morvane::bridge {

struct ScriptOptions {
  std::string invoke_key;
  bool freeze_prototype = false;
  config::LocalHostForm host_form = config::kPlatformLocalHostForm;
  // Subdomain form only: the shell's hosts are served over https rather than http.
  bool https_local_hosts = false;
};

// In injection order; the metadata script is made per web view.
std::string marker_script();
std::string transport_script(const ScriptOptions& options);
std::string metadata_script(std::string_view window, std::string_view webview);
std::string main_script(const ScriptOptions& options);
// The core path family's record under the bridge object's `plugins` member.
std::string path_script();

// ---- scripts evaluated in a page ----

// A JavaScript expression for a JSON text; a long object or array is handed to
// JSON.parse as a string, which engines read much faster than a literal.
std::string json_value_expression(std::string_view json_text);
// `new Uint8Array([..]).buffer`
std::string byte_buffer_expression(std::span<const std::uint8_t> bytes);
// Calls the run-callback member with `value_expression`.
std::string run_callback_script(std::uint32_t callback, std::string_view value_expression);
// Calls the run-callback member with the value of a JSON text (up to about 10 kB),
// through the reply member: `window.<bridge>.reply([<callback>,<json>])`. The engine
// reads a dotted call with one JSON argument with its JSON parser and compiles
// nothing; an answer's text is new each time (the id), so no code cache helps, and
// compiling each answer added about a fifth to a message round trip.
std::string json_reply_script(std::uint32_t callback, std::string_view json_text);
// Reply script for a JSON text: the JSON reply script, or for long objects and
// arrays the run-callback member with `json_value_expression`.
std::string reply_script(std::uint32_t callback, std::string_view json_text);
std::string console_error_script(std::string_view message);
// Fetches queued channel data and hands it to `callback`, wrapped as
// `{ message, index }` when `index` is given.
std::string channel_fetch_script(std::uint32_t data_id, std::uint32_t callback,
                                 std::optional<std::uint32_t> index);

// A JSON string literal for any text (invalid UTF-8 is replaced).
std::string json_string(std::string_view text);

}  // namespace morvane::bridge
