/*
 * Turns single FileOps calls, which may be cut short or interrupted, into whole operations on
 * files and folders. Whole-file reads open a UniqueFd, take the size from fstat as a mere hint and
 * let read_all run to the real end. write_all and copy_all return an errno value, while the
 * routines that read files or list and create folders throw IoError. In each case errno is picked
 * up before a UniqueFd closes and may change it.
 */
#include "base/files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include "base/error.hpp"

namespace velmor::base {

namespace fs = std::filesystem;

namespace {

// Rounds the range inward to whole 2 MiB pages, so memory outside the buffer is not touched. A 5
// MiB buffer starting at 3 MiB ends at 8 MiB, and the part from 4 to 8 MiB is advised. The answer
// is ignored, since a refusal costs only speed.
void advise_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = 2u << 20;
  if (size < 2 * kHuge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + size) & ~(kHuge - 1);
  if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Room for a file of `size` bytes and the terminating NUL.
void reserve_whole(std::string& out, std::size_t size) { reserve_large(out, size + 1); }

// stat follows links, so a link to a folder counts as one; a failed look-up reads as false.
bool is_folder(const fs::path& dir, const FileOps& ops) {
  struct stat st;
  return ops.stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

void reserve_large(std::string& out, std::size_t size) {
  if (size <= out.capacity()) return;
  out.reserve(size);
  advise_huge_pages(out.data(), out.capacity());
}

int write_all(const FileOps& ops, int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    long n = ops.write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // After a short write the next round offers what is left: with 4 of 10 bytes taken, the 6 from
    // offset 4.
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int copy_all(const FileOps& ops, int from, int to) {
  constexpr std::size_t kPiece = 256 * 1024;
  std::vector<std::uint8_t> buf(kPiece);
  for (;;) {
    const long n = ops.read(from, buf.data(), buf.size());
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // Passes on just the n bytes read, as the rest of buf may hold an older piece.
    if (int err = write_all(ops, to, std::span(buf).first(static_cast<std::size_t>(n)))) return err;
  }
}

std::string read_file(const fs::path& path, const FileOps& ops, int extra_flags) {
  UniqueFd fd(ops.open(path.c_str(), O_RDONLY | O_CLOEXEC | extra_flags, 0), ops);
  if (!fd.valid()) throw IoError(errno);
  std::string out;
  struct stat st;
  // The spare byte reserve_whole adds leaves read_all room to see the end without growing the
  // string again. A size of 0, as files in /proc report, leaves the growing to read_all.
  if (ops.fstat(fd.get(), &st) == 0 && st.st_size > 0) reserve_whole(out, static_cast<std::size_t>(st.st_size));
  if (int err = read_all(ops, fd.get(), out)) throw IoError(err);
  return out;
}

std::string read_file_checked(const fs::path& path, std::size_t head,
                              const std::function<void(std::string_view first)>& check, const FileOps& ops) {
  UniqueFd fd(ops.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0), ops);
  if (!fd.valid()) throw IoError(errno);
  std::string out(head, '\0');
  std::size_t got = 0;
  while (got < head) {
    const long n = ops.read(fd.get(), out.data() + got, head - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(errno);
    }
    got += static_cast<std::size_t>(n);
  }
  // A file shorter than head would otherwise show check the zero bytes the string was filled with.
  out.resize(got);
  check(out);
  if (got < head) return out;  // the whole file is read
  struct stat st;
  if (ops.fstat(fd.get(), &st) == 0 && static_cast<std::size_t>(st.st_size) > got) {
    reserve_whole(out, static_cast<std::size_t>(st.st_size));
  }
  // The descriptor stands just past the head, so this appends the remainder: with a head of 512
  // and a file of 2000 bytes, 1488 more.
  if (int err = read_all(ops, fd.get(), out)) throw IoError(err);
  return out;
}

// Tries the deepest folder first and climbs only on ENOENT. For a/b/c with only a present, mkdir
// of a/b/c fails, the recursion makes a/b, and a/b/c is tried again.
void create_folders(const fs::path& dir, const FileOps& ops) {
  if (dir.empty()) throw IoError(EINVAL);
  if (is_folder(dir, ops)) return;
  if (ops.mkdir(dir.c_str(), 0777) == 0) return;
  // Kept aside because the later is_folder may change errno.
  int err = errno;
  if (err == ENOENT) {
    const fs::path parent = dir.parent_path();
    // A bare relative name has an empty parent and the root is its own, so the recursion ends
    // here.
    if (parent.empty() || parent == dir) throw IoError(err);
    create_folders(parent, ops);
    if (ops.mkdir(dir.c_str(), 0777) == 0) return;
    err = errno;
  }
  // Another writer may have made it meanwhile.
  if (is_folder(dir, ops)) return;
  throw IoError(err);
}

void sync_folder(const fs::path& dir, const FileOps& ops) {
  // An empty path, which parent_path() gives for a bare file name, means the current folder.
  UniqueFd fd(ops.open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0), ops);
  if (!fd.valid()) return;
  ops.fsync(fd.get());
}

std::vector<DirEntry> list_folder(int dir_fd, const FileOps& ops) {
  std::vector<DirEntry> entries;
  // Names collected before a failure are dropped with the exception, so no caller gets a partial
  // listing.
  if (ops.list_dir(dir_fd, entries) != 0) throw IoError(errno);
  return entries;
}

std::vector<DirEntry> list_folder(const fs::path& dir, const FileOps& ops, int extra_flags) {
  UniqueFd fd(ops.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | extra_flags, 0), ops);
  if (!fd.valid()) throw IoError(errno);
  return list_folder(fd.get(), ops);
}

int rename_no_replace(const char* from, const char* to, const FileOps& ops) {
  if (ops.renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  // Other errors, EEXIST among them, are final answers and must not reach the fallback.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag. A file can still move without replacing
  // anything: a second name first, then the old one dropped.
  struct stat st;
  if (ops.lstat(from, &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    // linkat fails when the target name exists, so testing and taking it are one step. If unlink
    // then fails, the answer is -1 and both names remain.
    if (ops.linkat(AT_FDCWD, from, AT_FDCWD, to, 0) == 0) return ops.unlink(from);
    if (errno == EEXIST) return -1;
  }
  // A folder (or a file system without hard links): rename() cannot replace
  // a folder with content or a file by a folder, so little is at stake.
  struct stat target;
  // lstat makes even a dangling link count as taken.
  if (ops.lstat(to, &target) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ops.rename(from, to);
}

std::uint64_t mtime_ms(const struct timespec& t) {
  // A negative second would wrap to a huge unsigned number. Otherwise fractions are cut, not
  // rounded: 1 s and 999999999 ns give 1999.
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
}

}  // namespace velmor::base
