#pragma once
#include <filesystem>
#include <optional>

#include "base/file_ops.hpp"
#include "shell/command_table.hpp"

namespace velmor::diagram_editor {

// The diagram editor's archive in the resource folder, when it is there as a
// regular file. Whether it opens as an archive is found out only when served.
std::optional<std::filesystem::path> archive_path(const App& app, const base::FileOps& ops);

void register_commands(CommandTable& table);

}  // namespace velmor::diagram_editor
