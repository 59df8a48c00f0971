/*
 * Builds the JavaScript the shell injects into each page and the short scripts it evaluates there
 * to deliver answers. Templates name the shared identifiers through @NAME@ placeholders.
 * with_names fills these in one pass with JSON string literals of the names, followed by any
 * values for that script. The injected scripts build on each other: the marker script creates the
 * bridge object, and the transport script adds postMessage holding the invoke key. The main script
 * then adds callbacks and invoke, whose ipc goes through that postMessage. Answer scripts reach
 * page callbacks through the run-callback or reply members that the main script defines.
 */
#include "bridge/scripts.h"

#include <iterator>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/names.h"

namespace morvane::bridge {
namespace {

using Values = std::vector<std::pair<std::string_view, std::string>>;

// A name usable after a dot: an ASCII letter, '_' or '$' first, with digits also allowed after
// that. Being constexpr, it can back the static_assert in json_reply_script.
constexpr bool is_identifier(std::string_view name) {
  auto word = [](char c, bool first) {
    return c == '_' || c == '$' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           (!first && c >= '0' && c <= '9');
  };
  if (name.empty() || !word(name[0], true)) return false;
  for (char c : name.substr(1)) {
    if (!word(c, false)) return false;
  }
  return true;
}

// Replaces each "@NAME@" of `text` by its value in one pass, so inserted values
// (which may hold '@') are never read again. Names are upper-case words.
std::string fill(std::string_view text, const Values& values) {
  std::string out;
  out.reserve(text.size() + 256);
  std::size_t at = 0;
  while (at < text.size()) {
    auto open = text.find('@', at);
    if (open == std::string_view::npos) break;
    auto close = text.find('@', open + 1);
    // A '@' with no partner ends the scan, and the append after the loop copies the rest
    // unchanged.
    if (close == std::string_view::npos) break;
    auto name = text.substr(open + 1, close - open - 1);
    const std::string* value = nullptr;
    // The list is scanned to its end, so when a name appears twice the later entry wins.
    for (const auto& [key, replacement] : values) {
      if (key == name) value = &replacement;
    }
    if (!value) {  // a plain '@' in the script
      // Emits text only through this '@' and resumes just after it, so the next '@' may open a
      // real placeholder. "a@b@MARKER@" becomes "a@b" followed by the marker's value.
      out.append(text.substr(at, open + 1 - at));
      at = open + 1;
      continue;
    }
    out.append(text.substr(at, open - at));
    out.append(*value);
    at = close + 1;
  }
  out.append(text.substr(at));
  return out;
}

// Every generated script names the bridge's shared identifiers through these.
std::string with_names(std::string_view text, Values extra = {}) {
  // Each name goes in as a JSON string literal, so templates use placeholders as quoted strings in
  // window[...] lookups and defineProperty calls.
  Values values{{"BRIDGE", json_string(kBridgeObject)},
                {"MARKER", json_string(kShellMarker)},
                {"EVENTS", json_string(kEventSupportObject)},
                {"REGISTER", json_string(kRegisterCallback)},
                {"UNREGISTER", json_string(kUnregisterCallback)},
                {"RUN", json_string(kRunCallback)},
                {"REPLY", json_string(kReplyMember)},
                {"ADDRESS", json_string(kLocalAddress)},
                {"CALLBACKS", json_string(kCallbacks)},
                {"PATTERN_MEMBER", json_string(kPatternMember)},
                {"DIRECT", json_string(kDirectPattern)},
                {"KEY_FIELD", json_string(kInvokeKeyField)},
                {"BLOCKED", json_string(kProtocolBlockedFlag)},
                {"TO_IPC", json_string(kToIpcKey)},
                {"PROTOCOL", json_string(kProtocol)},
                {"CALLBACK_HEADER", json_string(kCallbackHeader)},
                {"ERROR_HEADER", json_string(kErrorHeader)},
                {"KEY_HEADER", json_string(kInvokeKeyHeader)},
                {"REPLY_HEADER", json_string(kReplyStatusHeader)},
                {"HANDLER", json_string(kMessageHandler)},
                {"FETCH", json_string(kChannelFetchCommand)},
                {"CHANNEL_HEADER", json_string(kChannelDataHeader)}};
  // Per-script values come after the shared names, so fill's last-match lookup lets them override
  // a shared one.
  std::move(extra.begin(), extra.end(), std::back_inserter(values));
  return fill(text, values);
}

// Creates the bridge object and its plugins record only when absent, keeping any existing one.
// Properties defined with only a value are read-only, non-enumerable and non-configurable.
constexpr std::string_view kMarker = R"JS((function () {
  Object.defineProperty(window, @MARKER@, { value: true });
  if (!Object.prototype.hasOwnProperty.call(window, @BRIDGE@)) {
    Object.defineProperty(window, @BRIDGE@, { value: {} });
  }
  const bridge = window[@BRIDGE@];
  if (!Object.prototype.hasOwnProperty.call(bridge, 'plugins')) {
    Object.defineProperty(bridge, 'plugins', { value: {} });
  }
})();
)JS";

