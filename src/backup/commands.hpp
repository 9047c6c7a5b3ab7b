#pragma once
#include "shell/command_table.hpp"

namespace velmor::backup {

// backup_read, backup_restore_kb, backup_write, write_rotating_backup,
// list_backup_files, kb_backup_zip, kb_list_backups, kb_restore_zip,
// autobackup_password_get, autobackup_password_set.
void register_commands(CommandTable& table);

}  // namespace velmor::backup
