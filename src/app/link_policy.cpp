/*
 * Decides where a URL requested by the page goes: into the main window, or out to the system's
 * default handler. Both handlers parse the text first and drop anything that does not parse, then
 * apply is_in_window. handle_new_window also ignores about:blank and sends in-window URLs to the
 * window labelled main by navigating it.
 */
#include "app/link_policy.h"

#include <array>

#include "app/main_window.h"

namespace morvane::app {

bool is_in_window(const Url& url, std::string_view service_hostname) {
  static constexpr std::array kHandedOutSchemes{"http", "https", "mailto", "tel"};
  const std::string scheme = url.scheme();
  for (std::string_view handed_out : kHandedOutSchemes) {
    // A handed-out scheme without a host, such as a mailto address, is never in-window. https on
    // another host goes out, while file or about URLs stay in.
    if (scheme == handed_out) return url.has_host() && url.hostname() == service_hostname;
  }
  return true;
}

shell::NavigationDecision decide_navigation(const shell::AppHandle& app,
                                            std::string_view service_hostname,
                                            const std::string& url) {
  auto parsed = Url::parse(url);
  if (!parsed) return shell::NavigationDecision::Cancel;
  if (is_in_window(*parsed, service_hostname)) return shell::NavigationDecision::Allow;
  (void)app.open_with_default_handler(parsed->href());  // failures are dropped
  return shell::NavigationDecision::Cancel;
}

void handle_new_window(const shell::AppHandle& app, std::string_view service_hostname,
                       const std::string& url) {
  auto parsed = Url::parse(url);
  if (!parsed) return;
  // window.open() without a URL asks for "about:blank"; loading that in the only
  // window would wipe the page that asked.
  if (parsed->href() == "about:blank") return;
  if (!is_in_window(*parsed, service_hostname)) {
    (void)app.open_with_default_handler(parsed->href());
    return;
  }
  // When no window carries the main label, the URL is silently dropped.
  if (shell::Window* main = app.get_window(kMainWindowLabel)) {
    (void)main->webview().navigate(parsed->href());
  }
}

}  // namespace morvane::app
