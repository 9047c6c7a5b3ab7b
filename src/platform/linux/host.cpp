/*
 * Reads the node name into a zeroed buffer, keeping the last byte as terminator.
 */
#include "platform/host.hpp"

#include <limits.h>
#include <unistd.h>

#include "base/paths.hpp"

namespace velmor::platform {

std::string host_name() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return paths::to_utf8_lossy(buf);
}

}  // namespace velmor::platform
