/*
 * Builds the restart dialog for a version that is ready and shows it through the message family's
 * yes/no call, blocking until the user answers and returning that answer unchanged.
 */
#include "update/task/prompt.h"

namespace morvane::update {

families::MessageRequest restart_prompt(std::string_view version) {
  families::MessageRequest request("Morvane " + std::string(version) +
                                   " is ready. Restart now to use it?");
  request.set_title("Update ready")
      .set_buttons(families::MessageButtons::ok_cancel_custom("Restart", "Later"));
  return request;
}

bool ask_restart(const shell::AppHandle& handle, std::string_view version) {
  return families::ask_yes_no(handle, restart_prompt(version));
}

}  // namespace morvane::update
