#include "backup/rotation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/error.hpp"
#include "kb/kb.hpp"
#include "base/text.hpp"
#include "base/paths.hpp"

namespace velmor::backup {

namespace fs = std::filesystem;

namespace {

std::vector<base::DirEntry> list_folder(const fs::path& folder, const base::FileOps& ops) {
  std::vector<base::DirEntry> entries;
  if (ops.list_dir(folder.c_str(), entries) != 0) throw IoError(errno);
  return entries;
}

bool is_full_backup(std::string_view name) { return kFullPlain.matches(name) || kFullSealed.matches(name); }

// The folder's own entry must reach the disk too, or a crash can forget the rename.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: some file systems refuse it for folders
  ::close(fd);
}

}  // namespace

void to_json(Json& j, const BackupFileInfo& info) {
  j = Json::object();
  j["name"] = info.name;
  j["size"] = info.size;
  j["modifiedMs"] = info.modified_ms;
}

void require_single_name(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) {
    throw CommandError(kBadName);
  }
}

void require_backup_folder(const fs::path& folder, std::string_view shown) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) throw CommandError("Backup folder not found: " + std::string(shown));
}

void sweep_parts(const fs::path& folder, std::string_view prefix, const base::FileOps& ops) {
  std::vector<base::DirEntry> entries;
  if (ops.list_dir(folder.c_str(), entries) != 0) return;
  for (const auto& e : entries) {
    std::string name = paths::to_utf8_lossy(e.name);
    if (name.starts_with(prefix) && name.ends_with(".part")) ops.unlink((folder / e.name).c_str());
  }
}

void prune(const fs::path& folder, std::uint64_t keep, const std::function<bool(std::string_view)>& match,
           const base::FileOps& ops) {
  if (keep == 0) return;
  std::vector<std::string> names;
  for (auto& e : list_folder(folder, ops)) {
    if (base::is_valid_utf8(e.name) && match(e.name)) names.push_back(std::move(e.name));
  }
  if (names.size() <= keep) return;
  std::sort(names.begin(), names.end());
  // unlink, never a recursive removal: a folder that carries a backup's name
  // counts but stays.
  for (std::size_t i = 0; i < names.size() - keep; ++i) ops.unlink((folder / names[i]).c_str());
}

std::vector<BackupFileInfo> list_matching(const fs::path& folder, const std::function<bool(std::string_view)>& match) {
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  std::vector<BackupFileInfo> out;
  for (const auto& e : list_folder(folder, base::FileOps::real())) {
    std::string name = paths::to_utf8_lossy(e.name);
    if (!match(name)) continue;
    struct stat st;
    if (::lstat((folder / e.name).c_str(), &st) != 0) continue;
    out.push_back({std::move(name), static_cast<std::uint64_t>(st.st_size), kb::kb_mtime_ms(st)});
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
    int err = errno;
    ops.unlink(part.c_str());
    throw IoError(err);
  }
  sync_folder(target.parent_path());
}

void rotate(const fs::path& folder, std::uint64_t keep, const base::FileOps& ops) {
  prune(folder, keep, is_full_backup, ops);
}

void write_rotating_backup(const std::string& folder, const std::string& filename, const std::string& content,
                           std::uint64_t keep) {
  require_backup_folder(folder, folder);
  require_single_name(filename);
  sweep_parts(folder, kAutoJson.prefix);
  base::atomic_write(fs::path(folder) / filename, std::string_view(content));
  prune(folder, keep, [](std::string_view n) { return kAutoJson.matches(n); });
}

std::vector<BackupFileInfo> list_backup_files(const std::string& folder) {
  auto out = list_matching(folder, [](std::string_view n) { return kAutoJson.matches(n) || is_full_backup(n); });
  std::stable_sort(out.begin(), out.end(), [](const BackupFileInfo& a, const BackupFileInfo& b) {
    if (a.modified_ms != b.modified_ms) return a.modified_ms > b.modified_ms;
    return a.name > b.name;
  });
  return out;
}

}  // namespace velmor::backup
