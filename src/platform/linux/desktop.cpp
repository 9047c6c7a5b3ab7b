// Desktop services through GIO: the default application of a URI's scheme or
// a file's content type, and the file manager's "ShowItems" call on the
// session bus.
#include <gio/gio.h>
#include <sys/stat.h>

#include <array>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "platform/desktop.hpp"

namespace velmor::platform {

namespace fs = std::filesystem;

namespace {

struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GFree {
  void operator()(gpointer p) const { g_free(p); }
};
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using Chars = std::unique_ptr<gchar, GFree>;

// Long enough for a file manager that is started by the call itself.
constexpr int kShowItemsTimeoutMs = 10000;

// Content types whose default application would run the file.
constexpr std::array<const char*, 6> kProgramTypes = {
    "application/x-executable",        "application/x-sharedlib",
    "application/x-ms-dos-executable", "application/x-desktop",
    "application/vnd.appimage",        "application/x-msi",
};

bool ends_with_desktop(std::string_view name) {
  constexpr std::string_view suffix = ".desktop";
  if (name.size() < suffix.size()) return false;
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    char c = name[name.size() - suffix.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

// Asks the file manager to show the item; true when it answered, or was
// found but slow to answer (it may still show it, so no second window).
bool show_items(const std::string& uri) {
  GError* raw = nullptr;
  std::unique_ptr<GDBusConnection, ObjectUnref> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!bus) {
    ErrorPtr error(raw);
    return false;
  }
  const gchar* uris[] = {uri.c_str(), nullptr};
  std::unique_ptr<GVariant, VariantUnref> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &raw));
  if (reply) return true;
  ErrorPtr error(raw);
  return error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

}  // namespace

void open_uri(const std::string& uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return;
  ErrorPtr error(raw);
  throw CommandError(error ? error->message : "No application could open " + uri);
}

void reveal(const fs::path& path) {
  if (show_items(file_uri(path))) return;
  fs::path folder = path.parent_path();
  open_uri(file_uri(folder.empty() ? fs::path("/") : folder));
}

std::string file_uri(const fs::path& path) {
  GError* raw = nullptr;
  Chars uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  if (!uri) {
    ErrorPtr error(raw);
    throw CommandError(error ? error->message : "Not an absolute path: " + path.string());
  }
  return uri.get();
}

fs::path path_of_file_uri(const std::string& uri) {
  Chars path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
  return path ? fs::path(path.get()) : fs::path();
}

bool is_program(const fs::path& path) {
  if (ends_with_desktop(path.filename().native())) return true;
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (!ec && ends_with_desktop(target.filename().native())) return true;

  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;

  // The content, not the name, tells a program without an execute bit that a
  // launcher would still run (a Windows program through a compatibility
  // layer, an AppImage).
  std::unique_ptr<GFile, ObjectUnref> file(g_file_new_for_path(path.c_str()));
  std::unique_ptr<GFileInfo, ObjectUnref> info(g_file_query_info(
      file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  if (!info) return false;
  const char* type = g_file_info_get_content_type(info.get());
  if (type == nullptr) return false;
  for (const char* program : kProgramTypes) {
    if (g_content_type_is_a(type, program)) return true;
  }
  return false;
}

}  // namespace velmor::platform
