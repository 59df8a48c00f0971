/*
 * Turns a page's call into an InvokeRequest, whether it arrives as a custom-scheme HTTP request or
 * as a script message, and returns a failure text at the first check that does not hold. The
 * scheme path takes the command from the URL path and the ids and invoke key from headers. It then
 * reads the body as raw bytes or as JSON, chosen by media type. The message path parses one JSON
 * record, in object or six-member array form, and checks each member. Both paths look headers up
 * by lower-cased name and share the helpers in the anonymous namespace.
 */
#include "bridge/request.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "bridge/names.h"
#include "support/url.h"

namespace morvane::bridge {
namespace {

// Each byte is cast to unsigned char before tolower, since tolower of a negative char value is
// undefined.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// What an HTTP header value may hold to be read as text: visible ASCII, space and tab.
bool is_visible_ascii(std::string_view value) {
  // Bytes at or above 0x80 fail the range test whether char is signed or not, so any non-ASCII
  // value is rejected.
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7e); });
}

// Needs one or more letters, digits or the listed symbols, so an empty half of "type/subtype" or
// one holding a space fails.
bool is_token(std::string_view text) {
  constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  return !text.empty() && std::all_of(text.begin(), text.end(), [&](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || kExtra.find(c) != std::string_view::npos;
  });
}

// Strips only spaces and tabs from both ends; other whitespace stays.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "type/subtype" in lower case, parameters dropped; empty when not a media type.
std::string media_type_essence(std::string_view value) {
  // Example: "Application/JSON ; charset=utf-8" keeps "Application/JSON" after trimming, passes
  // both token checks and becomes "application/json". "text", with no slash, or "/json", with an
  // empty type, gives an empty string.
  auto essence = trim(value.substr(0, value.find(';')));
  auto slash = essence.find('/');
  if (slash == std::string_view::npos) return {};
  if (!is_token(essence.substr(0, slash)) || !is_token(essence.substr(slash + 1))) return {};
  return lower(essence);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A '%' decodes only when two hex digits follow it, and is otherwise copied as is. "a%2Fb" gives
// "a/b", while "50%" and "%zz" stay unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]), low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Lower-cases the asked name and looks it up exactly, so it finds only entries stored under
// lower-case names; null when absent.
const std::string* header(const shell::Headers& headers, std::string_view name) {
  auto found = headers.find(lower(name));
  return found == headers.end() ? nullptr : &found->second;
}

// An absent header and a value with control or non-ASCII bytes are refused before any further
// parsing.
Result<std::string> required_text_header(const shell::Headers& headers, std::string_view name) {
  const std::string* value = header(headers, name);
  if (!value) return fail("missing " + std::string(name) + " header");
  if (!is_visible_ascii(*value)) {
    return fail(std::string(name) + " header value must be a string");
  }
  return *value;
}

// The text must then pass parse_u32, so "42" and "+42" give 42, while "-1", " 42" and "4294967296"
// fail.
Result<std::uint32_t> id_header(const shell::Headers& headers, std::string_view name) {
  auto text = required_text_header(headers, name);
  if (!text) return std::unexpected(text.error());
  auto id = parse_u32(*text);
  if (!id) return fail(std::string(name) + " header value must be a numeric string");
  return id;
}

// Accepts only JSON integers that nlohmann stores as unsigned, so negative numbers and floats such
// as 1.0 fail; 4294967295 passes and 4294967296 fails.
Result<std::uint32_t> id_member(const nlohmann::json& value, std::string_view name) {
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > UINT32_MAX) {
    return fail("invalid call record: `" + std::string(name) +
                "` must be an unsigned 32-bit number");
  }
  return static_cast<std::uint32_t>(value.get<std::uint64_t>());
}

// Non-object options, or an absent or null `headers`, yield an empty map. Names are lower-cased,
// so "X-A" and "x-a" given together collapse into one entry, one value overwriting the other.
Result<shell::Headers> headers_member(const nlohmann::json& options) {
  shell::Headers headers;
  if (!options.is_object() || !options.contains("headers")) return headers;
  const auto& given = options.at("headers");
  if (given.is_null()) return headers;
  if (!given.is_object()) return fail("invalid call record: `options.headers` must be an object");
  for (const auto& [name, value] : given.items()) {
    if (!value.is_string()) {
      return fail("invalid call record: the header " + name + " must have a string value");
    }
    headers[lower(name)] = value.get<std::string>();
  }
  return headers;
}

}  // namespace

// Strips through the first "] ", so "[json.exception.parse_error.101] parse error at ..." becomes
// "parse error at ..."; other texts pass through whole.
std::string json_error_text(const std::exception& error) {
  std::string_view text = error.what();
  if (text.starts_with("[json.exception.")) {
    auto end = text.find("] ");
    if (end != std::string_view::npos) text.remove_prefix(end + 2);
  }
  return std::string(text);
}

// The digit-only check rejects signs, spaces and an empty string, so from_chars can then fail only
// by overflow, as "4294967296" does. "007" gives 7.
Result<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return fail("not a decimal number");
  }
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) {
    return fail("out of the range of an unsigned 32-bit number");
  }
  return value;
}

