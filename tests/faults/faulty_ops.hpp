/*
 * Wraps a table of file operations so that a test can make one chosen call fail and then ask which
 * call it was. A list macro gives the call kinds, and an enumerator's number indexes both the
 * names and the counters. FaultyOps fills its own table with lambdas that count the call, then
 * return -1 with errno set or pass the arguments on; close passes them on first. Counters and the
 * failure record sit behind one mutex, so calls may come from several threads. The table given to
 * the constructor and the FaultyOps object must both outlive the use of ops().
 */
#pragma once
// File calls that behave like the ones below them, count themselves by kind,
// and fail the n-th call of one kind with a chosen error, remembering what
// that call was about.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>

#include "base/file_ops.hpp"

namespace velmor::testing {

#define VELMOR_CALLS(X)                                                                                    \
  X(open) X(openat) X(close) X(dup) X(read) X(pread) X(write) X(lseek) X(fsync) X(fchmod) X(futimens)     \
  X(fstat) X(stat) X(lstat) X(fstatat) X(readlink) X(mkdir) X(mkdirat) X(chmod) X(rename) X(renameat)   \
  X(renameat2) X(linkat) X(unlink) X(unlinkat) X(rmdir) X(list_dir)

enum class Call {
#define X(name) name,
  VELMOR_CALLS(X)
#undef X
};
// Expands to 0 +1 +1 and so on, one +1 per name, which gives 27 for the present list. It sizes
// counts_, so a name added to the list gets its counter without another edit.
inline constexpr std::size_t kCallKinds = 0
#define X(name) +1
    VELMOR_CALLS(X)
#undef X
    ;

inline constexpr Call kAllCalls[] = {
#define X(name) Call::name,
    VELMOR_CALLS(X)
#undef X
};

inline const char* call_name(Call c) {
  // Built from the same list as Call, so index and enumerator agree: open is 0 and openat is 1. A
  // value cast from outside the enumerators would read past the array.
  static constexpr const char* kNames[] = {
#define X(name) #name,
      VELMOR_CALLS(X)
#undef X
  };
  return kNames[static_cast<std::size_t>(c)];
}

// The error each kind fails with: what a full disk, a failing disk or a
// refused permission makes that call answer.
inline int fault_errno(Call c) {
  switch (c) {
    case Call::open:
    case Call::openat:
      return EACCES;
    case Call::write:
    case Call::mkdir:
    case Call::mkdirat:
      return ENOSPC;
    case Call::fchmod:
    case Call::futimens:
    case Call::chmod:
      return EPERM;
    case Call::dup:
      return EMFILE;
    case Call::rmdir:
      return EBUSY;
    // Covers the kinds without a case of their own, such as read, fsync, close and rename, and
    // also a newly listed kind until it gets a case.
    default:
      return EIO;
  }
}

// The call that was failed: its kind and the name it was about (a path, a
// name inside a folder descriptor, or what a descriptor is open on).
struct FailedCall {
  Call call;
  int err;
  std::string name;
  bool on_folder = false;  // a descriptor call on an open folder
};

class FaultyOps {
 public:
  // nth counts from 1; 0 fails nothing and only counts.
  FaultyOps(const base::FileOps& below, Call kind, int nth) : below_(below), kind_(kind), nth_(nth) { wire(); }
  // With nth 0 the kind does not matter: a counter is raised before it is compared, so the lowest
  // number hit sees is 1.
  explicit FaultyOps(const base::FileOps& below) : FaultyOps(below, Call::open, 0) {}
  // The lambdas in ops_ hold this, so a copied object's table would still count and fail through
  // the original.
  FaultyOps(const FaultyOps&) = delete;
  FaultyOps& operator=(const FaultyOps&) = delete;

  const base::FileOps& ops() const { return ops_; }
  int count(Call c) const {
    std::lock_guard lock(mu_);
    return counts_[static_cast<std::size_t>(c)];
  }
  std::optional<FailedCall> failed() const {
    std::lock_guard lock(mu_);
    return failed_;
  }

 private:
  // Asks the system directly instead of going through below_ or ops_, so finding a name changes no
  // counter and cannot trigger the fault. If the link cannot be read, the name is empty.
  static std::string fd_name(int fd) {
    std::string buf(4096, '\0');
    ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf.data(), buf.size());
    buf.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return buf;
  }
  static bool fd_is_folder(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  }

  // True (errno set) when this call is the one to fail.
  bool hit(Call c, const std::string& name, bool on_folder = false) {
    std::lock_guard lock(mu_);
    // The failing call is counted too. With nth 2, the first call gives n = 1 and passes, the
    // second gives 2 and fails, and the third gives 3 and passes again. Raising and comparing
    // under one lock means that two concurrent calls cannot both be the n-th.
    const int n = ++counts_[static_cast<std::size_t>(c)];
    if (c != kind_ || n != nth_) return false;
    failed_ = FailedCall{c, fault_errno(c), name, on_folder};
    errno = fault_errno(c);
    return true;
  }
  bool hit_fd(Call c, int fd) { return hit(c, fd_name(fd), fd_is_folder(fd)); }
  static std::string at(int dir, const char* name) {
    // A folder descriptor open on /tmp/kb with the name a.md gives /tmp/kb/a.md; AT_FDCWD has no
    // descriptor to look up, so the name stays as given.
    return dir == AT_FDCWD ? std::string(name) : fd_name(dir) + "/" + name;
  }

