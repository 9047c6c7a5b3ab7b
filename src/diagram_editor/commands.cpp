#include "diagram_editor/commands.hpp"

namespace velmor::diagram_editor {

std::optional<std::filesystem::path> archive_path(const App& app) {
  const auto& dir = app.paths().resource_dir;
  if (dir.empty()) return std::nullopt;
  std::filesystem::path p = dir / "drawio-editor.zip";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(p, ec)) return std::nullopt;
  return p;
}

void register_commands(CommandTable& t) {
  t.add("diagram_editor_available", Kind::Main,
        [](App& app) { return archive_path(app).has_value(); });
}

}  // namespace velmor::diagram_editor
