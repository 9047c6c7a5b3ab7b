#include "sync/provider.hpp"

#include "base/error.hpp"
#include "base/paths.hpp"

namespace velmor::sync {

std::vector<LockFile> SyncProvider::lock_list() {
  Bytes bytes;
  try {
    bytes = read(std::string(kLockFileName));
  } catch (const CommandError&) {
    return {};
  }
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return {LockFile{std::string(kLockFileName), paths::to_utf8_lossy(text), 0}};
}

void SyncProvider::lock_write(std::span<const std::uint8_t> record) {
  write(std::string(kLockFileName), record);
}

void SyncProvider::lock_remove(const std::string&) { remove(std::string(kLockFileName)); }

}  // namespace velmor::sync