// Checks run in a fixed order: URL, content type, invoke key, origin, callback id, error id, body.
// The first one that fails names the error the page sees.
Result<InvokeRequest> parse_scheme_request(const shell::SchemeRequest& request) {
  InvokeRequest call;

  // The command is the path: "<scheme>://<host>/<percent-encoded command>".
  auto url = Url::parse(request.uri);
  if (!url) return fail("invalid request URL: " + url.error().message);
  auto path = url->pathname_view();
  // The leading slash goes before decoding, so the path "/plugin%7Cdo" gives the command
  // "plugin|do".
  if (path.starts_with('/')) path.remove_prefix(1);
  call.command = percent_decode(path);

  // A request without Content-Type is read as raw bytes; one that is present but not a valid media
  // type is refused rather than defaulted.
  std::string content_type = "application/octet-stream";
  if (const std::string* value = header(request.headers, "Content-Type")) {
    if (!is_visible_ascii(*value)) return fail("unknown content type");
    content_type = media_type_essence(*value);
    if (content_type.empty()) return fail("unknown content type");
  }

  auto key = required_text_header(request.headers, kInvokeKeyHeader);
  if (!key) return std::unexpected(key.error());
  call.invoke_key = std::move(*key);

  const std::string* origin = header(request.headers, "Origin");
  if (!origin) return fail("missing Origin header");
  if (!is_visible_ascii(*origin)) return fail("Origin header value must be a string");
  // The Origin must parse as a URL but is stored exactly as sent.
  if (!Url::parse(*origin)) return fail("Origin header is not a valid URL");
  call.origin = *origin;

  auto callback = id_header(request.headers, kCallbackHeader);
  if (!callback) return std::unexpected(callback.error());
  call.callback = *callback;
  auto error = id_header(request.headers, kErrorHeader);
  if (!error) return std::unexpected(error.error());
  call.error = *error;

  // Only the essence is compared, so a charset or other parameter does not change the choice.
  if (content_type == "application/octet-stream") {
    call.body = request.body;
  } else if (content_type == "application/json") {
    // An empty JSON body stands for no arguments and becomes an empty object instead of a parse
    // error.
    if (request.body.empty()) {
      call.body = nlohmann::json::object();
    } else {
      try {
        call.body = nlohmann::json::parse(request.body.begin(), request.body.end());
      } catch (const nlohmann::json::exception& e) {
        return fail(json_error_text(e));
      }
    }
  } else {
    return fail("content type " + content_type + " is not implemented");
  }

  // All headers are kept for the command, including the ids and key already read from them.
  call.headers = request.headers;
  return call;
}

Result<MessageCall> parse_message(const shell::ScriptMessage& message) {
  // A record that is not valid JSON fails with nlohmann's message, minus its tag.
  nlohmann::json record;
  try {
    record = nlohmann::json::parse(message.text);
  } catch (const nlohmann::json::exception& e) {
    return fail(json_error_text(e));
  }

  // Both forms name the same six members.
  // Pointers into `record`, which is taken apart below: the payload is moved out,
  // since copying a page's arguments recurses once per level of nesting.
  nlohmann::json *cmd, *callback, *error, *payload = nullptr, *options = nullptr, *key;
  if (record.is_array()) {
    // The array form is positional, so any other length is refused rather than padded.
    if (record.size() != 6) return fail("invalid call record: an array call has six members");
    cmd = &record[0];
    callback = &record[1];
    error = &record[2];
    payload = &record[3];
    options = &record[4];
    key = &record[5];
  } else if (record.is_object()) {
    // Gives a pointer into `record`, or null; payload and options may be missing, but the other
    // four may not.
    auto member = [&](const char* name) -> nlohmann::json* {
      auto found = record.find(name);
      return found == record.end() ? nullptr : &*found;
    };
    cmd = member("cmd");
    callback = member("callback");
    error = member("error");
    payload = member("payload");
    options = member("options");
    key = member(std::string(kInvokeKeyField).c_str());
    if (!cmd) return fail("invalid call record: missing `cmd`");
    if (!callback) return fail("invalid call record: missing `callback`");
    if (!error) return fail("invalid call record: missing `error`");
    if (!key) return fail("invalid call record: missing `" + std::string(kInvokeKeyField) + "`");
  } else {
    return fail("invalid call record: expected an object or an array");
  }

  MessageCall call;
  InvokeRequest& request = call.request;
  // Members are checked in the order cmd, callback, error, key, so a record with several bad
  // members reports the first in that order.
  if (!cmd->is_string()) return fail("invalid call record: `cmd` must be a string");
  request.command = cmd->get<std::string>();
  auto callback_id = id_member(*callback, "callback");
  if (!callback_id) return std::unexpected(callback_id.error());
  request.callback = *callback_id;
  auto error_id = id_member(*error, "error");
  if (!error_id) return std::unexpected(error_id.error());
  request.error = *error_id;
  if (!key->is_string()) {
    return fail("invalid call record: `" + std::string(kInvokeKeyField) + "` must be a string");
  }
  request.invoke_key = key->get<std::string>();
  // A missing payload becomes an empty object, as an empty body does on the scheme path.
  request.body = payload ? std::move(*payload) : nlohmann::json::object();

  // A null options member counts as absent, and only an object may carry headers and the blocked
  // flag.
  if (options && !options->is_null()) {
    if (!options->is_object()) return fail("invalid call record: `options` must be an object");
    auto headers = headers_member(*options);
    if (!headers) return std::unexpected(headers.error());
    request.headers = std::move(*headers);
    auto blocked = options->find(std::string(kProtocolBlockedFlag));
    // A null flag leaves protocol_blocked false; only a real boolean sets it.
    if (blocked != options->end() && !blocked->is_null()) {
      if (!blocked->is_boolean()) {
        return fail("invalid call record: `" + std::string(kProtocolBlockedFlag) +
                    "` must be a boolean");
      }
      call.protocol_blocked = blocked->get<bool>();
    }
  }
  // The origin comes from the message's source URL, not from any member of the record.
  request.origin = message.source_url;
  return call;
}

}  // namespace morvane::bridge
