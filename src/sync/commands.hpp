#pragma once
#include "shell/command_table.hpp"

namespace velmor::sync {

// The folder-sync commands: sync_set_hold, sync_folders, read_sync_diag and
// clear_sync_diag on the main thread (sync_folders only starts its run
// there), sync_pending as a task.
void register_commands(CommandTable& table);

}  // namespace velmor::sync
