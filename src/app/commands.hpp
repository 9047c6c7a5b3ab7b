#pragma once
#include "shell/command_table.hpp"

namespace velmor {

// Fills the table with every command whose body is built. Each subsystem
// registers its own commands from its own folder.
void register_all_commands(CommandTable& table);

// The shell's own commands.
void register_shell_commands(CommandTable& table);

}  // namespace velmor
