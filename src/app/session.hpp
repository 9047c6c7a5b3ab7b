#pragma once
// The page's working state between runs, kept as one opaque text file.
#include <filesystem>

#include "shell/app.hpp"
#include "shell/command_table.hpp"

namespace velmor {

// The session file's path; creates its folder. Throws CommandError.
std::filesystem::path session_path(const App& app);

void register_session_commands(CommandTable& table);

}  // namespace velmor
