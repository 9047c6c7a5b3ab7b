#pragma once
// Backup folders: files side by side under names that carry their time
// stamp, so ascending name order is oldest first. Each kind of backup has a
// name family (a prefix and a suffix, compared byte for byte and with their
// letter case); pruning keeps the newest few of one family, sweeping removes
// the ".part" leftovers of that family's interrupted writes, and a listing
// reports them for the backup screens.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/json.hpp"
#include "shell/command_table.hpp"

namespace velmor::backup {

struct NameFamily {
  std::string_view prefix;
  std::string_view suffix;
  bool matches(std::string_view name) const { return name.starts_with(prefix) && name.ends_with(suffix); }
};

inline constexpr NameFamily kFullPlain{"velmor-backup-", ".zip"};
inline constexpr NameFamily kFullSealed{"velmor-backup-", ".velmor"};
inline constexpr NameFamily kAutoJson{"velmor-autobackup-", ".json"};
inline constexpr NameFamily kKbZip{"velmor-kb-backup-", ".zip"};

inline constexpr const char* kBadName = "Bad backup file name.";

// One listed backup.
struct BackupFileInfo {
  std::string name;
  std::uint64_t size = 0;
  std::uint64_t modified_ms = 0;
};

// {"name", "size", "modifiedMs"}
void to_json(Json& j, const BackupFileInfo& info);

// Throws CommandError(kBadName) unless `name` is one plain file name: not
// empty, not "." or "..", no "/", "\" or NUL.
void require_single_name(std::string_view name);

// "Backup folder not found: <folder>" unless `folder` is an existing folder.
void require_backup_folder(const std::filesystem::path& folder, std::string_view shown,
                           const base::FileOps& ops);

// Deletes every entry of `folder` whose name (read leniently as UTF-8)
// starts with `prefix` and ends with ".part". Nothing here fails: a folder
// that cannot be listed or an entry that cannot be deleted is left as it is.
void sweep_parts(const std::filesystem::path& folder, std::string_view prefix,
                 const base::FileOps& ops);

// Keeps the `keep` newest backups of the `families` after `written` (a plain
// file name) was stored in `folder`, and deletes the other ones, ignoring
// failed deletions. Only entries whose names are valid UTF-8 and belong to a
// family count; a name's stamp is what lies between its family's prefix and
// suffix, and stamps compare byte for byte. The name just written carries the
// present time, so it is always kept and counts as one of `keep`; a name
// whose stamp is after its stamp was dated by a clock that ran ahead (a copy
// from another machine) and is left alone and not counted. When `written`
// belongs to no family there is no present to compare with: the `keep` last
// names in stamp order are kept. keep 0 keeps everything without reading the
// folder. Throws IoError when the folder cannot be listed.
void prune(const std::filesystem::path& folder, std::uint64_t keep, std::span<const NameFamily> families,
           std::string_view written, const base::FileOps& ops);

// The entries of `folder` whose names (read leniently as UTF-8) `match`,
// with their own size and time (a link is not followed); entries whose
// metadata cannot be read are left out. A missing folder, or a file, gives an
// empty list; a folder that cannot be listed throws IoError.
std::vector<BackupFileInfo> list_matching(const std::filesystem::path& folder,
                                          const std::function<bool(std::string_view)>& match,
                                          const base::FileOps& ops);

// The canonical backup folder when it lies below the knowledge-base root
// `kb_root` (canonical), so that its files are left out of a backup of the
// knowledge base; nullopt when it does not exist, is the root itself or lies
// elsewhere (a folder that holds the knowledge base must not take every note
// out of the backup with it).
std::optional<std::filesystem::path> nested_backup_folder(const std::filesystem::path& kb_root,
                                                          const std::filesystem::path& backup_folder);

// Moves the finished `part` onto `target` (replacing a file there) and makes
// the rename durable. On failure the part file is deleted and IoError thrown.
void publish_part(const std::filesystem::path& part, const std::filesystem::path& target,
                  const base::FileOps& ops);

// Keeps the `keep` newest full backups (plain and sealed counted together)
// after `written` was stored, as prune does.
void rotate(const std::filesystem::path& folder, std::uint64_t keep, std::string_view written,
            const base::FileOps& ops);

// Writes one auto-backup text file crash-safely and keeps the `keep` newest
// of its family as prune does (0 keeps all).
void write_rotating_backup(const std::string& folder, const std::string& filename, const std::string& content,
                           std::uint64_t keep, const base::FileOps& ops);

// Auto-backups and full backups, newest first (equal times: larger name first).
std::vector<BackupFileInfo> list_backup_files(const std::string& folder,
                                              const base::FileOps& ops);

}  // namespace velmor::backup
