/*
 * Tests the icon pipeline: choosing an image from an ICO directory, turning BMP-style colour and
 * mask data into top-down RGBA, and decoding the embedded icon end to end. The helpers below copy
 * the embedded file and patch single little-endian fields, so each malformed case differs from a
 * valid file in exactly one place. The offsets follow the ICO layout: a 6-byte header with the
 * type at 2 and the image count at 4, then 16-byte directory entries with the byte length at +8
 * and the data offset at +12.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "app/gtk/default_icon.h"
#include "config/icon.h"

namespace morvane::config {
namespace {

// Copies the read-only bytes into an owned vector so a test can patch them.
std::vector<std::uint8_t> bytes_of(std::span<const std::uint8_t> s) {
  return {s.begin(), s.end()};
}

// Writes only the low 16 bits of v, low byte first; 0x1234 becomes 0x34 then 0x12. operator[] does
// no bounds check, so at + 1 must already lie inside b.
void put_u16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
// Splits v into two 16-bit halves, low half first, so 0xfffffff0 is stored as f0 ff ff ff.
void put_u32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
  put_u16(b, at, v & 0xffff);
  put_u16(b, at + 2, v >> 16);
}

// Any value of zero or below falls back to 32, and positive values pass through unchanged.
TEST(LargeIconSize, ZeroOrLessMeans32) {
  EXPECT_EQ(large_icon_size(0), 32u);
  EXPECT_EQ(large_icon_size(-5), 32u);
  EXPECT_EQ(large_icon_size(48), 48u);
}

TEST(PickIconImage, EmbeddedIconHoldsEverySizeAsPng) {
  const auto ico = embedded_icon_file();
  for (std::uint32_t size : {16u, 24u, 32u, 48u, 64u, 256u}) {
    auto image = pick_icon_image(ico, size);
    ASSERT_TRUE(image) << image.error().message;
    EXPECT_EQ(image->width, size);
    EXPECT_EQ(image->height, size);
    EXPECT_TRUE(image->png);
  }
  // No exact image: the next larger one, else the largest.
  EXPECT_EQ(pick_icon_image(ico, 20)->width, 24u);
  // 100 has no exact entry, so the next larger size, 256, is chosen.
  EXPECT_EQ(pick_icon_image(ico, 100)->width, 256u);
  // 512 is larger than every entry, so the largest one, 256, is used.
  EXPECT_EQ(pick_icon_image(ico, 512)->width, 256u);
}

TEST(PickIconImage, MalformedFilesAreErrors) {
  const auto good = bytes_of(embedded_icon_file());
  // Each call copies the valid bytes, applies one change and picks at size 32, so each expectation
  // tests one fault only.
  auto with = [&](auto change) {
    auto b = good;
    change(b);
    return pick_icon_image(b, 32);
  };
  EXPECT_FALSE(pick_icon_image({}, 32));
  EXPECT_FALSE(with([](auto& b) { put_u16(b, 2, 2); }));                // a cursor file
  EXPECT_FALSE(with([](auto& b) { put_u16(b, 4, 0); }));                // no image
  // Keeps the header and three directory entries, while the count still names at least the six
  // sizes checked above.
  EXPECT_FALSE(with([](auto& b) { b.resize(6 + 16 * 3); }));            // directory cut short
  // Sets the first entry's byte length far beyond the file's size.
  EXPECT_FALSE(with([](auto& b) { put_u32(b, 6 + 8, 0xfffffff0u); }));  // length past the end
  // Sets the first entry's data offset to the file size, so its data would start at the very end
  // of the file.
  EXPECT_FALSE(with([&](auto& b) { put_u32(b, 6 + 12, static_cast<std::uint32_t>(b.size())); }));
}

TEST(RgbaFromIconBitmaps, SwapsBlueAndRedAndKeepsAlpha) {
  // Two BGRA pixels; the first has a non-zero alpha of 40.
  const std::vector<std::uint8_t> color{10, 20, 30, 40, /**/ 1, 2, 3, 0};
  const std::vector<std::uint8_t> mask{0xff, 0, 0, 0, /**/ 0, 0, 0, 0};
  auto image = rgba_from_icon_bitmaps(2, 1, color, mask);
  ASSERT_TRUE(image);
  // Some alpha is set, so the mask is not consulted.
  EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{30, 20, 10, 40, 3, 2, 1, 0}));
  EXPECT_EQ(image->width, 2u);
  EXPECT_EQ(image->height, 1u);
}

TEST(RgbaFromIconBitmaps, AlphaComesFromTheMaskWhenColourHasNone) {
  // Every colour alpha is zero, so each pixel's alpha comes from its 4-byte mask slot: 0 gives 255
  // and 1 gives 0.
  const std::vector<std::uint8_t> color{10, 20, 30, 0, /**/ 1, 2, 3, 0};
  // Mask's first byte 0: opaque; anything else: transparent.
  const std::vector<std::uint8_t> mask{0, 0xff, 0xff, 0xff, /**/ 1, 0, 0, 0};
  auto image = rgba_from_icon_bitmaps(1, 2, color, mask);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{30, 20, 10, 255, 3, 2, 1, 0}));
}

