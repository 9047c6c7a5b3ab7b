#pragma once
// The full backup: one ZIP archive with the settings manifest and,
// optionally, the whole knowledge base, sealed into a ".velmor" container
// when a password is given.
//
//   velmor-backup.json   the manifest, byte for byte as the page sent it
//   kb/<path>            every knowledge-base file, sorted by path (bytes)
//   kb-times.json        {"<path>": mtime_ms, ...}, compact, sorted
//
// Every entry is Deflate level 6, mode 0100644, created on Unix, with one DOS
// time (the UTC time the archive was started); the files' own times travel in
// kb-times.json. A backup appears under its name in one rename of a finished
// "<name>.part" beside it, so a backup folder never shows half a backup.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "backup/temp_file.hpp"
#include "backup/zip_archive.hpp"
#include "base/file_ops.hpp"
#include "base/json.hpp"

namespace velmor::backup {

inline constexpr const char* kPasswordNeeded = "PASSWORD_NEEDED";
inline constexpr const char* kNotVelmorBackup = "This is not a Velmor backup.";
inline constexpr const char* kChooseFolder = "Choose where to save the backup.";
inline constexpr const char* kNotEmpty =
    "That folder is not empty. Choose an empty folder, so nothing in it is overwritten.";
inline constexpr const char* kManifestName = "velmor-backup.json";
inline constexpr const char* kTimesName = "kb-times.json";

// The manifest and the times document are read whole (the manifest goes to
// the page as it is); an entry of either that holds more than this is a
// damaged backup, refused before it is inflated. Every other entry streams.
inline constexpr std::size_t kMaxDocumentEntry = 16u * 1024 * 1024;

// Writing spreads over every core: notes up to kWholeNote bytes are read
// whole and deflated on a pool while one thread writes the archive in
// order; a larger note streams through that thread's own Deflate. The notes
// read and not yet written hold at most kInFlightBytes (and one note more),
// a larger note waiting with its file open counting as kWholeNote, so
// memory and open files stay bounded whatever the knowledge base holds.
inline constexpr std::size_t kWholeNote = 1u << 20;
inline constexpr std::size_t kInFlightBytes = 16u << 20;

// backup_write's sealing parameters.
inline constexpr std::uint32_t kIterations = 600000;
inline constexpr std::uint64_t kChunk = 1048576;

struct BackupContents {
  std::string manifest;
  std::uint64_t kb_files = 0;
  bool locked = false;
};
void to_json(Json& j, const BackupContents& c);  // {"manifest", "kbFiles", "locked"}

struct BackupWriteResult {
  std::uint64_t kb_files = 0;
  std::uint64_t bytes = 0;
};
void to_json(Json& j, const BackupWriteResult& r);  // {"kbFiles", "bytes"}

// A backup made readable: the plain archive's path and, for a sealed backup,
// the decrypted temporary copy that goes away with this.
struct Opened {
  std::filesystem::path path;
  std::optional<TempFile> temp;
};

// Writes the archive to `out` (a new file gets `mode` before the mask) and
// answers the number of knowledge-base files stored. Files inside
// `backup_folder` are left out, so backups kept in the knowledge base are
// never packed into the next one. With `durable` the archive is forced to
// the storage device before it is closed. A failed archive is left for the
// caller to remove.
std::uint64_t write_zip(const std::filesystem::path& out, const std::string& manifest,
                        const std::optional<std::string>& kb_root, const std::filesystem::path& backup_folder,
                        bool durable, unsigned mode, const base::FileOps& ops);

// A plain backup as it is; a sealed one decrypted into a temporary file in
// the work folder under `cache_dir` (the program's cache folder, see
// temp_file.hpp). Throws PASSWORD_NEEDED for a sealed backup without a
// password.
Opened open_backup(const std::filesystem::path& path, const std::optional<std::string>& password,
                   const std::filesystem::path& cache_dir, const base::FileOps& ops);

// Throws kNotVelmorBackup for a file that is no ZIP archive.
ZipReader open_zip(const std::filesystem::path& path, const base::FileOps& ops);

// The manifest and the number of knowledge-base files. A manifest larger than
// kMaxDocumentEntry throws kDamaged.
BackupContents read_backup(const std::string& path, const std::optional<std::string>& password,
                           const std::filesystem::path& cache_dir, const base::FileOps& ops);

// Unpacks the knowledge base into `target`, which must be missing or empty.
// Answers the number of files written. A manifest or times document larger
// than kMaxDocumentEntry throws kDamaged before any file is written.
std::uint64_t restore_kb(const std::string& path, const std::optional<std::string>& password,
                         const std::string& target, const std::filesystem::path& cache_dir,
                         const base::FileOps& ops);

// The body of backup_write. With `keep`, also sweeps this family's stale part
// files first and keeps the `keep` newest backups afterwards. A sealed
// backup's plain archive is made in the work folder under `cache_dir`.
BackupWriteResult write_backup(const std::string& target, const std::string& manifest,
                               const std::optional<std::string>& kb_root, const std::optional<std::string>& password,
                               std::optional<std::uint64_t> keep, std::uint32_t iterations, std::uint64_t chunk,
                               const std::filesystem::path& cache_dir,
                               const base::FileOps& ops);

}  // namespace velmor::backup