// The invoke key lives only in this closure; pages reach it through `postMessage`.
constexpr std::string_view kTransport = R"JS((function () {
  const bridge = window[@BRIDGE@];
  const invokeKey = @KEY@;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers ? handlers[@HANDLER@] : undefined;
  Object.defineProperty(window, 'ipc', {
    value: Object.freeze({
      postMessage: function (message) {
        channel.postMessage(message);
      },
    }),
  });

  let protocolBlocked = false;

  function replacer(_key, value) {
    if (value instanceof Map) return Object.fromEntries(value.entries());
    if (value instanceof Uint8Array) return Array.from(value);
    if (value instanceof ArrayBuffer) return Array.from(new Uint8Array(value));
    if (value !== null && typeof value === 'object' && typeof value[@TO_IPC@] === 'function') {
      return value[@TO_IPC@]();
    }
    return value;
  }

  function isRaw(payload) {
    return payload instanceof ArrayBuffer || ArrayBuffer.isView(payload) || Array.isArray(payload);
  }

  function headersOf(options) {
    const headers = options && options.headers;
    if (!headers) return {};
    if (headers instanceof Headers) return Object.fromEntries(headers.entries());
    return headers;
  }

  function sendMessage(record) {
    const options = Object.assign({}, record.options, {
      headers: headersOf(record.options),
      [@BLOCKED@]: protocolBlocked,
    });
    const message = {
      cmd: record.cmd,
      callback: record.callback,
      error: record.error,
      payload: record.payload,
      options: options,
      [@KEY_FIELD@]: invokeKey,
    };
    window.ipc.postMessage(JSON.stringify(message, replacer));
  }

  function sendProtocol(record) {
    const raw = isRaw(record.payload);
    // A plain array of numbers travels as those bytes, not as its text.
    const body = raw
      ? (Array.isArray(record.payload) ? new Uint8Array(record.payload) : record.payload)
      : JSON.stringify(record.payload, replacer);
    const headers = new Headers(headersOf(record.options));
    headers.set('Content-Type', raw ? 'application/octet-stream' : 'application/json');
    headers.set(@CALLBACK_HEADER@, String(record.callback));
    headers.set(@ERROR_HEADER@, String(record.error));
    headers.set(@KEY_HEADER@, invokeKey);
    fetch(bridge[@ADDRESS@](record.cmd, @PROTOCOL@), { method: 'POST', body: body, headers: headers })
      .then(
        function (response) {
          const id = response.headers.get(@REPLY_HEADER@) === 'ok' ? record.callback : record.error;
          const type = (response.headers.get('Content-Type') || '').split(',')[0];
          const read = type === 'application/json' ? response.json()
            : type === 'text/plain' ? response.text()
            : response.arrayBuffer();
          return read.then(function (value) {
            bridge[@RUN@](id, value);
          });
        },
        function (error) {
          console.warn('The bridge could not reach its protocol (' + error +
            '); this page now uses its message channel.');
          protocolBlocked = true;
          sendMessage(record);
        })
      .catch(function (error) {
        console.error(error);
      });
  }

  Object.defineProperty(bridge, 'postMessage', {
    value: function postMessage(record) {
      if (!protocolBlocked || record.cmd === @FETCH@) {
        sendProtocol(record);
      } else {
        sendMessage(record);
      }
    },
  });
})();
)JS";

// Both labels go in as JSON strings, and both records are frozen.
constexpr std::string_view kMetadata = R"JS(Object.defineProperty(window[@BRIDGE@], 'metadata', {
  value: Object.freeze({
    currentWindow: Object.freeze({ label: @WINDOW@ }),
    currentWebview: Object.freeze({ label: @WEBVIEW@ }),
  }),
});
)JS";

