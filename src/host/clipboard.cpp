/*
 * Gives the app state a callback that fetches text/html from the GTK clipboard each time it is
 * called and returns it as UTF-8, or nullopt when no such content is offered.
 */
#include "host/clipboard.hpp"

#include <gtk/gtk.h>

#include "base/error.hpp"
#include "platform/clipboard.hpp"

namespace velmor::host {

namespace {

// Some programs offer text/html as UTF-16 with a byte-order mark.
std::string to_utf8(const guchar* data, gint length) {
  // GTK reports a failed fetch as length -1, which ends up as empty text.
  if (data == nullptr || length <= 0) return {};
  const char* p = reinterpret_cast<const char*>(data);
  if (length >= 2 && ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF))) {
    gsize written = 0;
    // Plain "UTF-16" lets the converter take the byte order from the mark: FF FE 41 00 becomes
    // "A".
    gchar* out = g_convert(p, length, "UTF-8", "UTF-16", nullptr, &written, nullptr);
    if (out != nullptr) {
      std::string s(out, written);
      g_free(out);
      if (s.starts_with("\xEF\xBB\xBF")) s.erase(0, 3);
      return s;
    }
  }
  std::string s(p, static_cast<std::size_t>(length));
  while (!s.empty() && s.back() == '\0') s.pop_back();
  return s;
}

}  // namespace

void install_clipboard_reader(App& app) {
  app.state<platform::ClipboardHtmlSource>().set([]() -> std::optional<std::string> {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (cb == nullptr) throw CommandError("The clipboard could not be opened.");
    // Runs the main loop while it waits, so other main-thread work can happen before it returns.
    GtkSelectionData* d = gtk_clipboard_wait_for_contents(cb, gdk_atom_intern_static_string("text/html"));
    if (d == nullptr) return std::nullopt;
    std::string html = to_utf8(gtk_selection_data_get_data(d), gtk_selection_data_get_length(d));
    // Freed only now, as to_utf8 reads from its buffer and returns a copy.
    gtk_selection_data_free(d);
    return html;
  });
}

}  // namespace velmor::host
