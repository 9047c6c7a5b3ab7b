#pragma once
// Failures that reach the user. A command body throws CommandError with the
// sentence the page shows; nothing is prefixed or wrapped on the way out.
#include <stdexcept>
#include <string>
#include <system_error>

namespace velmor {

class CommandError : public std::runtime_error {
 public:
  explicit CommandError(const std::string& message) : std::runtime_error(message) {}
};

// A failed system call; what() is os_error_message(code).
class IoError : public CommandError {
 public:
  explicit IoError(int code);
  int code() const { return code_; }

 private:
  int code_;
};

// "No such file or directory (os error 2)": the system's description followed by
// the error number, the form every failed system call takes in a message.
std::string os_error_message(int err);

// An IoError for err.
[[noreturn]] void throw_os_error(int err);

// The same for an error code from std::filesystem and friends.
std::string os_error_message(const std::error_code& ec);

}  // namespace velmor