// @FREEZE@ becomes a prototype freeze or nothing. Callbacks live in a Map under random 32-bit ids,
// drawn again until unused. One-shot callbacks delete themselves before running, and invoke
// registers a resolve/reject pair in which each removes the other, so one answer frees both ids.
// Calls made while bridge.ipc is not a function are queued and flushed in order by a 50 ms timer.
// A new call also queues while older ones wait, which keeps the order.
constexpr std::string_view kMain = R"JS((function () {
  const bridge = window[@BRIDGE@];
  @FREEZE@
  function define(target, name, value) {
    Object.defineProperty(target, name, { value: value });
  }
  function deepFreeze(object) {
    for (const name of Object.getOwnPropertyNames(object)) {
      const value = object[name];
      if (value !== null && typeof value === 'object') deepFreeze(value);
    }
    return Object.freeze(object);
  }

  define(bridge, @PATTERN_MEMBER@, deepFreeze({ pattern: @DIRECT@ }));
  // The direct pattern: calls go straight to the transport.
  define(bridge, 'ipc', function ipc(record) {
    bridge.postMessage(record);
  });

  const callbacks = new Map();
  const randomId = new Uint32Array(1);
  function newId() {
    do {
      window.crypto.getRandomValues(randomId);
    } while (callbacks.has(randomId[0]));
    return randomId[0];
  }
  function registerCallback(callback, once) {
    const id = newId();
    callbacks.set(id, once ? function (value) {
      callbacks.delete(id);
      return callback && callback(value);
    } : callback);
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  function runCallback(id, value) {
    const callback = callbacks.get(id);
    if (callback) {
      callback(value);
    } else {
      console.warn('[bridge] no callback registered under id ' + id +
        '; the page may have been reloaded since the call.');
    }
  }

  const queued = [];
  let polling = false;
  function whenIpcReady(send) {
    if (typeof bridge.ipc === 'function' && queued.length === 0) {
      send();
      return;
    }
    queued.push(send);
    if (polling) return;
    polling = true;
    const timer = setInterval(function () {
      if (typeof bridge.ipc !== 'function') return;
      clearInterval(timer);
      polling = false;
      for (const next of queued.splice(0)) next();
    }, 50);
  }

  function invoke(cmd, args, options) {
    if (args === undefined) args = {};
    return new Promise(function (resolve, reject) {
      const callback = registerCallback(function (value) {
        resolve(value);
        unregisterCallback(error);
      }, true);
      const error = registerCallback(function (value) {
        reject(value);
        unregisterCallback(callback);
      }, true);
      whenIpcReady(function () {
        bridge.ipc({ cmd: cmd, callback: callback, error: error, payload: args, options: options });
      });
    });
  }

  function localAddress(path, protocol) {
    if (protocol === undefined) protocol = 'asset';
    return @ADDRESS_PREFIX@ + encodeURIComponent(path);
  }

  define(bridge, @REGISTER@, registerCallback);
  define(bridge, @UNREGISTER@, unregisterCallback);
  define(bridge, @RUN@, runCallback);
  define(bridge, @REPLY@, function reply(answer) {
    runCallback(answer[0], answer[1]);
  });
  define(bridge, @CALLBACKS@, callbacks);
  define(bridge, 'invoke', invoke);
  define(bridge, @ADDRESS@, localAddress);

  // Listeners are page callbacks; the shell delivers events to them by id.
  Object.defineProperty(window, @EVENTS@, {
    value: Object.freeze({
      unregisterListener: function (event, eventId) {
        unregisterCallback(eventId);
      },
    }),
  });
})();
)JS";

constexpr std::string_view kPath = R"JS(Object.defineProperty(window[@BRIDGE@].plugins, 'path', {
  value: Object.freeze({ sep: @SEP@, delimiter: @DELIMITER@ }),
});
)JS";

}  // namespace

std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string marker_script() {
  return with_names(kMarker);
}

// The invoke key is the only per-page value in the transport script and goes in as a JSON string
// literal.
std::string transport_script(const ScriptOptions& options) {
  return with_names(kTransport, {{"KEY", json_string(options.invoke_key)}});
}

std::string metadata_script(std::string_view window, std::string_view webview) {
  return with_names(kMetadata,
                    {{"WINDOW", json_string(window)}, {"WEBVIEW", json_string(webview)}});
}

std::string main_script(const ScriptOptions& options) {
  // The address builder's prefix, ending in "/": "<protocol>://localhost/" for
  // custom schemes, "http(s)://<protocol>.localhost/" for http-served hosts.
  std::string prefix;
  if (options.host_form == config::LocalHostForm::Scheme) {
    prefix = "protocol + '://localhost/'";
  } else {
    prefix = std::string(options.https_local_hosts ? "'https://'" : "'http://'") +
             " + protocol + '.localhost/'";
  }
  const std::string freeze = options.freeze_prototype ? "Object.freeze(Object.prototype);" : "";
  return with_names(kMain, {{"FREEZE", freeze}, {"ADDRESS_PREFIX", prefix}});
}

std::string path_script() {
#ifdef _WIN32
  // Both separators pass through json_string, so the Windows backslash arrives escaped in the
  // literal.
  return with_names(kPath, {{"SEP", json_string("\\")}, {"DELIMITER", json_string(";")}});
#else
  return with_names(kPath, {{"SEP", json_string("/")}, {"DELIMITER", json_string(":")}});
#endif
}

// ---- scripts evaluated in a page ----

