// Plug-ins: named bundles of page script, life-cycle work and page commands.
#pragma once

#include <functional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/types.h"
#include "support/result.h"

namespace morvane::shell {

class AppHandle;
class Window;

// The scope entries that come with a call: those of the grants that admitted it, then
// the plug-in's global scope (allow and deny lists of JSON values).
struct CommandScope {
  std::vector<nlohmann::json> allow{}, deny{};
};

// A page command that passed the bridge's checks, addressed to one plug-in.
struct CommandRequest {
  std::string command{};                       // the part after "plugin:<name>|"
  std::variant<nlohmann::json, Bytes> body{};  // JSON arguments, or raw bytes
  Headers headers{};
  Label window{};
  Label webview{};
  CommandScope scope{};
};

struct ReplyJson {  // success: a JSON text
  std::string json;
};
struct ReplyBytes {  // success: raw bytes
  Bytes bytes;
};
struct ReplyError {  // failure: a JSON value, as a rule a string holding the message
  nlohmann::json value;
};
using Reply = std::variant<ReplyJson, ReplyBytes, ReplyError>;

// Call exactly once, from any thread.
using Responder = std::function<void(Reply)>;

// Returns at once whether the command was recognised; may answer later.
using CommandHandler = std::function<bool(AppHandle&, CommandRequest, Responder)>;

struct Plugin {
  std::string name{};
  std::string page_script{};  // injected at document start, in registration order
  std::function<Result<void>(AppHandle&)> init{};  // at build; an error fails the build
  std::function<void(AppHandle&, Window&)>
      window_ready{};                         // main thread, after a window is created
  std::function<void(AppHandle&)> on_exit{};  // main thread, the application is exiting
  CommandHandler commands{};
};

}  // namespace morvane::shell
