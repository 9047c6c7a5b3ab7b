#pragma once
// The file routines the whole core shares, each once and each over the
// FileOps seam, so that a fault injected there reaches every caller: an
// owned descriptor, whole writes and whole reads, folder creation, folder
// listing, folder flushing and a rename that never replaces.
//
// The crash-safe writer itself lives in atomic_write.hpp.
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/file_ops.hpp"

namespace velmor::base {

// An open descriptor, closed through the seam it came from on every way out.
// The FileOps must outlive it.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd, const FileOps& ops) : fd_(fd), ops_(&ops) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)), ops_(o.ops_) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
      ops_ = o.ops_;
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes now, ignoring the answer: for descriptors only read from.
  void reset() {
    if (fd_ >= 0) ops_->close(std::exchange(fd_, -1));
  }
  // Closes now and answers 0 or close's errno: a writer must see a failure
  // that close reports (a network file system may report a lost write only
  // there).
  int close() {
    if (fd_ < 0) return 0;
    return ops_->close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
  }

 private:
  int fd_ = -1;
  const FileOps* ops_ = nullptr;  // set whenever fd_ is
};

// Writes every byte, retrying short writes and interruptions. Answers 0 or
// the failing write's errno.
int write_all(const FileOps& ops, int fd, std::span<const std::uint8_t> bytes);

// Appends the rest of the open file to `out` (a std::string or a byte
// vector), reading straight into its free room; `size_hint`, when the size is
// known, lets one read see the end. Retries interruptions; answers 0 or the
// failing read's errno, with what was read before kept in `out`.
template <class Buffer>
int read_all(const FileOps& ops, int fd, Buffer& out, std::size_t size_hint = 0) {
  constexpr std::size_t kStep = 64 * 1024;
  if (size_hint > 0 && out.capacity() < out.size() + size_hint + 1) out.reserve(out.size() + size_hint + 1);
  for (;;) {
    if (out.capacity() == out.size()) out.reserve(out.size() + std::max(out.size(), kStep));
    const std::size_t at = out.size();
    out.resize(out.capacity());
    long n = ops.read(fd, out.data() + at, out.size() - at);
    out.resize(at + (n > 0 ? static_cast<std::size_t>(n) : 0));
    if (n == 0) return 0;
    if (n < 0 && errno != EINTR) return errno;
  }
}

// Copies the rest of the open file `from` to `to` a bounded piece at a time,
// retrying interruptions, so a file of any size costs no more memory than one
// piece. Answers 0 or the failing read's or write's errno.
int copy_all(const FileOps& ops, int from, int to);

// Room in `out` for at least `size` bytes. A buffer of many megabytes is
// asked to be backed by huge pages: its first writes then cost a few dozen
// page faults instead of thousands, which on some machines is most of the
// time it takes to fill it.
void reserve_large(std::string& out, std::size_t size);

// The whole file, following a link unless `extra_flags` holds O_NOFOLLOW.
// Throws IoError.
std::string read_file(const std::filesystem::path& path, const FileOps& ops,
                      int extra_flags = 0);

// The whole file, but `check` first sees its first `head` bytes (all of a
// shorter file) and may throw to refuse it before anything more is read or
// room for the whole file is taken: a test that looks at the start of a file
// costs the same for a huge file as for a small one. Throws IoError.
std::string read_file_checked(const std::filesystem::path& path, std::size_t head,
                              const std::function<void(std::string_view first)>& check,
                              const FileOps& ops);

// Creates the folder with every missing ancestor, one mkdir at a time (0777
// before the file-creation mask), so each step can be failed through the
// seam. A folder that is there already, or that another writer makes
// meanwhile, counts as made; a file at its name is EEXIST, a file on the way
// ENOTDIR, an empty path EINVAL. Throws IoError.
void create_folders(const std::filesystem::path& dir, const FileOps& ops);

// Flushes the folder's own entries, so a rename or a new name in it survives
// a crash. Best effort: some file systems refuse it for folders.
void sync_folder(const std::filesystem::path& dir, const FileOps& ops);

// Every entry of the folder except "." and "..", in the file system's order.
// `extra_flags` joins O_RDONLY | O_DIRECTORY at the opening (O_NOFOLLOW to
// refuse a link). Throws IoError.
std::vector<DirEntry> list_folder(const std::filesystem::path& dir, const FileOps& ops,
                                  int extra_flags = 0);
std::vector<DirEntry> list_folder(int dir_fd, const FileOps& ops);

// rename(2) that fails with EEXIST instead of replacing whatever is at `to`.
// Answers 0 or -1 with errno, like the call it stands in for.
int rename_no_replace(const char* from, const char* to, const FileOps& ops);

// A file time in whole ms since the epoch; 0 before it.
std::uint64_t mtime_ms(const struct timespec& t);

}  // namespace velmor::base
