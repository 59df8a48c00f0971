// The core window command family, as far as pages are granted it: starting a
// window move from a drag region and toggling maximise on a double press.
#pragma once

#include "shell/plugin.h"

namespace morvane::bridge {

// Plug-in "window": commands "start_dragging" and "internal_toggle_maximize", each
// with an optional `label` naming the window (default: the calling one).
shell::Plugin window_family();

}  // namespace morvane::bridge
