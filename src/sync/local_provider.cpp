#include "sync/local_provider.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.hpp"
#include "base/paths.hpp"
#include "sync/hash.hpp"
#include "base/parallel.hpp"

namespace velmor::sync {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 64 * 1024;

bool skipped_name(std::string_view name) {
  return name.starts_with('.') || (name.size() >= 5 && name.ends_with(".part"));
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// What one listed file turned out to be.
struct Digest {
  enum class State { Listed, Vanished, Failed } state = State::Vanished;
  FileEntry entry;
  int err = 0;
};

Digest digest_file(const base::FileOps& ops, const fs::path& abs, std::string rel) {
  Digest d;
  Fd f;
  // O_NOFOLLOW: a file swapped for a link since the walk is not followed out.
  f.fd = ops.open(abs.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (f.fd < 0) {
    d.err = errno;
    d.state = d.err == ENOENT ? Digest::State::Vanished : Digest::State::Failed;
    return d;
  }
  Md5 md;
  std::uint64_t size = 0;
  std::vector<char> buf(kChunk);
  for (;;) {
    long n = ops.read(f.fd, buf.data(), buf.size());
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
  struct stat st;
  std::uint64_t mtime = ::fstat(f.fd, &st) == 0 ? mtime_ms(st.st_mtim) : 0;
  d.state = Digest::State::Listed;
  d.entry = FileEntry{std::move(rel), md.finish(), mtime, size};
  return d;
}

}  // namespace

std::uint64_t mtime_ms(const struct timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<std::uint64_t>(t.tv_sec) * 1000 + static_cast<std::uint64_t>(t.tv_nsec) / 1000000;
}

void create_folders(const fs::path& dir, const base::FileOps& ops) {
  auto is_dir = [&] {
    struct stat st;
    return ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  };
  if (dir.empty() || is_dir()) return;
  if (ops.mkdir(dir.c_str(), 0777) == 0) return;
  int err = errno;
  if (err != ENOENT) {
    // Another writer may have made it meanwhile.
    if (is_dir()) return;
    throw IoError(err);
  }
  fs::path parent = dir.parent_path();
  if (parent == dir) throw IoError(err);
  create_folders(parent, ops);
  if (ops.mkdir(dir.c_str(), 0777) == 0 || is_dir()) return;
  throw IoError(errno);
}

LocalFolderProvider::LocalFolderProvider(fs::path root, base::FileOps ops)
    : root_(std::move(root)), ops_(std::move(ops)) {}

LocalFolderProvider& LocalFolderProvider::with_remover(Remover remover) {
  remover_ = std::move(remover);
  return *this;
}

fs::path LocalFolderProvider::resolve(const std::string& rel) const {
  if (!paths::is_clean_relative(rel)) {
    throw CommandError("Refused a path outside the synced folder: " + paths::to_utf8_lossy(rel));
  }
  auto path = paths::contained(root_, rel);
  if (!path) {
    throw CommandError("Refused a path that leads through a symbolic link: " + paths::to_utf8_lossy(rel));
  }
  return *path;
}

void LocalFolderProvider::walk(const fs::path& dir, const std::string& prefix, std::vector<Found>& out) const {
  std::vector<base::DirEntry> entries;
  if (ops_.list_dir(dir.c_str(), entries) != 0) throw IoError(errno);
  for (auto& e : entries) {
    if (skipped_name(e.name)) continue;
    fs::path abs = dir / e.name;
    unsigned char type = e.type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::lstat(abs.c_str(), &st) != 0) continue;
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    std::string rel = prefix + e.name;
    if (type == DT_DIR) {
      walk(abs, rel + "/", out);
    } else if (type == DT_REG) {
      out.push_back(Found{std::move(rel), std::move(abs)});
    }
    // Links, sockets, devices: neither listed nor followed.
  }
}

std::vector<FileEntry> LocalFolderProvider::list() {
  create_folders(root_, ops_);
  std::vector<Found> found;
  walk(root_, "", found);

  std::vector<Digest> digests(found.size());
  base::parallel_for(found.size(), [&](std::size_t i) {
    digests[i] = digest_file(ops_, found[i].abs, std::move(found[i].rel));
  });

  std::vector<FileEntry> out;
  out.reserve(digests.size());
  for (auto& d : digests) {
    if (d.state == Digest::State::Failed) throw IoError(d.err);
    if (d.state == Digest::State::Listed) out.push_back(std::move(d.entry));
  }
  return out;
}

std::optional<Bytes> LocalFolderProvider::read_file(const fs::path& path) const {
  Fd f;
  f.fd = ops_.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0);
  if (f.fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    throw IoError(errno);
  }
  Bytes bytes;
  struct stat st;
  if (::fstat(f.fd, &st) == 0 && S_ISREG(st.st_mode)) bytes.reserve(static_cast<std::size_t>(st.st_size));
  std::vector<std::uint8_t> buf(kChunk);
  for (;;) {
    long n = ops_.read(f.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(errno);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf.begin(), buf.begin() + n);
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
  fs::path path = resolve(rel);
  create_folders(path.parent_path(), ops_);
  base::atomic_write(path, bytes, ops_);
}

void LocalFolderProvider::remove(const std::string& rel) {
  fs::path path = resolve(rel);
  if (remover_) {
    remover_(path);
    return;
  }
  if (ops_.unlink(path.c_str()) != 0 && errno != ENOENT) throw IoError(errno);
}

std::optional<std::uint64_t> LocalFolderProvider::mtime(const std::string& rel) {
  try {
    fs::path path = resolve(rel);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return mtime_ms(st.st_mtim);
  } catch (const CommandError&) {
    return std::nullopt;
  }
}

}  // namespace velmor::sync
