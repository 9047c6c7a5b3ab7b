// The clipboard plugin ("clipboard-manager"): the page reads and writes text
// and reads a picture as RGBA pixels. Reads wait for the owner of the
// clipboard without blocking the window.
#include <limits>
#include <memory>

#include "base/base64.hpp"
#include "host/plugins/main_window.hpp"
#include "host/plugins/plugins.hpp"

namespace velmor::host::plugins {

namespace {

// A picture larger than this (as RGBA) is refused rather than copied into
// the page.
constexpr std::size_t kMaxImageBytes = 256u * 1024u * 1024u;

GtkClipboard* clipboard() {
  GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (cb == nullptr) throw CommandError("The clipboard could not be opened.");
  return cb;
}

// Rows of `pixbuf` as tightly packed RGBA, 8 bits a channel.
std::string rgba_of(GdkPixbuf* pixbuf) {
  GdkPixbuf* with_alpha = gdk_pixbuf_get_has_alpha(pixbuf) ? GDK_PIXBUF(g_object_ref(pixbuf))
                                                            : gdk_pixbuf_add_alpha(pixbuf, FALSE, 0, 0, 0);
  if (with_alpha == nullptr) throw CommandError("The clipboard picture could not be read.");
  const int w = gdk_pixbuf_get_width(with_alpha);
  const int h = gdk_pixbuf_get_height(with_alpha);
  const int stride = gdk_pixbuf_get_rowstride(with_alpha);
  const guchar* pixels = gdk_pixbuf_read_pixels(with_alpha);
  std::string out;
  out.reserve(static_cast<std::size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    out.append(reinterpret_cast<const char*>(pixels + static_cast<std::size_t>(y) * stride),
               static_cast<std::size_t>(w) * 4);
  }
  g_object_unref(with_alpha);
  return out;
}

}  // namespace

Plugin clipboard_plugin() {
  Plugin p;
  p.name = "clipboard-manager";
  p.add("read_text", Kind::Main, [](Reply resolve) {
    GtkClipboard* cb = clipboard();
    auto* boxed = new Reply(std::move(resolve));
    gtk_clipboard_request_text(
        cb,
        [](GtkClipboard*, const gchar* text, gpointer data) {
          std::unique_ptr<Reply> r(static_cast<Reply*>(data));
          (*r)(Answer::success(text != nullptr ? Json(std::string(text)) : Json(nullptr)));
        },
        boxed);
  });
  p.add(
      "write_text", Kind::Main,
      [](std::string text) {
        GtkClipboard* cb = clipboard();
        gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
        // Lets a clipboard manager keep the text after the program has quit.
        gtk_clipboard_set_can_store(cb, nullptr, 0);
      },
      {"text"});
  p.add("read_image", Kind::Main, [](Reply resolve) {
    GtkClipboard* cb = clipboard();
    auto* boxed = new Reply(std::move(resolve));
    gtk_clipboard_request_image(
        cb,
        [](GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
          std::unique_ptr<Reply> r(static_cast<Reply*>(data));
          if (pixbuf == nullptr) {
            (*r)(Answer::success(nullptr));
            return;
          }
          const auto w = static_cast<std::size_t>(gdk_pixbuf_get_width(pixbuf));
          const auto h = static_cast<std::size_t>(gdk_pixbuf_get_height(pixbuf));
          if (w != 0 && h > kMaxImageBytes / 4 / w) {
            (*r)(Answer::failure("The clipboard picture is too large."));
            return;
          }
          try {
            std::string rgba = rgba_of(pixbuf);
            (*r)(Answer::success(Json{{"width", w}, {"height", h}, {"rgba", base::base64_encode(rgba)}}));
          } catch (const std::exception& e) {
            (*r)(Answer::failure(e.what()));
          }
        },
        boxed);
  });
  return p;
}

}  // namespace velmor::host::plugins
