// The "opener" plug-in: the page commands "open_url", "open_path" and
// "reveal_item_in_dir", and (when asked for) the page script that sends link clicks
// meant for a new window to "open_url".
#pragma once

#include "shell/plugin.h"

namespace morvane::families {

shell::Plugin make_opener_plugin(bool intercept_links);

}  // namespace morvane::families
