/*
 * Creates a file only where the name is still free: an exclusive create claims the name, the
 * atomic writer fills it, and an I/O error after the claim removes it again.
 */
#include "sync/new_file.hpp"

#include <fcntl.h>

#include <cerrno>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/files.hpp"

namespace velmor::sync {

bool write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                    std::optional<unsigned> mode, const base::FileOps& ops) {
  // With O_EXCL even a dangling symbolic link counts as taken.
  base::UniqueFd fd(ops.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666), ops);
  if (!fd.valid()) {
    if (errno == EEXIST) return false;
    throw IoError(errno);
  }
  int err = 0;
  // Unlike the mode passed to open, this is not cut by the umask; file-type bits are dropped, so
  // 0100644 sets 0644.
  if (mode && ops.fchmod(fd.get(), *mode & 07777) != 0) err = errno;
  fd.reset();
  // For empty content the claimed file is already the result.
  if (err == 0 && !bytes.empty()) {
    try {
      // The claim is ours and empty; the writer replaces it whole, keeping
      // the permission bits just set.
      base::atomic_write(path, bytes, ops);
    } catch (const IoError& e) {
      err = e.code();
    }
  }
  if (err != 0) {
    ops.unlink(path.c_str());
    throw IoError(err);
  }
  return true;
}

bool write_new_file(const std::filesystem::path& path, std::string_view text, std::optional<unsigned> mode,
                    const base::FileOps& ops) {
  return write_new_file(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode, ops);
}

}  // namespace velmor::sync
