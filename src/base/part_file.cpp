#include "base/part_file.hpp"

#include <fcntl.h>

#include <cerrno>

namespace velmor::base {

namespace {

constexpr int kPartFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

int create_part_file(const std::filesystem::path& path, unsigned mode, const FileOps& ops) {
  return create_part_file(AT_FDCWD, path.c_str(), mode, ops);
}

int create_part_file(int dir, const char* name, unsigned mode, const FileOps& ops) {
  // unlink never follows a link; it fails for a folder, whose name then
  // cannot become a part file either.
  if (ops.unlinkat(dir, name, 0) != 0 && errno != ENOENT) return -1;
  return ops.openat(dir, name, kPartFlags, mode);
}

}  // namespace velmor::base
