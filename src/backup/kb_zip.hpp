#pragma once
// Knowledge-base ZIP backups: a plain archive of every file of the
// knowledge-base folder, in walk order, all entries stamped with the time
// the archive was started (UTC, DOS resolution), kept under
// "velmor-kb-backup-<stamp>.zip" names in a backup folder.
#include <cstdint>
#include <string>
#include <vector>

#include "backup/rotation.hpp"
#include "base/file_ops.hpp"

namespace velmor::backup {

// Writes backupFolder/filename through "<filename>.part" and keeps the `keep`
// newest archives as prune does (0 keeps all): the one just written always
// stays, and names dated after it are left alone. A backup folder inside the knowledge base is
// left out of the archive.
void kb_backup_zip(const std::string& root, const std::string& backup_folder, const std::string& filename,
                   std::uint64_t keep, const base::FileOps& ops);

// The archives of the folder, largest name (newest) first.
std::vector<BackupFileInfo> kb_list_backups(const std::string& backup_folder,
                                            const base::FileOps& ops);

// Unpacks every entry into the folder (made when missing; files already
// there are replaced, nothing is deleted), each file with the archive's time
// for it. Answers the number of files written.
std::uint64_t kb_restore_zip(const std::string& zip_path, const std::string& target_folder,
                             const base::FileOps& ops);

}  // namespace velmor::backup
