#include "backup/temp_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include "base/error.hpp"
#include "base/files.hpp"
#include "crypto/primitives.hpp"

namespace velmor::backup {

namespace fs = std::filesystem;

namespace {

constexpr int kFolderAttempts = 100;

fs::path system_temp_dir() {
  std::error_code ec;
  fs::path dir = fs::temp_directory_path(ec);
  if (ec) throw IoError(ec.value());
  return dir;
}

std::string file_name(std::string_view tag) {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) ns = 0;
  return "velmor-" + std::string(tag) + "-" + std::to_string(::getpid()) + "-" + std::to_string(ns) +
         ".tmp";
}

// Twelve random letters and digits, as mkdtemp would pick them.
std::string random_suffix() {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string out;
  for (std::uint8_t b : crypto::random_bytes(12)) out += kChars[b % (sizeof kChars - 1)];
  return out;
}

// A new folder only this user can enter, under a name nobody can guess
// before it exists; a name taken meanwhile is passed over.
fs::path make_private_folder(const fs::path& parent, const base::FileOps& ops) {
  for (int attempt = 0;; ++attempt) {
    fs::path dir = parent / ("velmor-" + random_suffix());
    if (ops.mkdir(dir.c_str(), 0700) == 0) return dir;
    if (errno != EEXIST || attempt == kFolderAttempts) throw IoError(errno);
  }
}

}  // namespace

TempFile::TempFile(std::string_view tag, const base::FileOps& ops) : TempFile(tag, system_temp_dir(), ops) {}

TempFile::TempFile(std::string_view tag, const fs::path& parent, const base::FileOps& ops) : ops_(&ops) {
  dir_ = make_private_folder(parent, ops);
  path_ = dir_ / file_name(tag);
  int fd = ops.open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    remove();
    throw IoError(err);
  }
  ops.close(fd);
}

TempFile::~TempFile() { remove(); }

TempFile::TempFile(TempFile&& other) noexcept
    : ops_(other.ops_), dir_(std::exchange(other.dir_, {})), path_(std::exchange(other.path_, {})) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    remove();
    ops_ = other.ops_;
    dir_ = std::exchange(other.dir_, {});
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TempFile::remove() noexcept {
  if (dir_.empty()) return;
  // The file first, by its own name: the plain archive must go even when
  // its folder cannot be listed. The folder is ours alone, so whatever a
  // writer left in it (a library's own temporary sibling, say) goes with it;
  // nothing is made inside it but files.
  ops_->unlink(path_.c_str());
  try {
    base::UniqueFd dir(ops_->open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0), *ops_);
    if (dir.valid()) {
      for (const base::DirEntry& e : base::list_folder(dir.get(), *ops_)) ops_->unlinkat(dir.get(), e.name.c_str(), 0);
    }
  } catch (...) {
    // A folder that cannot be listed stays; its removal below fails with it.
  }
  ops_->rmdir(dir_.c_str());
  dir_.clear();
  path_.clear();
}

}  // namespace velmor::backup
