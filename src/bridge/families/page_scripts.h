// The page scripts of the dialog, opener and window families. Each is one function
// run at document start, after the bridge scripts, so the bridge object exists.
#pragma once

#include <string>
#include <string_view>

namespace morvane::families {

// The attribute that marks drag regions: "" or "true" (the element itself), "deep"
// (the element and everything inside), "false" (never, nor anything inside).
inline constexpr std::string_view kDragRegionAttribute = "data-morvane-drag-region";

// What the drag script takes as the running platform; a double press maximises on
// release only on "macos".
inline constexpr std::string_view kPlatformName = "windows";

// A press on a drag region moves the window; a double press toggles maximise.
std::string drag_script();

// `alert` and `confirm` become calls of "plugin:dialog|message".
std::string dialog_script();

// Link clicks that would open a new window (target "_blank", Ctrl, Shift) go to
// "plugin:opener|open_url" instead.
std::string link_click_script();

}  // namespace morvane::families
