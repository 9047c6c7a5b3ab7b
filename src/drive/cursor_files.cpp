/*
 * Deletes the stored Drive change cursors from the sync state folder, going on past failures.
 */
#include "drive/cursor_files.hpp"

#include <fcntl.h>

#include <vector>

#include "base/error.hpp"
#include "sync/state.hpp"

namespace velmor::drive {

void remove_cursor_files(const App& app, const base::FileOps& ops) {
  std::filesystem::path dir;
  try {
    dir = sync::state_folder(app);
  } catch (const CommandError&) {
    return;
  }
  const int fd = ops.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return;
  std::vector<base::DirEntry> entries;
  if (ops.list_dir(fd, entries) == 0) {
    for (const auto& e : entries) {
      // Going through fd keeps the deletion in the folder that was listed, and flag 0 leaves
      // directories alone.
      if (std::string_view(e.name).starts_with(kCursorFilePrefix)) ops.unlinkat(fd, e.name.c_str(), 0);
    }
  }
  ops.close(fd);
}

}  // namespace velmor::drive
