// Dialogs on GTK: GtkMessageDialog for messages, GtkFileChooserNative for files, and
// the freedesktop file manager interface for showing items.
#pragma once

#include <memory>

#include "shell/dialogs.h"

namespace morvane::shell::gtk {

std::shared_ptr<Dialogs> make_gtk_dialogs();

// The standard buttons' captions in the user's language (GTK's own translations).
std::string standard_caption(StandardButton button);

}  // namespace morvane::shell::gtk
