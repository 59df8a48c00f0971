// The application icon: the embedded icon file and the portable pixel work
// around it. Decoding the PNG images is left to the platform.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "support/result.h"

namespace morvane::config {

// RGBA pixels, top row first.
struct RgbaImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0, height = 0;
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// The bytes of icons/icon.ico, compiled in.
std::span<const std::uint8_t> embedded_icon_file();

// The large-icon size the system reports; 0 or less means 32.
std::uint32_t large_icon_size(int reported);

// One image of an icon file.
struct IconImage {
  std::uint32_t width = 0, height = 0;
  bool png = false;  // PNG-compressed, else a device-independent bitmap
  std::span<const std::uint8_t> data;
};

// Reads an icon file's directory and picks the image for `size`: the exact size,
// else the smallest larger one, else the largest.
Result<IconImage> pick_icon_image(std::span<const std::uint8_t> ico, std::uint32_t size);

// Turns an icon's colour bitmap (32-bit blue-green-red-alpha) and its mask (32-bit,
// first byte 0 where the icon is opaque) into RGBA. When the colour pixels carry
// no alpha at all, alpha comes from the mask.
Result<RgbaImage> rgba_from_icon_bitmaps(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> color_bgra,
                                         std::span<const std::uint8_t> mask);

// Decodes an uncompressed 32-bit bitmap image of an icon file (colour pixels then
// a 1-bit mask, both bottom row first) through rgba_from_icon_bitmaps.
Result<RgbaImage> decode_bitmap_icon_image(const IconImage& image);

}  // namespace morvane::config
