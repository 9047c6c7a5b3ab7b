#include "sync/new_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.hpp"
#include "base/atomic_write.hpp"

namespace velmor::sync {

bool write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                    std::optional<unsigned> mode) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw IoError(errno);
  }
  int err = 0;
  if (mode && ::fchmod(fd, *mode & 07777) != 0) err = errno;
  ::close(fd);
  if (err == 0 && !bytes.empty()) {
    try {
      // The claim is ours and empty; the writer replaces it whole, keeping
      // the permission bits just set.
      base::atomic_write(path, bytes);
    } catch (const IoError& e) {
      err = e.code();
    }
  }
  if (err != 0) {
    ::unlink(path.c_str());
    throw IoError(err);
  }
  return true;
}

bool write_new_file(const std::filesystem::path& path, std::string_view text,
                    std::optional<unsigned> mode) {
  return write_new_file(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode);
}

}  // namespace velmor::sync
