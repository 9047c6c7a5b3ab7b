#include "backup/password.hpp"

namespace velmor::backup {

namespace {

// What the desktop's keyring manager shows beside the item.
constexpr const char* kLabel = "Velmor automatic-backup password";

}  // namespace

platform::CredentialAttributes autobackup_password_item() { return {{"kind", "velmor.autobackup.passphrase"}}; }

std::optional<std::string> autobackup_password_get(platform::CredentialStore& store) {
  return store.read(autobackup_password_item());
}

void autobackup_password_set(platform::CredentialStore& store, const std::string& password) {
  // An empty password means "none": an item holding "" would read back as a
  // password that seals nothing.
  if (password.empty()) {
    store.clear(autobackup_password_item());
  } else {
    store.store(autobackup_password_item(), kLabel, password);
  }
}

}  // namespace velmor::backup
