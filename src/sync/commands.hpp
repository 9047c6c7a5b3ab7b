#pragma once
#include "shell/command_table.hpp"

namespace velmor::sync {

// The folder-sync commands whose bodies are built: sync_set_hold (main
// thread) and sync_pending (task).
void register_commands(CommandTable& table);

}  // namespace velmor::sync
