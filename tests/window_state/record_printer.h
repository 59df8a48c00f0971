// Readable placement records in test failure messages.
#pragma once

#include <ostream>

#include "window_state/placement_file.h"

namespace morvane::window_state {

// Google Test finds this printer by argument-dependent lookup and uses it in failure messages.
// Flags appear only when they differ from an ordinary window: maximized and fullscreen when set,
// hidden and undecorated when cleared.
inline void PrintTo(const PlacementRecord& r, std::ostream* out) {
  *out << "{" << r.width << "x" << r.height << " at (" << r.x << ", " << r.y << ") prev ("
       << r.prev_x << ", " << r.prev_y << ")" << (r.maximized ? " maximized" : "")
       << (r.visible ? "" : " hidden") << (r.decorated ? "" : " undecorated")
       << (r.fullscreen ? " fullscreen" : "") << "}";
}

}  // namespace morvane::window_state
