// Desktop services through GIO: the default application of a URI's scheme or
// a file's content type, and the file manager's "ShowItems" call on the
// session bus.
#include <gio/gio.h>
#include <sys/stat.h>

#include <array>
#include <memory>
#include <string_view>

#include "base/error.hpp"
#include "base/glib.hpp"
#include "platform/desktop.hpp"

namespace velmor::platform {

namespace fs = std::filesystem;

namespace {

using base::GCharsPtr;
using base::GErrorPtr;
using base::GObjectPtr;

// Long enough for a file manager that is started by the call itself.
constexpr int kShowItemsTimeoutMs = 10000;

// Content types whose default application would run the file or install
// what it carries (and so run its scripts): programs, launchers, Java
// archives and Web Start files, and the packages of the system's and the
// desktop's installers. A type GIO files under one of these (a script under
// "application/x-executable", an Android package under the Java archive)
// counts with it.
constexpr std::array<const char*, 19> kProgramTypes = {
    "application/x-executable",
    "application/x-sharedlib",
    "application/x-ms-dos-executable",
    "application/x-msi",
    "application/x-desktop",
    "application/vnd.appimage",
    "application/x-iso9660-appimage",
    "application/x-java-archive",
    "application/x-java",
    "application/x-java-jnlp-file",
    "application/vnd.debian.binary-package",
    "application/x-deb",
    "application/x-rpm",
    "application/vnd.flatpak",
    "application/vnd.flatpak.ref",
    "application/vnd.flatpak.repo",
    "application/vnd.snap",
    "application/vnd.android.package-archive",
    "application/x-xpinstall",
};

// The same by name, for a machine whose type database lacks one of them:
// lower-case endings that mark a program, a launcher or an installer's package.
constexpr std::array<std::string_view, 16> kProgramEndings = {
    ".desktop", ".appimage", ".exe",        ".msi",         ".jar",  ".jnlp", ".deb", ".udeb",
    ".rpm",     ".flatpak",  ".flatpakref", ".flatpakrepo", ".snap", ".apk",  ".xpi", ".class",
};

bool program_type(const char* type) {
  if (type == nullptr) return false;
  for (const char* program : kProgramTypes) {
    if (g_content_type_is_a(type, program)) return true;
  }
  return false;
}

// What the name alone says: one of the endings, or the type GIO gives the
// name without looking inside.
bool program_name(const std::string& name) {
  std::string lower = name;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (std::string_view ending : kProgramEndings) {
    if (std::string_view(lower).ends_with(ending)) return true;
  }
  GCharsPtr guessed(g_content_type_guess(name.c_str(), nullptr, 0, nullptr));
  return program_type(guessed.get());
}

// Asks the file manager to show the item; true when it answered, or was
// found but slow to answer (it may still show it, so no second window).
bool show_items(const std::string& uri) {
  GError* raw = nullptr;
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  if (!bus) {
    GErrorPtr error(raw);
    return false;
  }
  const gchar* uris[] = {uri.c_str(), nullptr};
  base::GVariantPtr reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
      G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr, &raw));
  if (reply) return true;
  GErrorPtr error(raw);
  return error && g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_TIMED_OUT);
}

}  // namespace

void open_uri(const std::string& uri) {
  GError* raw = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) return;
  GErrorPtr error(raw);
  throw CommandError(error ? error->message : "No application could open " + uri);
}

void reveal(const fs::path& path) {
  if (show_items(file_uri(path))) return;
  fs::path folder = path.parent_path();
  open_uri(file_uri(folder.empty() ? fs::path("/") : folder));
}

std::string file_uri(const fs::path& path) {
  GError* raw = nullptr;
  GCharsPtr uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  if (!uri) {
    GErrorPtr error(raw);
    throw CommandError(error ? error->message : "Not an absolute path: " + path.string());
  }
  return uri.get();
}

fs::path path_of_file_uri(const std::string& uri) {
  GCharsPtr path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
  return path ? fs::path(path.get()) : fs::path();
}

bool is_program(const fs::path& path) {
  if (program_name(path.filename().native())) return true;
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (!ec && program_name(target.filename().native())) return true;

  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return true;

  // The content, not the name, tells a program or a package under an
  // innocent name that a launcher or an installer would still take (a
  // Windows program through a compatibility layer, a package renamed ".md").
  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GObjectPtr<GFileInfo> info(g_file_query_info(
      file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  return info && program_type(g_file_info_get_content_type(info.get()));
}

}  // namespace velmor::platform