std::string json_value_expression(std::string_view json_text) {
  // Only objects and arrays over 10240 bytes are wrapped; shorter texts and scalars such as 42
  // come back unchanged, which reply_script relies on.
  constexpr std::size_t kParseThreshold = 10240;
  constexpr std::size_t kMaxStringLength = (std::size_t{1} << 30) - 2;
  const bool container = !json_text.empty() && (json_text[0] == '{' || json_text[0] == '[');
  if (!container || json_text.size() <= kParseThreshold) return std::string(json_text);

  std::string escaped;
  escaped.reserve(json_text.size() + json_text.size() / 8 + 16);
  // The JSON becomes a single-quoted JavaScript string, so backslashes, single quotes and raw line
  // ends need escaping, while double quotes need none.
  escaped += "JSON.parse('";
  for (std::size_t i = 0; i < json_text.size(); ++i) {
    const char c = json_text[i];
    switch (c) {
      case '\\':
        escaped += "\\\\";
        break;
      case '\'':
        escaped += "\\'";
        break;
      case '\n':
        escaped += "\\n";
        break;
      case '\r':
        escaped += "\\r";
        break;
      default:
        // U+2028 and U+2029 (E2 80 A8/A9) end a line inside older engines' strings.
        if (c == '\xE2' && i + 2 < json_text.size() && json_text[i + 1] == '\x80' &&
            (json_text[i + 2] == '\xA8' || json_text[i + 2] == '\xA9')) {
          escaped += json_text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          escaped += c;
        }
    }
  }
  escaped += "')";
  // The string's content length is the escaped text minus the 14 characters of "JSON.parse('')",
  // so a 20000-byte array with nothing to escape gives 20000.
  const std::size_t string_length = escaped.size() - std::string_view("JSON.parse('')").size();
  // When the escaped content would reach kMaxStringLength, the raw text is returned instead and
  // reply_script sends it by the dotted path.
  if (string_length >= kMaxStringLength) return std::string(json_text);
  return escaped;
}

std::string byte_buffer_expression(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Reserves up to three digits and a comma per byte. {1, 2, 255} gives "new
  // Uint8Array([1,2,255]).buffer", an ArrayBuffer rather than the view.
  out.reserve(bytes.size() * 4 + 32);
  out += "new Uint8Array([";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(bytes[i]);
  }
  out += "]).buffer";
  return out;
}

std::string run_callback_script(std::uint32_t callback, std::string_view value_expression) {
  // Bracketed lookups with quoted names work for any name, and the value expression is inserted as
  // code, not quoted.
  std::string out = "window[" + json_string(kBridgeObject) + "][" + json_string(kRunCallback) +
                    "](" + std::to_string(callback) + ", ";
  out.append(value_expression);
  out += ')';
  return out;
}

std::string json_reply_script(std::uint32_t callback, std::string_view json_text) {
  // Dotted names: the engine's fast path takes no bracketed string lookups.
  static_assert(is_identifier(kBridgeObject) && is_identifier(kReplyMember));
  // Uses the shape the reply member expects, one array of id and value. Callback 7 with "{}" gives
  // window.<bridge>.<reply>([7,{}]).
  std::string out = "window.";
  out.reserve(json_text.size() + 64);
  out.append(kBridgeObject).append(".").append(kReplyMember).append("([");
  out += std::to_string(callback);
  out += ',';
  out.append(json_text);
  out += "])";
  return out;
}

std::string reply_script(std::uint32_t callback, std::string_view json_text) {
  std::string value = json_value_expression(json_text);
  // An unchanged text is short, a scalar or over the string limit, and goes through the reply
  // member; otherwise the JSON.parse expression goes to the run-callback member.
  if (value == json_text) return json_reply_script(callback, json_text);
  return run_callback_script(callback, value);
}

std::string console_error_script(std::string_view message) {
  // json_string quotes the message, so quotes and line ends in it stay inside one string argument.
  return "console.error(" + json_string(message) + ")";
}

std::string channel_fetch_script(std::uint32_t data_id, std::uint32_t callback,
                                 std::optional<std::uint32_t> index) {
  // With an index the callback gets the fetched value wrapped with it; index 3 gives "{ message:
  // value, index: 3 }".
  const std::string value =
      index ? "{ message: value, index: " + std::to_string(*index) + " }" : std::string("value");
  // The data id goes into the fetch command's channel header as a quoted decimal string, 5 as "5",
  // while the callback id stays a bare number. A failed fetch is only logged.
  return with_names(
      R"JS(window[@BRIDGE@].invoke(@FETCH@, null, { headers: { [@CHANNEL_HEADER@]: @ID@ } })
  .then(function (value) { window[@BRIDGE@][@RUN@](@CALLBACK@, @VALUE@); })
  .catch(function (error) { console.error(error); });
)JS",
      {{"ID", json_string(std::to_string(data_id))},
       {"CALLBACK", std::to_string(callback)},
       {"VALUE", value}});
}

}  // namespace morvane::bridge
