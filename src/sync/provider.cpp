#include "sync/provider.hpp"

#include "base/error.hpp"
#include "base/paths.hpp"
#include "sync/hash.hpp"

namespace velmor::sync {

std::vector<LockFile> SyncProvider::lock_list() {
  // Only a record that is not there is none: this store keeps one record,
  // and an attempt that took a failed read for none would write its own
  // over another device's fresh one and go ahead beside it.
  const std::optional<Bytes> bytes = read_opt(std::string(kLockFileName));
  if (!bytes) return {};
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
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
