#include "base/error.hpp"

#include <cstring>

namespace velmor {

std::string os_error_message(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, which may or may not live in buf.
  const char* text = strerror_r(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::string os_error_message(const std::error_code& ec) {
  if (ec.category() == std::generic_category() || ec.category() == std::system_category()) {
    return os_error_message(ec.value());
  }
  return ec.message();
}

IoError::IoError(int code) : CommandError(os_error_message(code)), code_(code) {}

void throw_os_error(int err) { throw IoError(err); }

}  // namespace velmor
