#include "bridge/page.h"

namespace morvane::bridge {

void evaluate_in(const shell::AppHandle& handle, shell::Label window, std::string script) {
  if (handle.on_main_thread()) {
    // Answers given while the call is dispatched skip a turn of the loop. Order
    // across threads is not kept anyway: callbacks are by id, channel messages by index.
    if (shell::Window* target = handle.get_window(window)) {
      (void)target->webview().evaluate_script(script);
    }
    return;
  }
  handle.post([handle, window = std::move(window), script = std::move(script)] {
    if (shell::Window* target = handle.get_window(window)) {
      (void)target->webview().evaluate_script(script);  // a page that is gone wants no answer
    }
  });
}

}  // namespace morvane::bridge
