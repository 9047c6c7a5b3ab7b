/*
 * Names, lists and thins out backup files by prefix, suffix and the stamp between them. A text
 * backup runs through one function: check the folder and the name, sweep leftovers, write, then
 * prune. Full backups get the same pruning through rotate, with their rename done by publish_part.
 * Pruning trusts the stamp in the name, while the listing sorts by the file's modification time,
 * so the two can order the same files differently. All file access goes through the FileOps passed
 * in, except the canonical path lookup.
 */
#include "backup/rotation.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace velmor::backup {

namespace fs = std::filesystem;

namespace {

constexpr NameFamily kFullFamilies[] = {kFullPlain, kFullSealed};

bool is_full_backup(std::string_view name) { return kFullPlain.matches(name) || kFullSealed.matches(name); }

// What lies between the prefix and the suffix of the first family `name`
// belongs to; nullopt for a name of none.
std::optional<std::string_view> stamp_of(std::string_view name, std::span<const NameFamily> families) {
  // Plain and sealed full backups share a prefix and differ in suffix, so the order of the
  // families does not change the stamp found.
  for (const NameFamily& f : families) {
    // A prefix and a suffix may overlap in a short name: with "ab" and "bc", "abc" matches both
    // but has 3 bytes, not 4, and the length below would wrap.
    if (f.matches(name) && name.size() >= f.prefix.size() + f.suffix.size()) {
      // The result is a view into `name`, valid as long as its bytes are. "velmor-backup-2024.zip"
      // has 22 bytes, less 14 and 4 leaves "2024".
      return name.substr(f.prefix.size(), name.size() - f.prefix.size() - f.suffix.size());
    }
  }
  return std::nullopt;
}

}  // namespace

void to_json(Json& j, const BackupFileInfo& info) {
  j = Json::object();
  j["name"] = info.name;
  j["size"] = info.size;
  j["modifiedMs"] = info.modified_ms;
}

void require_single_name(std::string_view name) {
  // The length 3 is given because a plain literal would end at its NUL and leave that byte out of
  // the search.
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    throw CommandError(kBadName);
  }
}

void require_backup_folder(const fs::path& folder, std::string_view shown, const base::FileOps& ops) {
  struct stat st;
  if (ops.stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    throw CommandError("Backup folder not found: " + std::string(shown));
  }
}

void sweep_parts(const fs::path& folder, std::string_view prefix, const base::FileOps& ops) {
  std::vector<base::DirEntry> entries;
  try {
    entries = base::list_folder(folder, ops);
  } catch (const IoError&) {
    return;
  }
  for (const auto& e : entries) {
    std::string name = paths::to_utf8_lossy(e.name);
    // The lenient name is for matching only; the deletion uses the entry's raw bytes, since a
    // converted name might not exist on disk.
    if (name.starts_with(prefix) && name.ends_with(".part")) ops.unlink((folder / e.name).c_str());
  }
}

void prune(const fs::path& folder, std::uint64_t keep, std::span<const NameFamily> families,
           std::string_view written, const base::FileOps& ops) {
  if (keep == 0) return;
  const std::optional<std::string_view> now = stamp_of(written, families);
  struct Named {
    std::string stamp;
    std::string name;
  };
  std::vector<Named> older;
  for (auto& e : base::list_folder(folder, ops)) {
    if (!base::is_valid_utf8(e.name) || e.name == written) continue;
    std::optional<std::string_view> stamp = stamp_of(e.name, families);
    if (!stamp || (now && *stamp > *now)) continue;
    // The stamp is a view into e.name, so it must be copied before the name is moved; a braced
    // list is evaluated left to right, which guarantees that.
    older.push_back({std::string(*stamp), std::move(e.name)});
  }
  // The name just written takes one of the places.
  const std::uint64_t room = now ? keep - 1 : keep;
  // This also keeps the subtraction in the loop below from wrapping. With keep 3 and a written
  // name that has a stamp, room is 2: of five older names the first three go.
  if (older.size() <= room) return;
  std::sort(older.begin(), older.end(), [](const Named& a, const Named& b) {
    return a.stamp != b.stamp ? a.stamp < b.stamp : a.name < b.name;
  });
  // unlink, never a recursive removal: a folder that carries a backup's name
  // counts but stays.
  for (std::size_t i = 0; i < older.size() - room; ++i) ops.unlink((folder / older[i].name).c_str());
}

std::vector<BackupFileInfo> list_matching(const fs::path& folder, const std::function<bool(std::string_view)>& match,
                                          const base::FileOps& ops) {
  struct stat st;
  if (ops.stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  std::vector<BackupFileInfo> out;
  for (const auto& e : base::list_folder(folder, ops)) {
    std::string name = paths::to_utf8_lossy(e.name);
    if (!match(name)) continue;
    // An entry may vanish between the listing and this call; it is skipped rather than failing the
    // whole list.
    if (ops.lstat((folder / e.name).c_str(), &st) != 0) continue;
    out.push_back({std::move(name), static_cast<std::uint64_t>(st.st_size), base::mtime_ms(st.st_mtim)});
  }
  return out;
}

std::optional<fs::path> nested_backup_folder(const fs::path& kb_root, const fs::path& backup_folder) {
  std::error_code ec;
  fs::path folder = fs::canonical(backup_folder, ec);
  if (ec || folder == kb_root || !paths::lexically_within(kb_root, folder)) return std::nullopt;
  return folder;
}

void publish_part(const fs::path& part, const fs::path& target, const base::FileOps& ops) {
  if (ops.rename(part.c_str(), target.c_str()) != 0) {
    // The unlink below may overwrite errno, so the rename's own error is saved first.
    int err = errno;
    ops.unlink(part.c_str());
    throw IoError(err);
  }
  base::sync_folder(target.parent_path(), ops);
}

void rotate(const fs::path& folder, std::uint64_t keep, std::string_view written, const base::FileOps& ops) {
  prune(folder, keep, kFullFamilies, written, ops);
}

void write_rotating_backup(const std::string& folder, const std::string& filename, const std::string& content,
                           std::uint64_t keep, const base::FileOps& ops) {
  require_backup_folder(folder, folder, ops);
  require_single_name(filename);
  // Sweeping comes before the write, so it meets only leftovers of earlier ones; pruning comes
  // last, so a write that throws costs no older backup.
  sweep_parts(folder, kAutoJson.prefix, ops);
  base::atomic_write(fs::path(folder) / filename, std::string_view(content), ops);
  prune(folder, keep, std::span(&kAutoJson, 1), filename, ops);
}

std::vector<BackupFileInfo> list_backup_files(const std::string& folder, const base::FileOps& ops) {
  auto out = list_matching(
      folder, [](std::string_view n) { return kAutoJson.matches(n) || is_full_backup(n); }, ops);
  std::stable_sort(out.begin(), out.end(), [](const BackupFileInfo& a, const BackupFileInfo& b) {
    if (a.modified_ms != b.modified_ms) return a.modified_ms > b.modified_ms;
    return a.name > b.name;
  });
  return out;
}

}  // namespace velmor::backup
