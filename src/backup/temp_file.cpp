#include "backup/temp_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <utility>

#include "base/error.hpp"

namespace velmor::backup {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

TempFile::TempFile(std::string_view tag) : TempFile(tag, system_temp_dir()) {}

TempFile::TempFile(std::string_view tag, const fs::path& parent) {
  std::string tmpl = (parent / "velmor-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw IoError(errno);  // mode 0700
  dir_ = tmpl;
  path_ = dir_ / file_name(tag);
  int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    int err = errno;
    remove();
    throw IoError(err);
  }
  ::close(fd);
}

TempFile::~TempFile() { remove(); }

TempFile::TempFile(TempFile&& other) noexcept
    : dir_(std::exchange(other.dir_, {})), path_(std::exchange(other.path_, {})) {}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    remove();
    dir_ = std::exchange(other.dir_, {});
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

void TempFile::remove() noexcept {
  if (dir_.empty()) return;
  // The folder is ours alone, so whatever a writer left in it (a library's
  // own temporary sibling, say) goes with it.
  std::error_code ec;
  fs::remove_all(dir_, ec);
  dir_.clear();
  path_.clear();
}

}  // namespace velmor::backup
