#include "sync/local_provider.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <future>
#include <stdexcept>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/new_file.hpp"
#include "base/parallel.hpp"
#include "base/paths.hpp"
#include "hashcache/hash_cache.hpp"
#include "sync/hash.hpp"
#include "sync/turns.hpp"

namespace velmor::sync {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 64 * 1024;

bool skipped_name(std::string_view name) {
  return name.starts_with('.') || (name.size() >= 5 && name.ends_with(".part"));
}

// What one listed file turned out to be.
struct Digest {
  enum class State { Listed, Vanished, Failed } state = State::Vanished;
  FileEntry entry;
  int err = 0;
};

// A read the hash cache may learn from: the file's place in the listing, its
// stamp before the read and the clock before that.
struct CachedRead {
  hashcache::Listing& cache;
  std::size_t position;
  hashcache::Stamp before;
  std::int64_t read_ns;
};

Digest digest_file(const base::FileOps& ops, const fs::path& abs, std::string rel, const CachedRead* learn = nullptr) {
  Digest d;
  // O_NOFOLLOW: a file swapped for a link since the walk is not followed out.
  base::UniqueFd f(ops.open(abs.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0), ops);
  if (!f.valid()) {
    d.err = errno;
    d.state = d.err == ENOENT ? Digest::State::Vanished : Digest::State::Failed;
    return d;
  }
  Md5 md;
  std::uint64_t size = 0;
  std::vector<char> buf(kChunk);
  for (;;) {
    long n = ops.read(f.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      d.err = errno;
      d.state = Digest::State::Failed;
      return d;
    }
    if (n == 0) break;
    md.update(buf.data(), static_cast<std::size_t>(n));
    size += static_cast<std::uint64_t>(n);
  }
  // A file listed without its time would look older than every deletion
  // another device recorded since, and be taken for one of them.
  struct stat st;
  if (ops.fstat(f.get(), &st) != 0) {
    d.err = errno;
    d.state = Digest::State::Failed;
    return d;
  }
  const std::uint64_t mtime = mtime_ms(st.st_mtim);
  std::string hash = md.finish();
  if (learn && static_cast<std::uint64_t>(st.st_size) == size) {
    learn->cache.record(learn->position, rel, learn->before, hashcache::Stamp::of(st), learn->read_ns, hash);
  }
  d.state = Digest::State::Listed;
  d.entry = FileEntry{std::move(rel), std::move(hash), mtime, size};
  return d;
}

// The folder part of a listed path, with its "/"; empty at the root.
std::string_view folder_of(const std::string& rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? std::string_view() : std::string_view(rel).substr(0, slash + 1);
}

// As digest_file, but an unchanged file's hash comes from the cache. The
// answer is the one reading would give: the stamp's size is the size read,
// and its modification time the one fstat reports after a read. `folder` is
// the file's folder, open, or -1 to look the file up by its whole path.
Digest digest_cached(const base::FileOps& ops, hashcache::Listing& cache, int folder, std::size_t position,
                     const fs::path& abs, std::string rel) {
  const std::int64_t read_ns = cache.now_ns();
  struct stat st;
  const int looked = folder >= 0 ? ops.fstatat(folder, rel.c_str() + folder_of(rel).size(), &st, AT_SYMLINK_NOFOLLOW)
                                 : ops.lstat(abs.c_str(), &st);
  // Anything but a plain file here (gone, swapped for a link, unreadable
  // folder) takes the reading road, which reports it as it always has.
  if (looked != 0 || !S_ISREG(st.st_mode)) return digest_file(ops, abs, std::move(rel));
  const auto stamp = hashcache::Stamp::of(st);
  if (auto hash = cache.reuse(position, rel, stamp)) {
    Digest d;
    d.state = Digest::State::Listed;
    d.entry = FileEntry{std::move(rel), std::move(*hash), mtime_ms(st.st_mtim), stamp.size};
    return d;
  }
  const CachedRead learn{cache, position, stamp, read_ns};
  return digest_file(ops, abs, std::move(rel), &learn);
}

}  // namespace

LocalFolderProvider::LocalFolderProvider(fs::path root, base::FileOps ops)
    : root_(std::move(root)), ops_(std::move(ops)) {}

std::string vanished_folder_message(std::string_view label, std::string_view folder) {
  return std::string(label) + " was not found: " + std::string(folder) + ". Sync did not run, so nothing was removed.";
}

LocalFolderProvider& LocalFolderProvider::with_label(std::string label) {
  label_ = std::move(label);
  return *this;
}

