// The restart prompt: the one dialog the application shows of its own accord.
#pragma once

#include <string>
#include <string_view>

#include "bridge/families/message.h"

namespace morvane::shell {
class AppHandle;
}

namespace morvane::update {

// "Morvane {version} is ready. Restart now to use it?" titled "Update ready", with
// "Restart" (OK role) and "Later" (cancel role), information kind, no owner window.
families::MessageRequest restart_prompt(std::string_view version);

// Blocks the calling thread (never the main thread) until the user answers; true
// exactly when the user pressed "Restart".
bool ask_restart(const shell::AppHandle& handle, std::string_view version);

}  // namespace morvane::update
