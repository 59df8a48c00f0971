/*
 * Gives backends a fallback: without dialogs set, Backend::dialogs returns one shared NoDialogs,
 * whose dialogs answer none at once and whose show_items fails; AppHandle::dialogs forwards to its
 * core's backend.
 */
#include "shell/dialogs.h"

#include "shell/backend.h"
#include "shell/core.h"

namespace morvane::shell {

void NoDialogs::show_message(const MessageDialogSpec&, Window*, MessageCallback answer) {
  answer(std::nullopt);
}

void NoDialogs::show_file_dialog(const FileDialogSpec&, Window*, FileDialogCallback answer) {
  answer(std::nullopt);
}

Result<void> NoDialogs::show_items(const std::filesystem::path&,
                                   const std::vector<std::filesystem::path>&) {
  return fail("no file manager on this platform");
}

Dialogs& Backend::dialogs() const {
  // A function-local static, so all backends without dialogs share one instance that lives for the
  // whole program.
  static NoDialogs none;
  return dialogs_ ? *dialogs_ : none;
}

void Backend::set_dialogs(std::shared_ptr<Dialogs> dialogs) {
  dialogs_ = std::move(dialogs);
}

Dialogs& AppHandle::dialogs() const {
  return core_->backend->dialogs();
}

}  // namespace morvane::shell
