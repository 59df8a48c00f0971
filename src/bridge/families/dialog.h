// The "dialog" plug-in: the page commands "message", "open" and "save", and the page
// script that turns `alert` and `confirm` into "message" calls. Native callers use
// bridge/families/message.h directly.
#pragma once

#include <memory>

#include "bridge/families/fs_scope.h"
#include "shell/plugin.h"

namespace morvane::families {

// Paths chosen in the file dialogs are granted in `access`.
shell::Plugin make_dialog_plugin(std::shared_ptr<FsScope> access = std::make_shared<FsScope>());

}  // namespace morvane::families
