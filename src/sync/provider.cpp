#include "sync/provider.hpp"

#include "base/error.hpp"
#include "base/paths.hpp"
#include "sync/hash.hpp"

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

std::optional<std::string> SyncProvider::hash_now(const std::string& rel) {
  std::optional<Bytes> bytes = read_opt(rel);
  if (!bytes) return std::nullopt;
  return content_hash(*bytes);
}

}  // namespace velmor::sync
