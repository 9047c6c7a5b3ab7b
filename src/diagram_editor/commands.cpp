/*
 * Looks for the editor's ZIP file on disk and registers a command whose answer comes from a fresh
 * look at each call.
 */
#include "diagram_editor/commands.hpp"

#include <sys/stat.h>

namespace velmor::diagram_editor {

std::optional<std::filesystem::path> archive_path(const App& app, const base::FileOps& ops) {
  const auto& dir = app.paths().resource_dir;
  // Without this, an empty folder would leave a path relative to the working directory.
  if (dir.empty()) return std::nullopt;
  std::filesystem::path p = dir / "drawio-editor.zip";
  struct stat st;
  if (ops.stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return p;
}

void register_commands(CommandTable& t) {
  t.add("diagram_editor_available", Kind::Main,
        [](App& app) { return archive_path(app, base::FileOps::real()).has_value(); });
}

}  // namespace velmor::diagram_editor
