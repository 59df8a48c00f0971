// Which URLs the main window loads itself, and what happens to the others.
#pragma once

#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/window.h"
#include "support/url.h"

namespace morvane::app {

// In-window: any scheme but http, https, mailto and tel; or one of those whose
// parsed host is exactly the service host (case and port aside, subdomains out).
bool is_in_window(const Url& url, std::string_view service_hostname);

// Navigation handler: in-window URLs load; the rest go to the system's default
// handler and are cancelled. Text that is no URL is cancelled and goes nowhere.
shell::NavigationDecision decide_navigation(const shell::AppHandle& app,
                                            std::string_view service_hostname,
                                            const std::string& url);

// New-window handler: in-window URLs load in "main", the rest go to the default
// handler. The new window itself is always refused (by the platform).
void handle_new_window(const shell::AppHandle& app, std::string_view service_hostname,
                       const std::string& url);

}  // namespace morvane::app