TEST(RgbaFromIconBitmaps, SizeMismatchIsAnError) {
  const std::vector<std::uint8_t> four(4), eight(8);
  // For a 2x1 image both buffers must hold width*height*4 = 8 bytes, so a 4-byte buffer on either
  // side is rejected.
  EXPECT_FALSE(rgba_from_icon_bitmaps(2, 1, four, eight));
  EXPECT_FALSE(rgba_from_icon_bitmaps(2, 1, eight, four));
  // A 0x0 image with two empty buffers is accepted.
  EXPECT_TRUE(rgba_from_icon_bitmaps(0, 0, {}, {}));
}

// A 2x2 32-bit bitmap image: colour rows and a 1-bit mask, both bottom row first.
std::vector<std::uint8_t> bitmap_image(bool with_alpha) {
  // Header fields: size 40, width 2, stored height 4 (twice the image height, since colour and
  // mask are counted together), 1 plane and 32 bits per pixel.
  std::vector<std::uint8_t> b(40);
  put_u32(b, 0, 40);
  put_u32(b, 4, 2);
  put_u32(b, 8, 4);
  put_u16(b, 12, 1);
  put_u16(b, 14, 32);
  // One alpha value for every pixel; 0 forces the mask path and 0x80 bypasses it.
  const std::uint8_t a = with_alpha ? 0x80 : 0;
  // bottom row: blue, green; top row: red, white (BGRA)
  const std::vector<std::uint8_t> colour{255, 0, 0,   a, 0,   255, 0,   a,
                                         0,   0, 255, a, 255, 255, 255, a};
  // mask rows, 4 bytes each: bottom row's second pixel transparent; top row opaque
  const std::vector<std::uint8_t> mask{0x40, 0, 0, 0, 0x00, 0, 0, 0};
  // The 16 colour bytes follow the 40-byte header, then the 8 mask bytes. In the mask's bottom
  // row, 0x40 sets the bit for the second pixel.
  b.insert(b.end(), colour.begin(), colour.end());
  b.insert(b.end(), mask.begin(), mask.end());
  return b;
}

TEST(DecodeBitmapIconImage, FlipsRowsAndAppliesTheMask) {
  const auto data = bitmap_image(false);
  // A 2x2 entry that is not marked PNG, covering these bytes.
  auto image = decode_bitmap_icon_image({2, 2, false, data});
  ASSERT_TRUE(image) << image.error().message;
  // The output is top row first: red and white from the stored top row, then blue and green.
  // Green's alpha is 0 because its mask bit is set.
  EXPECT_EQ(image->rgba, (std::vector<std::uint8_t>{255, 0, 0, 255, 255, 255, 255, 255,  // top
                                                    0, 0, 255, 255, 0, 255, 0, 0}));     // bottom

  const auto with_alpha = bitmap_image(true);
  image = decode_bitmap_icon_image({2, 2, false, with_alpha});
  ASSERT_TRUE(image);
  EXPECT_EQ(image->rgba[3], 0x80);
  // Byte 15 is the bottom-right (green) pixel's alpha. The mask would have made it 0.
  EXPECT_EQ(image->rgba[15], 0x80);  // the mask is ignored
}

TEST(DecodeBitmapIconImage, RejectsWhatItCannotRead) {
  auto data = bitmap_image(false);
  // 39 bytes cannot hold the 40-byte header.
  EXPECT_FALSE(decode_bitmap_icon_image({2, 2, false, std::span(data).first(39)}));
  // The pixel data is one byte short, ending inside the mask.
  EXPECT_FALSE(decode_bitmap_icon_image({2, 2, false, std::span(data).first(data.size() - 1)}));
  auto paletted = data;
  // 8 bits per pixel is a paletted format, which is not read.
  put_u16(paletted, 14, 8);
  EXPECT_FALSE(decode_bitmap_icon_image({2, 2, false, paletted}));
  auto tall = data;
  // A stored height of 6 is not twice the entry's height of 2.
  put_u32(tall, 8, 6);
  EXPECT_FALSE(decode_bitmap_icon_image({2, 2, false, tall}));
}

TEST(DecodeIcon, DecodesTheEmbeddedIconAtTheRequestedSize) {
  // 20 has no entry of its own (picking gives 24), yet the result is 20x20, so decode_icon scales
  // to the requested size.
  for (std::uint32_t size : {32u, 20u}) {
    auto icon = app::gtk::decode_icon(embedded_icon_file(), size);
    ASSERT_TRUE(icon) << icon.error().message;
    EXPECT_EQ(icon->width, size);
    EXPECT_EQ(icon->height, size);
    ASSERT_EQ(icon->rgba.size(), std::size_t{size} * size * 4);
    // Opaque in the middle of the logo, transparent in the rounded-off corner.
    const std::size_t middle = (std::size_t{size} / 2 * size + size / 2) * 4;
    EXPECT_EQ(icon->rgba[middle + 3], 255);
    EXPECT_EQ(icon->rgba[3], 0);
  }
  auto corrupt = bytes_of(embedded_icon_file());
  auto image = pick_icon_image(corrupt, 32);
  // image->data points into corrupt, so this subtraction gives where the chosen entry's bytes
  // start.
  const auto offset = static_cast<std::size_t>(image->data.data() - corrupt.data());
  // The directory is left intact, so picking still succeeds. Only the PNG payload is broken, which
  // makes decoding fail.
  std::memset(corrupt.data() + offset + 8, 0, 32);  // break the PNG after its signature
  EXPECT_FALSE(app::gtk::decode_icon(corrupt, 32));
}

}  // namespace
}  // namespace morvane::config
