#pragma once
// The automatic-backup password, kept as one item of the desktop's keyring
// and nowhere else: the page reads it to seal each daily backup and writes it
// whenever the user changes it.
#include <optional>
#include <string>

#include "platform/credential_store.hpp"

namespace velmor::backup {

// The attributes of the one item; its schema is the program's own.
platform::CredentialAttributes autobackup_password_item();

// The stored password; none when no item is there. Throws the store's own
// message when no keyring answers or the unlock is refused.
std::optional<std::string> autobackup_password_get(platform::CredentialStore& store);

// Stores the password, replacing the item; "" removes it. Throws as above.
void autobackup_password_set(platform::CredentialStore& store, const std::string& password);

}  // namespace velmor::backup
