#pragma once
// File calls as they behave when the destination lies on another file system:
// no rename or hard link reaches it, so callers must copy.
#include <cerrno>

#include "base/file_ops.hpp"

namespace velmor::testing {

inline base::FileOps across_file_systems() {
  base::FileOps ops = base::FileOps::real();
  ops.rename = [](const char*, const char*) {
    errno = EXDEV;
    return -1;
  };
  ops.renameat2 = [](int, const char*, int, const char*, unsigned) {
    errno = EXDEV;
    return -1;
  };
  ops.linkat = [](int, const char*, int, const char*, int) {
    errno = EXDEV;
    return -1;
  };
  return ops;
}

}  // namespace velmor::testing
