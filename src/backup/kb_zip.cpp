#include "backup/kb_zip.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>

#include "backup/extract.hpp"
#include "backup/zip_archive.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "kb/kb.hpp"

namespace velmor::backup {

namespace fs = std::filesystem;

namespace {

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

void kb_backup_zip(const std::string& root, const std::string& backup_folder, const std::string& filename,
                   std::uint64_t keep, const base::FileOps& ops) {
  struct stat st;
  if (ops.stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw CommandError("KB folder not found: " + root);
  require_backup_folder(backup_folder, backup_folder, ops);
  require_single_name(filename);

  const fs::path folder(backup_folder);
  sweep_parts(folder, kKbZip.prefix, ops);
  const fs::path target = folder / filename;
  const fs::path part = folder / (filename + ".part");

  // Backups kept inside the knowledge base stay out of the next one, or each
  // archive would carry all the archives before it.
  std::error_code ec;
  const fs::path croot = fs::canonical(root, ec);
  if (ec) throw IoError(ec.value());
  const std::optional<fs::path> exclude = nested_backup_folder(croot, folder);
  std::vector<std::pair<fs::path, std::string>> files;
  kb::kb_collect_files(croot, croot, files, ops);

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  try {
    ZipWriter zip(part, dos_time_utc(now.count()), 0666, ops);
    for (const auto& [abs, rel] : files) {
      if (exclude && paths::lexically_within(*exclude, abs)) continue;
      base::UniqueFd fd(ops.open(abs.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0), ops);
      if (!fd.valid()) continue;  // unreadable files are left out, the backup goes on
      // A note that opened but failed half-way is a failing disk, not a
      // note to leave out: the backup fails rather than miss it silently.
      std::string bytes;
      if (int err = base::read_all(ops, fd.get(), bytes)) throw IoError(err);
      zip.begin_entry(rel);
      zip.write(as_bytes(bytes));
    }
    zip.finish(true);
  } catch (...) {
    ops.unlink(part.c_str());
    throw;
  }
  publish_part(part, target, ops);
  prune(folder, keep, std::span(&kKbZip, 1), filename, ops);
}

std::vector<BackupFileInfo> kb_list_backups(const std::string& backup_folder, const base::FileOps& ops) {
  auto out = list_matching(backup_folder, [](std::string_view n) { return kKbZip.matches(n); }, ops);
  std::stable_sort(out.begin(), out.end(), [](const BackupFileInfo& a, const BackupFileInfo& b) { return a.name > b.name; });
  return out;
}

std::uint64_t kb_restore_zip(const std::string& zip_path, const std::string& target_folder,
                             const base::FileOps& ops) {
  base::create_folders(target_folder, ops);
  ZipReader zip(zip_path, ops);
  return extract_entries(zip, target_folder, [](const ZipEntry& entry) -> std::optional<Extraction> {
    std::optional<EntryPlace> place = place_entry(entry.name);
    if (!place) return std::nullopt;
    Extraction x{std::move(*place), std::nullopt};
    // The archive's stamp is UTC, and so is its reading.
    if (auto secs = dos_time_to_unix(entry.dos_time)) x.mtime_ms = static_cast<std::uint64_t>(*secs) * 1000;
    return x;
  }, ops);
}

}  // namespace velmor::backup
