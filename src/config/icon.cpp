/*
 * Does the portable half of the window-icon work: it reads an ICO file's directory, picks one
 * image for a requested size, and turns an uncompressed 32-bit bitmap image into top-down RGBA.
 * pick_icon_image returns a span into the caller's bytes, so those bytes must outlive the
 * IconImage. PNG images are only flagged here. Bitmap images go through decode_bitmap_icon_image,
 * which expands the colour rows and the 1-bit mask and hands both to rgba_from_icon_bitmaps for
 * the final BGRA-to-RGBA pass.
 */
#include "config/icon.h"

#include <algorithm>
#include <cstddef>
#include <string>

namespace morvane::config {

namespace {

constexpr std::size_t kHeaderSize = 6;
constexpr std::size_t kEntrySize = 16;
constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Little-endian reads with no bounds check of their own: each caller checks the span length before
// reading.
std::uint32_t read_u16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8);
}

std::uint32_t read_u32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return read_u16(bytes, at) | read_u16(bytes, at + 2) << 16;
}

}  // namespace

std::uint32_t large_icon_size(int reported) {
  return reported > 0 ? static_cast<std::uint32_t>(reported) : 32;
}

Result<IconImage> pick_icon_image(std::span<const std::uint8_t> ico, std::uint32_t size) {
  // The ICO header is a reserved word that must be 0, a type word that must be 1 for icons, and
  // then the image count.
  if (ico.size() < kHeaderSize || read_u16(ico, 0) != 0 || read_u16(ico, 2) != 1) {
    return fail("not an icon file");
  }
  const std::size_t count = read_u16(ico, 4);
  if (count == 0) return fail("the icon file holds no image");
  // The count is at most 65535, so count * 16 cannot overflow here.
  if (ico.size() < kHeaderSize + count * kEntrySize) return fail("truncated icon directory");

  std::vector<IconImage> images;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = kHeaderSize + i * kEntrySize;
    const std::uint32_t length = read_u32(ico, entry + 8);
    const std::uint32_t offset = read_u32(ico, entry + 12);
    // The test is written as a subtraction so that offset + length cannot wrap. For example,
    // offset 100 with length 0xFFFFFFF0 in a 4000-byte file is refused.
    if (offset > ico.size() || length > ico.size() - offset) {
      return fail("icon image " + std::to_string(i) + " lies outside the file");
    }
    IconImage image;
    image.width = ico[entry] == 0 ? 256 : ico[entry];  // 0 stands for 256
    image.height = ico[entry + 1] == 0 ? 256 : ico[entry + 1];
    image.data = ico.subspan(offset, length);
    image.png = image.data.size() >= sizeof kPngSignature &&
                std::equal(std::begin(kPngSignature), std::end(kPngSignature), image.data.begin());
    images.push_back(image);
  }

  // Only width decides the choice. For widths 16, 32 and 48: a request for 32 gives 32, 40 gives
  // 48, and 300 gives 48, the last image after sorting. The order among images of equal width is
  // unspecified.
  std::ranges::sort(images, {}, &IconImage::width);
  auto fit = std::ranges::find_if(images, [size](const IconImage& i) { return i.width >= size; });
  return fit != images.end() ? *fit : images.back();
}

Result<RgbaImage> rgba_from_icon_bitmaps(std::uint32_t width, std::uint32_t height,
                                         std::span<const std::uint8_t> color_bgra,
                                         std::span<const std::uint8_t> mask) {
  // A 32x32 icon needs 32 * 32 * 4 = 4096 bytes in each buffer.
  const std::size_t bytes = std::size_t{width} * height * 4;
  if (color_bgra.size() != bytes || mask.size() != bytes) {
    return fail("icon bitmaps do not match " + std::to_string(width) + "x" +
                std::to_string(height) + " pixels");
  }
  RgbaImage image{{color_bgra.begin(), color_bgra.end()}, width, height};
  auto& px = image.rgba;

  bool has_alpha = false;
  // The colour alpha is kept as soon as any single pixel has a non-zero alpha byte. Only an
  // all-zero alpha channel falls back to the mask.
  for (std::size_t i = 3; i < bytes; i += 4) has_alpha = has_alpha || px[i] != 0;
  for (std::size_t i = 0; i < bytes; i += 4) {
    if (!has_alpha) px[i + 3] = mask[i] == 0 ? 255 : 0;
    // Swapping bytes 0 and 2 turns blue-green-red-alpha into red-green-blue-alpha in place.
    std::swap(px[i], px[i + 2]);
  }
  return image;
}

Result<RgbaImage> decode_bitmap_icon_image(const IconImage& image) {
  constexpr std::size_t kInfoHeaderSize = 40;
  const auto bytes = image.data;
  // The first word is the header's own size. Pixel data starts right after it, which is why it is
  // read again as pixels_at.
  if (bytes.size() < kInfoHeaderSize || read_u32(bytes, 0) < kInfoHeaderSize) {
    return fail("icon bitmap header is truncated");
  }
  const std::uint32_t width = read_u32(bytes, 4);
  const std::uint32_t double_height = read_u32(bytes, 8);  // colour and mask stacked
  const std::uint32_t bit_count = read_u16(bytes, 14);
  const std::uint32_t compression = read_u32(bytes, 16);
  if (bit_count != 32 || compression != 0) {
    return fail("only uncompressed 32-bit icon bitmaps are supported");
  }
  // The height field counts the colour and mask halves together, and only square images are
  // accepted. A 48-pixel icon must report height 96.
  if (width == 0 || width > 256 || double_height != width * 2) {
    return fail("icon bitmap has unexpected dimensions");
  }
  const std::uint32_t height = width;
  const std::size_t color_row = std::size_t{width} * 4;
  // Mask rows hold 1 bit per pixel, padded to whole 4-byte words: width 48 gives (48 + 31) / 32 *
  // 4 = 8 bytes, and width 16 gives 4.
  const std::size_t mask_row = (std::size_t{width} + 31) / 32 * 4;
  const std::size_t pixels_at = read_u32(bytes, 0);
  // For width 32 that is (128 + 4) * 32 = 4224 bytes past the header.
  if (bytes.size() < pixels_at + (color_row + mask_row) * height) {
    return fail("icon bitmap is truncated");
  }

  std::vector<std::uint8_t> color(color_row * height), mask(color_row * height);
  const auto* color_in = bytes.data() + pixels_at;
  const auto* mask_in = color_in + color_row * height;
  for (std::size_t row = 0; row < height; ++row) {
    const std::size_t from = height - 1 - row;  // stored bottom row first
    std::copy_n(color_in + from * color_row, color_row, color.data() + row * color_row);
    for (std::size_t x = 0; x < width; ++x) {
      // The most significant bit is the leftmost pixel, and a set bit means transparent. It is
      // widened to four 0xff bytes because rgba_from_icon_bitmaps reads only the first byte of
      // each 4-byte mask pixel.
      const bool transparent = (mask_in[from * mask_row + x / 8] >> (7 - x % 8)) & 1;
      std::fill_n(mask.data() + row * color_row + x * 4, 4, transparent ? 0xff : 0x00);
    }
  }
  return rgba_from_icon_bitmaps(width, height, color, mask);
}

}  // namespace morvane::config
