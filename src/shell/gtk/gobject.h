// Owning references to GObjects and GLib allocations.
#pragma once

#include <glib-object.h>

#include <memory>
#include <string>

namespace morvane::shell::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectUnref>;

// Takes over a reference the caller already owns.
template <class T>
GRef<T> adopt(T* object) {
  return GRef<T>(object);
}
// Adds a reference (sinking a floating one).
template <class T>
GRef<T> retain(T* object) {
  return GRef<T>(static_cast<T*>(g_object_ref_sink(object)));
}

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GString_ = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

inline std::string take_string(gchar* text) {
  GString_ owned(text);
  return text ? std::string(text) : std::string();
}

}  // namespace morvane::shell::gtk
