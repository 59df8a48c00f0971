// The default window icon, decoded with GdkPixbuf.
#pragma once

#include <cstdint>
#include <span>

#include "config/icon.h"
#include "support/result.h"

namespace morvane::app::gtk {

// Decodes the icon file's image for `size` and scales it to size x size.
Result<config::RgbaImage> decode_icon(std::span<const std::uint8_t> ico, std::uint32_t size);

// The embedded icon at the large-icon size.
Result<config::RgbaImage> load_default_icon();

}  // namespace morvane::app::gtk
