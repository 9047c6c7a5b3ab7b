// The freedesktop trash through GIO: the home trash, or the ".Trash-<uid>"
// folder at the top of another mount.
#include "platform/trash.hpp"

#include <gio/gio.h>

#include <memory>

#include "base/error.hpp"

namespace velmor::platform {

namespace {
struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
}  // namespace

void move_to_trash(const std::filesystem::path& path) {
  std::unique_ptr<GFile, ObjectUnref> file(g_file_new_for_path(path.c_str()));
  GError* raw = nullptr;
  if (g_file_trash(file.get(), nullptr, &raw)) return;
  std::unique_ptr<GError, ErrorFree> error(raw);
  throw CommandError(error ? error->message : "The file could not be moved to the trash.");
}

}  // namespace velmor::platform
