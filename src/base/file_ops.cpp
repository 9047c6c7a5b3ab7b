/*
 * Builds one table of thin lambdas over the Linux file calls and hands it out as a shared
 * constant. The first call of FileOps::real() fills it, and callers then reach the kernel through
 * its members, with errno left as the call set it. The folder listing is the exception in shape:
 * it runs a whole readdir loop behind one member and has to carry errno past its own clean-up.
 */
#include "base/file_ops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <thread>

namespace velmor::base {

namespace {

// readdir on a descriptor of our own, so the caller's stays open; a failed
// readdir (errno set at the end) fails the listing instead of cutting it short.
int list_open_folder(int fd, std::vector<DirEntry>& out) {
  // F_DUPFD_CLOEXEC keeps the copy from leaking into a program started by exec. Once fdopendir
  // succeeds, the copy belongs to dir and closedir closes it.
  int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (own < 0) return -1;
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    // A failed fdopendir does not take the descriptor over, so it is closed by hand; errno is
    // saved first because close may overwrite it.
    int err = errno;
    ::close(own);
    errno = err;
    return -1;
  }
  ::rewinddir(dir);  // the duplicate shares the position of the caller's descriptor
  int rc = 0;
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end.
    // Without this reset, a value left by an earlier call would turn a complete listing into -1.
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (e == nullptr) {
      if (errno != 0) rc = -1;
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    // The name is copied because the next readdir may overwrite the entry. Names gathered before a
    // failure stay in out, so the result must be looked at first.
    out.push_back(DirEntry{std::string(name), e->d_type});
  }
  int err = errno;
  ::closedir(dir);
  errno = err;
  return rc;
}

FileOps make_real() {
  FileOps ops;
  ops.open = [](const char* p, int flags, unsigned mode) { return ::open(p, flags, mode); };
  ops.openat = [](int dir, const char* p, int flags, unsigned mode) { return ::openat(dir, p, flags, mode); };
  ops.close = [](int fd) { return ::close(fd); };
  // Not dup(2), whose copy would stay open across exec.
  ops.dup = [](int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); };
  ops.read = [](int fd, void* buf, std::size_t n) { return static_cast<long>(::read(fd, buf, n)); };
  ops.pread = [](int fd, void* buf, std::size_t n, off_t at) { return static_cast<long>(::pread(fd, buf, n, at)); };
  ops.write = [](int fd, const void* buf, std::size_t n) { return static_cast<long>(::write(fd, buf, n)); };
  ops.lseek = [](int fd, off_t off, int whence) { return ::lseek(fd, off, whence); };
  ops.fsync = [](int fd) { return ::fsync(fd); };
  ops.fchmod = [](int fd, unsigned mode) { return ::fchmod(fd, mode); };
  ops.futimens = [](int fd, const struct timespec times[2]) { return ::futimens(fd, times); };
  ops.fstat = [](int fd, struct stat* st) { return ::fstat(fd, st); };
  ops.stat = [](const char* p, struct stat* st) { return ::stat(p, st); };
  ops.lstat = [](const char* p, struct stat* st) { return ::lstat(p, st); };
  ops.fstatat = [](int dir, const char* p, struct stat* st, int flags) { return ::fstatat(dir, p, st, flags); };
  ops.readlink = [](const char* p, char* buf, std::size_t n) { return static_cast<long>(::readlink(p, buf, n)); };
  ops.mkdir = [](const char* p, unsigned mode) { return ::mkdir(p, mode); };
  ops.mkdirat = [](int dir, const char* p, unsigned mode) { return ::mkdirat(dir, p, mode); };
  ops.chmod = [](const char* p, unsigned mode) { return ::chmod(p, mode); };
  ops.rename = [](const char* a, const char* b) { return ::rename(a, b); };
  ops.renameat = [](int da, const char* a, int db, const char* b) { return ::renameat(da, a, db, b); };
  ops.renameat2 = [](int da, const char* a, int db, const char* b, unsigned flags) {
    return ::renameat2(da, a, db, b, flags);
  };
  ops.linkat = [](int da, const char* a, int db, const char* b, int flags) { return ::linkat(da, a, db, b, flags); };
  ops.unlink = [](const char* p) { return ::unlink(p); };
  ops.unlinkat = [](int dir, const char* p, int flags) { return ::unlinkat(dir, p, flags); };
  ops.rmdir = [](const char* p) { return ::rmdir(p); };
  ops.list_dir = list_open_folder;
  ops.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  return ops;
}

}  // namespace

// C++ builds the static once even when threads race to the first call. The reference stays good
// until the program exits, so a UniqueFd may keep a pointer to it.
const FileOps& FileOps::real() {
  static const FileOps ops = make_real();
  return ops;
}

}  // namespace velmor::base
