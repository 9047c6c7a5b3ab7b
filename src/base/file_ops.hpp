#pragma once
// The file-system seam: every call the core's file work (the writer, the
// vault, the knowledge base, backups, sync) makes to open, read, write,
// flush, rename, make, list or remove a file goes through one FileOps, so a
// test can fail any one of them (the n-th write, the first fsync of a folder,
// ...) and see what a real disk error would leave behind. Left outside are
// calls whose failure only withholds a detail: the birth time (statx), the
// "downloaded" mark (an extended attribute), resolving a path (realpath) and
// the containment check's look-ups.
//
// Each member stands for the system call of its name and answers the way it
// does: -1 (or a negative count) with errno set on failure. Nothing here
// retries, decides or wraps; the routines above the seam do that.
// FileOps::real() is the machine. The members are plain function objects, so
// a test copies real() and replaces the few it wants to fail.
//
// Every routine takes its FileOps as a plain parameter, never a default one:
// a call that forgets the seam does not compile, instead of quietly reaching
// the machine past a test's faults. Command bodies pass real() where the
// command table registers them.
#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace velmor::base {

// One name in a folder as list_dir delivers it; type is a DT_* value of
// <dirent.h>, DT_UNKNOWN when the file system does not say.
struct DirEntry {
  std::string name;
  unsigned char type;
};

struct FileOps {
  // Descriptors.
  std::function<int(const char* path, int flags, unsigned mode)> open;
  std::function<int(int dir, const char* name, int flags, unsigned mode)> openat;
  // The descriptor is released whatever the answer, as close(2) does on Linux.
  std::function<int(int fd)> close;
  std::function<int(int fd)> dup;
  std::function<long(int fd, void* buf, std::size_t n)> read;
  std::function<long(int fd, void* buf, std::size_t n, off_t offset)> pread;
  std::function<long(int fd, const void* buf, std::size_t n)> write;
  std::function<off_t(int fd, off_t offset, int whence)> lseek;
  std::function<int(int fd)> fsync;
  std::function<int(int fd, unsigned mode)> fchmod;
  std::function<int(int fd, const struct timespec times[2])> futimens;

  // What a name or a descriptor is.
  std::function<int(int fd, struct stat* st)> fstat;
  std::function<int(const char* path, struct stat* st)> stat;
  std::function<int(const char* path, struct stat* st)> lstat;
  std::function<int(int dir, const char* name, struct stat* st, int flags)> fstatat;
  // The link's target without a terminating NUL; answers its length.
  std::function<long(const char* path, char* buf, std::size_t n)> readlink;

  // Names in folders.
  std::function<int(const char* path, unsigned mode)> mkdir;
  std::function<int(int dir, const char* name, unsigned mode)> mkdirat;
  std::function<int(const char* path, unsigned mode)> chmod;
  std::function<int(const char* from, const char* to)> rename;
  std::function<int(int from_dir, const char* from, int to_dir, const char* to)> renameat;
  // flags as renameat2(2): RENAME_NOREPLACE is the one the core uses.
  std::function<int(int from_dir, const char* from, int to_dir, const char* to, unsigned flags)> renameat2;
  std::function<int(int from_dir, const char* from, int to_dir, const char* to, int flags)> linkat;
  std::function<int(const char* path)> unlink;
  std::function<int(int dir, const char* name, int flags)> unlinkat;
  std::function<int(const char* path)> rmdir;
  // Every entry of the open folder `fd` except "." and "..", in the order the
  // file system gives them; `fd` stays open and owned by the caller.
  std::function<int(int fd, std::vector<DirEntry>& out)> list_dir;

  // The pause between the writer's rename attempts.
  std::function<void(std::chrono::milliseconds)> sleep;

  static const FileOps& real();
};

}  // namespace velmor::base
