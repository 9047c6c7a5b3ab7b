/*
 * Keeps secrets in a map guarded by one mutex, beside two optional texts that make calls fail on
 * demand. Storing, reading and clearing first run check under the lock, so a simulated failure
 * leaves the map untouched. The setters and items skip check, so the contents can still be
 * inspected while failures are switched on.
 */
#include "platform/credential_store.hpp"

namespace velmor::platform {

// The caller must already hold mu_, which is not recursive. A missing store wins when both texts
// are set.
void MemoryCredentialStore::check() const {
  if (missing_) throw CredentialStoreMissing(*missing_);
  if (failing_) throw CommandError(*failing_);
}

void MemoryCredentialStore::store(const CredentialAttributes& attributes, const std::string& label,
                                  const std::string& secret) {
  std::lock_guard lock(mu_);
  check();
  items_[attributes] = Item{label, secret};
}

std::optional<std::string> MemoryCredentialStore::read(const CredentialAttributes& attributes) {
  std::lock_guard lock(mu_);
  check();
  auto it = items_.find(attributes);
  if (it == items_.end()) return std::nullopt;
  return it->second.secret;
}

void MemoryCredentialStore::clear(const CredentialAttributes& attributes) {
  std::lock_guard lock(mu_);
  check();
  items_.erase(attributes);
}

void MemoryCredentialStore::set_missing(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  missing_ = std::move(text);
}

void MemoryCredentialStore::set_failing(std::optional<std::string> text) {
  std::lock_guard lock(mu_);
  failing_ = std::move(text);
}

std::map<CredentialAttributes, MemoryCredentialStore::Item> MemoryCredentialStore::items() const {
  std::lock_guard lock(mu_);
  return items_;
}

}  // namespace velmor::platform
