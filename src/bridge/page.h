// Evaluating the shell's answers in a page.
#pragma once

#include <string>

#include "shell/app.h"

namespace morvane::bridge {

// Queues `script` for the page of `window` on the main thread, in posting order;
// dropped when the window is gone by then. Any thread.
void evaluate_in(const shell::AppHandle& handle, shell::Label window, std::string script);

}  // namespace morvane::bridge
