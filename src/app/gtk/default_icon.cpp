/*
 * Turns an icon file into a square RGBA image of a requested side using GdkPixbuf. decode_icon
 * asks config::pick_icon_image for the entry that best fits the size. It then builds a pixbuf in
 * one of two ways: it decodes the entry's PNG bytes through a loader, or it decodes the entry's
 * bitmap into RGBA and wraps that. The pixbuf is scaled only when its sides differ from the size,
 * then copied back out as tightly packed RGBA. Loaders and pixbufs live in unique_ptrs that drop
 * one GObject reference when they go.
 */
#include "app/gtk/default_icon.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>
#include <string>

namespace morvane::app::gtk {

namespace {

// Deleter for GObject handles: releasing the owner drops one reference instead of freeing memory
// directly.
struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;

// Feeds the whole buffer to a PNG-only loader in one write, then closes it to finish decoding. On
// failure it returns null and leaves the GError's message, or a fixed text, in `error`.
Owned<GdkPixbuf> decode_png(std::span<const std::uint8_t> png, std::string& error) {
  Owned<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  GError* e = nullptr;
  if (!loader || !gdk_pixbuf_loader_write(loader.get(), png.data(), png.size(), &e) ||
      !gdk_pixbuf_loader_close(loader.get(), e ? nullptr : &e)) {
    error = e ? e->message : "the PNG image cannot be decoded";
    if (e) g_error_free(e);
    if (loader) gdk_pixbuf_loader_close(loader.get(), nullptr);
    return nullptr;
  }
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!pixbuf) {
    error = "the PNG image holds no picture";
    return nullptr;
  }
  // The loader owns the pixbuf it hands back, so an extra reference is taken before the loader is
  // released at scope exit.
  return Owned<GdkPixbuf>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

Owned<GdkPixbuf> from_rgba(const config::RgbaImage& image) {
  // Rows are exactly width*4 bytes at 8 bits per channel with alpha. The pixbuf keeps its own
  // reference to the bytes, so releasing ours afterwards leaves the pixels alive.
  auto* bytes = g_bytes_new(image.rgba.data(), image.rgba.size());
  Owned<GdkPixbuf> pixbuf(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                static_cast<int>(image.height), static_cast<int>(image.width * 4)));
  g_bytes_unref(bytes);
  return pixbuf;
}

// Reads row by row through the rowstride, since rows may be padded, and gives a 3-channel image
// alpha 255. Example: a 2x1 RGB pixbuf with stride 8 yields 8 bytes, each pixel ending in 255.
config::RgbaImage to_rgba(GdkPixbuf* pixbuf) {
  const auto width = static_cast<std::uint32_t>(gdk_pixbuf_get_width(pixbuf));
  const auto height = static_cast<std::uint32_t>(gdk_pixbuf_get_height(pixbuf));
  const auto stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf));
  const auto channels = static_cast<std::size_t>(gdk_pixbuf_get_n_channels(pixbuf));
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);

  config::RgbaImage image{{}, width, height};
  image.rgba.reserve(std::size_t{width} * height * 4);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const guint8* p = pixels + y * stride + x * channels;
      image.rgba.insert(image.rgba.end(), {p[0], p[1], p[2], alpha ? p[3] : guint8{255}});
    }
  }
  return image;
}

}  // namespace

Result<config::RgbaImage> decode_icon(std::span<const std::uint8_t> ico, std::uint32_t size) {
  auto image = config::pick_icon_image(ico, size);
  if (!image) return fail(image.error().message);

  Owned<GdkPixbuf> pixbuf;
  if (image->png) {
    std::string error;
    pixbuf = decode_png(image->data, error);
    if (!pixbuf) return fail(error);
  } else {
    auto bitmap = config::decode_bitmap_icon_image(*image);
    if (!bitmap) return fail(bitmap.error().message);
    pixbuf = from_rgba(*bitmap);
  }

  const int side = static_cast<int>(size);
  // Example: a 48 px entry picked for size 32 is resized to 32x32, while an entry already 32x32 is
  // copied out untouched.
  if (gdk_pixbuf_get_width(pixbuf.get()) != side || gdk_pixbuf_get_height(pixbuf.get()) != side) {
    // The scaled copy is made from the old pixbuf before reset releases it; a null result becomes
    // an error.
    pixbuf.reset(gdk_pixbuf_scale_simple(pixbuf.get(), side, side, GDK_INTERP_BILINEAR));
    if (!pixbuf) return fail("the icon cannot be scaled to " + std::to_string(size) + " px");
  }
  return to_rgba(pixbuf.get());
}

Result<config::RgbaImage> load_default_icon() {
  // Desktops have no system-wide large-icon metric; 0 takes the standard 32 px.
  return decode_icon(config::embedded_icon_file(), config::large_icon_size(0));
}

}  // namespace morvane::app::gtk
