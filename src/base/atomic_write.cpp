#include "base/atomic_write.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "base/error.hpp"
#include "base/paths.hpp"
#include "base/token.hpp"

namespace velmor::base {

namespace fs = std::filesystem;

const FileOps& FileOps::real() {
  static const FileOps ops{
      [](const char* p, int flags, unsigned mode) { return ::open(p, flags, mode); },
      [](int fd, const void* buf, std::size_t n) { return static_cast<long>(::write(fd, buf, n)); },
      [](int fd) { return ::fsync(fd); },
      [](int fd, unsigned mode) { return ::fchmod(fd, mode); },
      [](const char* a, const char* b) { return ::rename(a, b); },
      [](const char* p) { return ::unlink(p); },
      [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      [](int fd, void* buf, std::size_t n) { return static_cast<long>(::read(fd, buf, n)); },
      [](const char* p, unsigned mode) { return ::mkdir(p, mode); },
      [](const char* p, std::vector<DirEntry>& out) {
        DIR* dir = ::opendir(p);
        if (dir == nullptr) return -1;
        while (const dirent* e = ::readdir(dir)) {
          std::string_view name = e->d_name;
          if (name == "." || name == "..") continue;
          out.push_back(DirEntry{std::string(name), e->d_type});
        }
        ::closedir(dir);
        return 0;
      },
  };
  return ops;
}

namespace {

constexpr int kRenameAttempts = 3;
constexpr std::chrono::milliseconds kRenameWait{15};
constexpr int kMaxLinkHops = 40;

// Writes every byte, retrying short writes and interruptions.
int write_all(const FileOps& ops, int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    long n = ops.write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The folder's own entry must reach the disk too, or a crash can forget the rename.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);  // best effort: some file systems refuse it for folders
  ::close(fd);
}

// A file shared by several hard links is rewritten in place, so every name
// keeps showing one content. The data is flushed before returning.
void write_in_place(const fs::path& path, std::span<const std::uint8_t> bytes, const FileOps& ops) {
  int fd = ops.open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw IoError(errno);
  int err = write_all(ops, fd, bytes);
  if (err == 0 && ops.fsync(fd) != 0) err = errno;
  ::close(fd);
  if (err != 0) throw IoError(err);
}

// Where a symbolic link finally points, so the link itself is kept.
fs::path follow_links(fs::path path) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    fs::path target = fs::read_symlink(path, ec);
    if (ec) throw IoError(ec.value());
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  throw IoError(ELOOP);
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

void atomic_write(const fs::path& requested, std::span<const std::uint8_t> bytes, const FileOps& ops) {
  const fs::path path = follow_links(requested);
  if (!path.has_filename()) throw IoError(EISDIR);

  struct stat existing;
  const bool exists = ::stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) throw IoError(EISDIR);
  if (exists && S_ISREG(existing.st_mode) && existing.st_nlink > 1) {
    write_in_place(path, bytes, ops);
    return;
  }

  const fs::path dir = path.parent_path();
  const fs::path tmp = dir / temp_name_for(path);

  int fd = ops.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) throw IoError(errno);
  int err = write_all(ops, fd, bytes);
  if (err == 0 && exists) ops.fchmod(fd, existing.st_mode & 07777);  // keep the target's permissions
  if (err == 0 && ops.fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    ops.unlink(tmp.c_str());
    throw IoError(err);
  }

  for (int attempt = 1;; ++attempt) {
    if (ops.rename(tmp.c_str(), path.c_str()) == 0) break;
    err = errno;
    if (attempt == kRenameAttempts) {
      ops.unlink(tmp.c_str());
      throw IoError(err);
    }
    ops.sleep(kRenameWait);
  }
  sync_folder(dir);
}

void atomic_write(const fs::path& path, std::string_view text, const FileOps& ops) {
  atomic_write(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), ops);
}

}  // namespace velmor::base
