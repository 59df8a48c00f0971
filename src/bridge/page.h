// Evaluating the shell's answers in a page.
#pragma once

#include <string>

#include "shell/app.h"

namespace morvane::bridge {

// Evaluates `script` in the page of `window`: at once on the main thread, else
// queued to it in posting order. Dropped when the window is gone. Any thread.
void evaluate_in(const shell::AppHandle& handle, shell::Label window, std::string script);

}  // namespace morvane::bridge
