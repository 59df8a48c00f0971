// The real platform: GTK 3 windows with WebKitGTK 4.1 web views.
#pragma once

#include <memory>

#include "shell/backend.h"
#include "support/result.h"

namespace morvane::shell::gtk {

// Initialises GTK on the calling thread, which becomes the main thread.
// Fails when no display can be opened.
Result<std::shared_ptr<Backend>> make_gtk_backend();

}  // namespace morvane::shell::gtk
