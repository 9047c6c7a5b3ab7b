#include "base/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/parallel.hpp"
#include "base/part_file.hpp"
#include "base/paths.hpp"
#include "base/token.hpp"

namespace velmor::base {

namespace fs = std::filesystem;

namespace {

constexpr int kRenameAttempts = 3;
constexpr std::chrono::milliseconds kRenameWait{15};
constexpr int kMaxLinkHops = 40;

// The link's target as stored, however long.
fs::path read_link(const fs::path& path, const FileOps& ops) {
  std::string buf(256, '\0');
  for (;;) {
    long n = ops.readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) throw IoError(errno);
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// Where a symbolic link finally points, so the link itself is kept.
fs::path follow_links(fs::path path, const FileOps& ops) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (ops.lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    fs::path target = read_link(path, ops);
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  throw IoError(ELOOP);
}

// The regular file at `path`, or nothing; `shown` names it in the refusal.
std::optional<struct stat> regular_or_nothing(const fs::path& path, const fs::path& shown, const FileOps& ops) {
  struct stat st;
  if (ops.stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::nullopt;
    throw IoError(errno);
  }
  if (S_ISDIR(st.st_mode)) throw IoError(EISDIR);
  // Renaming over a pipe or a device node would silently turn it into a
  // regular file; whoever asked for the save meant something else.
  if (!S_ISREG(st.st_mode)) throw CommandError("Not a file: " + paths::display(shown));
  return st;
}

// Renames a part file over its target, with a few tries for a target a
// scanner holds open for a moment; throws IoError when every try failed.
void rename_with_retries(const fs::path& part, const fs::path& target, const FileOps& ops) {
  for (int attempt = 1;; ++attempt) {
    if (ops.rename(part.c_str(), target.c_str()) == 0) return;
    const int err = errno;
    if (attempt == kRenameAttempts) throw IoError(err);
    ops.sleep(kRenameWait);
  }
}

}  // namespace

std::string temp_name_for(const fs::path& target) {
  // The target's own name is shortened where needed so the temporary name
  // stays within the file-name limit: a note with a long name must still save.
  constexpr std::size_t kNameMax = 255;
  const std::string nonce = unique_token();
  std::string name = paths::display(target.filename());
  const std::size_t room = kNameMax - (nonce.size() + std::string_view("...part").size());
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    name.resize(cut);
  }
  return "." + name + "." + nonce + ".part";
}

std::optional<struct stat> existing_file(const fs::path& path, const FileOps& ops) {
  return regular_or_nothing(path, path, ops);
}

namespace {

fs::path fill_part_file(const fs::path& target, const std::function<int(int fd)>& fill, const FileOps& ops,
                        bool flush) {
  const fs::path tmp = target.parent_path() / temp_name_for(target);
  UniqueFd fd(create_part_file(tmp, 0666, ops), ops);
  if (!fd.valid()) throw IoError(errno);
  int err;
  try {
    err = fill(fd.get());
  } catch (...) {
    fd.reset();
    ops.unlink(tmp.c_str());
    throw;
  }
  if (err == 0 && flush && ops.fsync(fd.get()) != 0) err = errno;
  if (int closed = fd.close(); closed != 0 && err == 0) err = closed;
  if (err != 0) {
    ops.unlink(tmp.c_str());
    throw IoError(err);
  }
  return tmp;
}

}  // namespace

fs::path write_part_file(const fs::path& target, const std::function<int(int fd)>& fill, const FileOps& ops) {
  return fill_part_file(target, fill, ops, true);
}

void atomic_write(const fs::path& requested, std::span<const std::uint8_t> bytes, const FileOps& ops) {
  atomic_write(requested, bytes, 07777, ops);
}

void FolderFlushes::add(const fs::path& folder) {
  std::lock_guard lock(mu_);
  folders_.insert(folder);
}

void FolderFlushes::flush(const FileOps& ops, unsigned max_threads) {
  std::set<fs::path> folders;
  {
    std::lock_guard lock(mu_);
    folders.swap(folders_);
  }
  // In byte order, so a run that flushes on one thread does it the same way
  // every time.
  const std::vector<fs::path> list(folders.begin(), folders.end());
  parallel_for(list.size(), [&](std::size_t i) { sync_folder(list[i], ops); }, max_threads);
}

PreparedWrite::PreparedWrite(PreparedWrite&& other) noexcept { *this = std::move(other); }

PreparedWrite& PreparedWrite::operator=(PreparedWrite&& other) noexcept {
  if (this != &other) {
    discard();
    requested_ = std::move(other.requested_);
    target_ = std::move(other.target_);
    part_ = std::move(other.part_);
    ops_ = std::exchange(other.ops_, nullptr);
    flushed_ = other.flushed_;
    flush_error_ = other.flush_error_;
  }
  return *this;
}

PreparedWrite::~PreparedWrite() { discard(); }

void PreparedWrite::discard() {
  if (ops_) ops_->unlink(part_.c_str());
  ops_ = nullptr;
}

void PreparedWrite::flush_part() {
  if (flushed_ || flush_error_ != 0) return;
  // The part file was closed after it was filled: it is opened again by its
  // name, which only this write knows.
  UniqueFd fd(ops_->open(part_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0), *ops_);
  if (!fd.valid() || ops_->fsync(fd.get()) != 0) {
    flush_error_ = errno != 0 ? errno : EIO;
    return;
  }
  flushed_ = true;
}

PreparedWrite prepare_atomic_write(const fs::path& requested, std::span<const std::uint8_t> bytes,
                                   unsigned kept_mode_bits, const FileOps& ops, PartFlush flush) {
  PreparedWrite out;
  out.requested_ = requested;
  out.target_ = follow_links(requested, ops);
  if (!out.target_.has_filename()) throw IoError(EISDIR);
  const std::optional<struct stat> existing = regular_or_nothing(out.target_, requested, ops);
  out.part_ = fill_part_file(
      out.target_,
      [&](int fd) {
        const int err = write_all(ops, fd, bytes);
        if (err == 0 && existing) ops.fchmod(fd, existing->st_mode & 07777 & kept_mode_bits);  // keep the target's permissions
        return err;
      },
      ops, flush == PartFlush::Now);
  out.ops_ = &ops;
  out.flushed_ = flush == PartFlush::Now;
  return out;
}

void flush_prepared(std::span<PreparedWrite* const> writes, unsigned max_threads) {
  parallel_for(
      writes.size(),
      [&](std::size_t i) {
        if (writes[i] && writes[i]->ready()) writes[i]->flush_part();
      },
      max_threads);
}

void commit_atomic_write(PreparedWrite&& write, FolderFlushes* deferred) {
  PreparedWrite w = std::move(write);
  const FileOps& ops = *w.ops_;
  // Renamed before its content is on the disk, the file could come back
  // empty after a power cut, in place of the old one.
  w.flush_part();
  if (w.flush_error_ != 0) throw IoError(w.flush_error_);  // the part file goes with `w`
  regular_or_nothing(w.target_, w.requested_, ops);
  rename_with_retries(w.part_, w.target_, ops);  // on failure the part file goes with `w`
  w.ops_ = nullptr;  // renamed: nothing left to remove
  if (deferred) {
    deferred->add(w.target_.parent_path());
  } else {
    sync_folder(w.target_.parent_path(), ops);
  }
}

void atomic_write(const fs::path& requested, std::span<const std::uint8_t> bytes, unsigned kept_mode_bits,
                  const FileOps& ops) {
  commit_atomic_write(prepare_atomic_write(requested, bytes, kept_mode_bits, ops));
}

PendingPart open_part_file(const fs::path& requested, const FileOps& ops) {
  const fs::path path = follow_links(requested, ops);
  if (!path.has_filename()) throw IoError(EISDIR);
  regular_or_nothing(path, requested, ops);
  return {path, write_part_file(path, [](int) { return 0; }, ops)};
}

void commit_part_file(const PendingPart& pending, const FileOps& ops) {
  int err = 0;
  std::optional<struct stat> existing;
  try {
    existing = regular_or_nothing(pending.target, pending.target, ops);
  } catch (const IoError& e) {
    err = e.code();
  } catch (const CommandError&) {
    ops.unlink(pending.part.c_str());
    throw;
  }
  if (err == 0) {
    // The other writer may have replaced the part file's inode rather than
    // filled it, so it is opened again by name to be flushed.
    UniqueFd fd(ops.open(pending.part.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0), ops);
    if (!fd.valid()) {
      err = errno;
    } else {
      if (existing) ops.fchmod(fd.get(), existing->st_mode & 07777);
      if (ops.fsync(fd.get()) != 0) err = errno;
    }
  }
  if (err != 0) {
    ops.unlink(pending.part.c_str());
    throw IoError(err);
  }
  try {
    rename_with_retries(pending.part, pending.target, ops);
  } catch (const IoError&) {
    ops.unlink(pending.part.c_str());
    throw;
  }
  sync_folder(pending.target.parent_path(), ops);
}

void atomic_write(const fs::path& path, std::string_view text, const FileOps& ops) {
  atomic_write(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), ops);
}

}  // namespace velmor::base
