#pragma once
// Permission tests need a user whom permission bits stop. Under root (as in
// containers) the whole process takes the "nobody" user's effective id for
// the scope, on every thread; each test runs in a process of its own.
// Folders the code must reach while unprivileged need mode 0755.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>

namespace velmor::testing {

class Unprivileged {
 public:
  Unprivileged() {
    if (::geteuid() == 0) {
      if (::seteuid(kNobody) != 0) throw std::runtime_error("seteuid failed");
      dropped_ = true;
    }
  }
  ~Unprivileged() {
    if (dropped_) (void)::seteuid(0);
  }
  Unprivileged(const Unprivileged&) = delete;
  Unprivileged& operator=(const Unprivileged&) = delete;

 private:
  static constexpr uid_t kNobody = 65534;
  bool dropped_ = false;
};

// Lets everyone through a folder made private by mkdtemp.
inline void open_to_all(const std::filesystem::path& dir) {
  std::filesystem::permissions(dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                        std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                        std::filesystem::perms::others_exec);
}

}  // namespace velmor::testing
