#pragma once
// Owning pointers for GLib and GObject handles, so every road out of a
// function releases what it was given.
#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace velmor::base {

struct GObjectUnref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
struct GErrorFree {
  void operator()(GError* e) const {
    if (e != nullptr) g_error_free(e);
  }
};
struct GFreeChars {
  void operator()(gpointer p) const { g_free(p); }
};
struct GVariantUnref {
  void operator()(GVariant* v) const {
    if (v != nullptr) g_variant_unref(v);
  }
};

// A GObject of type T (GFile, GAppInfo, ...), released with g_object_unref.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;
using GCharsPtr = std::unique_ptr<gchar, GFreeChars>;
using GVariantPtr = std::unique_ptr<GVariant, GVariantUnref>;

}  // namespace velmor::base
