// The freedesktop trash through GIO: the home trash, or the ".Trash-<uid>"
// folder at the top of another mount.
#include "platform/trash.hpp"

#include <gio/gio.h>

#include "base/error.hpp"
#include "base/glib.hpp"

namespace velmor::platform {

void move_to_trash(const std::filesystem::path& path) {
  base::GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GError* raw = nullptr;
  if (g_file_trash(file.get(), nullptr, &raw)) return;
  base::GErrorPtr error(raw);
  throw CommandError(error ? error->message : "The file could not be moved to the trash.");
}

}  // namespace velmor::platform