void LocalFolderProvider::require_root() const {
  struct stat st;
  if (ops_.stat(root_.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  if (errno == EACCES) throw IoError(errno);
  throw CommandError(vanished_folder_message(label_, root_.string()));
}

void LocalFolderProvider::create_below_root(const std::string& rel) const {
  // Top down from the root, so a root that went away mid-run is reported
  // instead of made again, empty, where the disk used to be.
  require_root();
  for (std::size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
    const fs::path dir = root_ / rel.substr(0, slash);
    if (ops_.mkdir(dir.c_str(), 0777) == 0) continue;
    const int err = errno;
    struct stat st;
    if (err == EEXIST && ops_.stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (err == ENOENT) require_root();
    throw IoError(err);
  }
}

// A write into a root that vanished after its folders were made fails as
// the root's absence, not as a bare "no such file".
template <class Write>
auto LocalFolderProvider::into_root(Write write) const {
  try {
    return write();
  } catch (const IoError& e) {
    if (e.code() == ENOENT) require_root();
    throw;
  }
}

LocalFolderProvider& LocalFolderProvider::with_remover(Remover remover) {
  remover_ = std::move(remover);
  return *this;
}

LocalFolderProvider& LocalFolderProvider::with_hash_cache(std::shared_ptr<hashcache::HashCache> cache) {
  hash_cache_ = std::move(cache);
  return *this;
}

fs::path LocalFolderProvider::resolve(const std::string& rel) const {
  if (!paths::is_clean_relative(rel)) {
    throw CommandError("Refused a path outside the synced folder: " + paths::to_utf8_lossy(rel));
  }
  auto path = paths::contained(root_, rel);
  if (!path) {
    throw LinkRefused("Refused a path that leads through a symbolic link: " + paths::to_utf8_lossy(rel));
  }
  return *path;
}

void LocalFolderProvider::walk(const fs::path& dir, const std::string& prefix, std::vector<Found>& out,
                               std::vector<std::string>& links) const {
  for (auto& e : base::list_folder(dir, ops_)) {
    if (skipped_name(e.name)) continue;
    fs::path abs = dir / e.name;
    unsigned char type = e.type;
    if (type == DT_UNKNOWN) {
      // An entry left out would read as a deleted file: only one that is no
      // longer there may go unlisted.
      struct stat st;
      if (ops_.lstat(abs.c_str(), &st) != 0) {
        if (errno == ENOENT) continue;
        throw IoError(errno);
      }
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : S_ISLNK(st.st_mode) ? DT_LNK : DT_UNKNOWN;
    }
    std::string rel = prefix + e.name;
    if (type == DT_DIR) {
      walk(abs, rel + "/", out, links);
    } else if (type == DT_REG) {
      out.push_back(Found{std::move(rel), std::move(abs)});
    } else if (type == DT_LNK) {
      links.push_back(std::move(rel));
    }
    // Links, sockets, devices: neither listed nor followed.
  }
}

std::vector<FileEntry> LocalFolderProvider::list() {
  // The cache file is read while the folders are walked.
  auto loading = hash_cache_ ? hash_cache_->begin_soon(root_) : std::future<std::unique_ptr<hashcache::Listing>>();
  require_root();
  std::vector<Found> found;
  std::vector<std::string> links;
  walk(root_, "", found, links);

  std::unique_ptr<hashcache::Listing> cache = loading.valid() ? loading.get() : nullptr;
  std::vector<Digest> digests(found.size());
  if (!cache) {
    base::parallel_for(found.size(), [&](std::size_t i) {
      digests[i] = digest_file(ops_, found[i].abs, std::move(found[i].rel));
    });
  } else {
    // With the cache, looking at a file is the whole cost: runs of files of
    // one folder go to a worker that opens the folder once and looks at each
    // file by its name, sparing the kernel the whole path every time.
    constexpr std::size_t kRun = 32;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    for (std::size_t i = 0; i < found.size();) {
      std::size_t j = i + 1;
      while (j < found.size() && j - i < kRun && folder_of(found[j].rel) == folder_of(found[i].rel)) ++j;
      runs.emplace_back(i, j);
      i = j;
    }
    base::parallel_for(runs.size(), [&](std::size_t r) {
      const auto [first, end] = runs[r];
      base::UniqueFd folder(ops_.open(found[first].abs.parent_path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0), ops_);
      for (std::size_t i = first; i < end; ++i) {
        digests[i] = digest_cached(ops_, *cache, folder.get(), i, found[i].abs, std::move(found[i].rel));
      }
    });
  }

  std::vector<FileEntry> out;
  out.reserve(digests.size());
  for (auto& d : digests) {
    if (d.state == Digest::State::Failed) throw IoError(d.err);
    if (d.state == Digest::State::Listed) out.push_back(std::move(d.entry));
  }
  if (cache) cache->save();
  links_ = std::move(links);
  return out;
}

std::optional<Bytes> LocalFolderProvider::read_file(const fs::path& path) const {
  base::UniqueFd f(ops_.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0), ops_);
  if (!f.valid()) {
    if (errno == ENOENT) return std::nullopt;
    throw IoError(errno);
  }
  Bytes bytes;
  struct stat st;
  const bool sized = ops_.fstat(f.get(), &st) == 0 && S_ISREG(st.st_mode);
  if (int err = base::read_all(ops_, f.get(), bytes, sized ? static_cast<std::size_t>(st.st_size) : 0)) {
    throw IoError(err);
  }
  return bytes;
}

Bytes LocalFolderProvider::read(const std::string& rel) {
  auto bytes = read_file(resolve(rel));
  if (!bytes) throw IoError(ENOENT);
  return std::move(*bytes);
}

std::optional<Bytes> LocalFolderProvider::read_opt(const std::string& rel) { return read_file(resolve(rel)); }

void LocalFolderProvider::write(const std::string& rel, std::span<const std::uint8_t> bytes) {
  commit_write(prepare_write(rel, bytes));
}

base::PreparedWrite LocalFolderProvider::prepare_write(const std::string& rel, std::span<const std::uint8_t> bytes,
                                                      base::PartFlush flush) {
  fs::path path = resolve(rel);
  create_below_root(rel);
  return into_root([&] { return base::prepare_atomic_write(path, bytes, 07777, ops_, flush); });
}

void LocalFolderProvider::commit_write(base::PreparedWrite&& prepared) {
  into_root([&] { base::commit_atomic_write(std::move(prepared), batch_.get()); });
}

namespace {

struct StagedFile : SyncProvider::StagedWrite {
  base::PreparedWrite prepared;
};

}  // namespace

std::unique_ptr<SyncProvider::StagedWrite> LocalFolderProvider::stage_write(const std::string& rel,
                                                                            std::span<const std::uint8_t> bytes) {
  auto staged = std::make_unique<StagedFile>();
  staged->prepared = prepare_write(rel, bytes, base::PartFlush::Later);
  return staged;
}

void LocalFolderProvider::flush_staged(std::span<StagedWrite* const> staged) {
  std::vector<base::PreparedWrite*> writes;
  writes.reserve(staged.size());
  for (StagedWrite* s : staged) {
    if (auto* file = dynamic_cast<StagedFile*>(s)) writes.push_back(&file->prepared);
  }
  base::flush_prepared(writes, flush_threads());
}

void LocalFolderProvider::commit_staged(std::unique_ptr<StagedWrite> staged) {
  auto* file = dynamic_cast<StagedFile*>(staged.get());
  if (!file) throw std::logic_error("A staged write of another store was handed to a folder.");
  commit_write(std::move(file->prepared));
}

void LocalFolderProvider::begin_write_batch() { batch_ = std::make_unique<base::FolderFlushes>(); }

void LocalFolderProvider::end_write_batch() {
  if (!batch_) return;
  std::unique_ptr<base::FolderFlushes> batch = std::move(batch_);
  batch->flush(ops_, flush_threads());
}

void LocalFolderProvider::remove(const std::string& rel) {
  fs::path path = resolve(rel);
  if (remover_) {
    remover_(path);
    return;
  }
  if (ops_.unlink(path.c_str()) != 0 && errno != ENOENT) throw IoError(errno);
}

void LocalFolderProvider::lock_remove(const std::string&) {
  fs::path path = resolve(std::string(kLockFileName));
  if (ops_.unlink(path.c_str()) != 0 && errno != ENOENT) throw IoError(errno);
}

bool LocalFolderProvider::write_new(const std::string& rel, std::span<const std::uint8_t> bytes) {
  fs::path path = resolve(rel);
  create_below_root(rel);
  return into_root([&] { return base::write_new_file(path, bytes, std::nullopt, ops_); });
}

std::optional<std::uint64_t> LocalFolderProvider::mtime(const std::string& rel) {
  try {
    fs::path path = resolve(rel);
    struct stat st;
    if (ops_.stat(path.c_str(), &st) != 0) return std::nullopt;
    return mtime_ms(st.st_mtim);
  } catch (const CommandError&) {
    return std::nullopt;
  }
}

std::optional<std::uint64_t> LocalFolderProvider::file_size(const std::string& rel) {
  struct stat st;
  if (ops_.lstat(resolve(rel).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

std::optional<std::string> LocalFolderProvider::hash_now(const std::string& rel) {
  Digest d = digest_file(ops_, resolve(rel), rel);
  if (d.state == Digest::State::Failed) throw IoError(d.err);
  if (d.state == Digest::State::Vanished) return std::nullopt;
  return std::move(d.entry.hash);
}

}  // namespace velmor::sync