  void wire() {
    const base::FileOps& b = below_;
    // Start from a copy so that a member not replaced below keeps its behaviour. The lambdas refer
    // to the table behind below_, not to the local name b, and so stay valid after wire returns.
    ops_ = b;
    ops_.open = [this, &b](const char* p, int f, unsigned m) { return hit(Call::open, p) ? -1 : b.open(p, f, m); };
    ops_.openat = [this, &b](int d, const char* p, int f, unsigned m) {
      return hit(Call::openat, at(d, p)) ? -1 : b.openat(d, p, f, m);
    };
    ops_.close = [this, &b](int fd) {
      // The descriptor goes whatever close answers, as on Linux.
      const std::string name = fd_name(fd);
      // Name and folder flag are both read before the close, since the number no longer leads to
      // the open file afterwards.
      const bool folder = fd_is_folder(fd);
      int rc = b.close(fd);
      if (hit(Call::close, name, folder)) return -1;
      return rc;
    };
    ops_.dup = [this, &b](int fd) { return hit_fd(Call::dup, fd) ? -1 : b.dup(fd); };
    ops_.read = [this, &b](int fd, void* buf, std::size_t n) {
      return hit_fd(Call::read, fd) ? -1L : b.read(fd, buf, n);
    };
    ops_.pread = [this, &b](int fd, void* buf, std::size_t n, off_t o) {
      return hit_fd(Call::pread, fd) ? -1L : b.pread(fd, buf, n, o);
    };
    ops_.write = [this, &b](int fd, const void* buf, std::size_t n) {
      return hit_fd(Call::write, fd) ? -1L : b.write(fd, buf, n);
    };
    ops_.lseek = [this, &b](int fd, off_t o, int w) { return hit_fd(Call::lseek, fd) ? off_t{-1} : b.lseek(fd, o, w); };
    ops_.fsync = [this, &b](int fd) { return hit_fd(Call::fsync, fd) ? -1 : b.fsync(fd); };
    ops_.fchmod = [this, &b](int fd, unsigned m) { return hit_fd(Call::fchmod, fd) ? -1 : b.fchmod(fd, m); };
    ops_.futimens = [this, &b](int fd, const struct timespec t[2]) {
      return hit_fd(Call::futimens, fd) ? -1 : b.futimens(fd, t);
    };
    ops_.fstat = [this, &b](int fd, struct stat* st) { return hit_fd(Call::fstat, fd) ? -1 : b.fstat(fd, st); };
    ops_.stat = [this, &b](const char* p, struct stat* st) { return hit(Call::stat, p) ? -1 : b.stat(p, st); };
    ops_.lstat = [this, &b](const char* p, struct stat* st) { return hit(Call::lstat, p) ? -1 : b.lstat(p, st); };
    ops_.fstatat = [this, &b](int d, const char* p, struct stat* st, int f) {
      return hit(Call::fstatat, at(d, p)) ? -1 : b.fstatat(d, p, st, f);
    };
    ops_.readlink = [this, &b](const char* p, char* buf, std::size_t n) {
      return hit(Call::readlink, p) ? -1L : b.readlink(p, buf, n);
    };
    ops_.mkdir = [this, &b](const char* p, unsigned m) { return hit(Call::mkdir, p) ? -1 : b.mkdir(p, m); };
    ops_.mkdirat = [this, &b](int d, const char* p, unsigned m) {
      return hit(Call::mkdirat, at(d, p)) ? -1 : b.mkdirat(d, p, m);
    };
    ops_.chmod = [this, &b](const char* p, unsigned m) { return hit(Call::chmod, p) ? -1 : b.chmod(p, m); };
    // The renames and linkat record the source name; the target does not appear in FailedCall.
    ops_.rename = [this, &b](const char* f, const char* t) { return hit(Call::rename, f) ? -1 : b.rename(f, t); };
    ops_.renameat = [this, &b](int df, const char* f, int dt, const char* t) {
      return hit(Call::renameat, at(df, f)) ? -1 : b.renameat(df, f, dt, t);
    };
    ops_.renameat2 = [this, &b](int df, const char* f, int dt, const char* t, unsigned fl) {
      return hit(Call::renameat2, at(df, f)) ? -1 : b.renameat2(df, f, dt, t, fl);
    };
    ops_.linkat = [this, &b](int df, const char* f, int dt, const char* t, int fl) {
      return hit(Call::linkat, at(df, f)) ? -1 : b.linkat(df, f, dt, t, fl);
    };
    ops_.unlink = [this, &b](const char* p) { return hit(Call::unlink, p) ? -1 : b.unlink(p); };
    ops_.unlinkat = [this, &b](int d, const char* p, int f) {
      return hit(Call::unlinkat, at(d, p)) ? -1 : b.unlinkat(d, p, f);
    };
    ops_.rmdir = [this, &b](const char* p) { return hit(Call::rmdir, p) ? -1 : b.rmdir(p); };
    ops_.list_dir = [this, &b](int fd, std::vector<base::DirEntry>& out) {
      // list_dir takes a folder descriptor, so the flag is set without asking fstat.
      return hit(Call::list_dir, fd_name(fd), true) ? -1 : b.list_dir(fd, out);
    };
    // The writer's pause between rename attempts is no part of what is tested.
    ops_.sleep = [](std::chrono::milliseconds) {};
  }

  const base::FileOps& below_;
  const Call kind_;
  const int nth_;
  base::FileOps ops_;
  mutable std::mutex mu_;
  std::array<int, kCallKinds> counts_{};
  std::optional<FailedCall> failed_;
};

#undef VELMOR_CALLS

}  // namespace velmor::testing
