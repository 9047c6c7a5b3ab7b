#include "backup/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "base/error.hpp"
#include "base/atomic_write.hpp"

namespace velmor::backup {

namespace fs = std::filesystem;

namespace {

// A descriptor closed on every path out.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      if (fd_ >= 0) ::close(fd_);
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The folder `name` inside `parent`, made when missing, opened without
// following a link.
Fd open_subfolder(int parent, const std::string& name) {
  if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) throw IoError(errno);
  int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) throw IoError(errno);
  return Fd(fd);
}

// Opens the folders of parts[0, count), making them on the way; answers the
// last one. ".." goes back to the folder before, never to the file system's
// own parent, so it cannot lead anywhere a link points.
Fd open_folders(int root, const std::vector<std::string>& parts, std::size_t count) {
  std::vector<Fd> stack;
  auto top = [&] { return stack.empty() ? root : stack.back().get(); };
  for (std::size_t i = 0; i < count; ++i) {
    if (parts[i] == "..") {
      stack.pop_back();  // place_entry never lets it climb above the root
    } else {
      stack.push_back(open_subfolder(top(), parts[i]));
    }
  }
  if (stack.empty()) {
    int fd = ::dup(root);
    if (fd < 0) throw IoError(errno);
    return Fd(fd);
  }
  return std::move(stack.back());
}

void write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      throw IoError(errno);
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Streams the open entry into a hidden sibling of `name` in `dir`, then
// renames it onto `name`. Nothing of a failed entry stays behind.
void write_entry_file(ZipReader& zip, int dir, const std::string& name, std::optional<std::uint64_t> mtime_ms,
                      std::vector<std::uint8_t>& buf) {
  const std::string tmp = base::temp_name_for(name);
  int raw = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (raw < 0) throw IoError(errno);
  Fd fd(raw);
  try {
    while (std::size_t n = zip.read(buf)) write_all(fd.get(), buf.data(), n);
    if (mtime_ms) {
      timespec times[2];
      times[0].tv_sec = 0;
      times[0].tv_nsec = UTIME_OMIT;
      times[1].tv_sec = static_cast<time_t>(*mtime_ms / 1000);
      times[1].tv_nsec = static_cast<long>(*mtime_ms % 1000) * 1000000;
      (void)::futimens(fd.get(), times);  // a time that cannot be set is no reason to fail
    }
    // A file that was there is replaced: its new content must be on the disk
    // before its name points at it.
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && ::fsync(fd.get()) != 0) throw IoError(errno);
    if (::close(fd.release()) != 0) throw IoError(errno);
    if (::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) throw IoError(errno);
  } catch (...) {
    ::unlinkat(dir, tmp.c_str(), 0);
    throw;
  }
}

}  // namespace

std::optional<EntryPlace> place_entry(std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos || rel.find('\\') != std::string_view::npos) return std::nullopt;
  if (rel.starts_with('/')) return std::nullopt;
  EntryPlace place;
  place.folder = rel.ends_with('/');
  std::size_t depth = 0;
  std::size_t start = 0;
  while (start <= rel.size()) {
    std::size_t slash = rel.find('/', start);
    if (slash == std::string_view::npos) slash = rel.size();
    std::string_view part = rel.substr(start, slash - start);
    start = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (depth == 0) return std::nullopt;
      --depth;
    } else {
      ++depth;
    }
    place.parts.emplace_back(part);
  }
  if (place.parts.empty()) return std::nullopt;
  if (!place.folder && place.parts.back() == "..") return std::nullopt;
  return place;
}

std::uint64_t extract_entries(ZipReader& zip, const fs::path& target,
                              const std::function<std::optional<Extraction>(const ZipEntry&)>& decide) {
  int raw = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (raw < 0) throw IoError(errno);
  Fd root(raw);
  std::vector<std::uint8_t> buf(65536);
  std::uint64_t count = 0;
  ZipEntry entry;
  while (zip.next(entry)) {
    zip.open_entry();
    std::optional<Extraction> x = decide(entry);
    if (!x) continue;
    const auto& parts = x->place.parts;
    if (x->place.folder) {
      open_folders(root.get(), parts, parts.size());
      continue;
    }
    Fd dir = open_folders(root.get(), parts, parts.size() - 1);
    write_entry_file(zip, dir.get(), parts.back(), x->mtime_ms, buf);
    ++count;
  }
  return count;
}

}  // namespace velmor::backup
