#pragma once
#include <string>

#include "crypto/primitives.hpp"
#include "shell/command_table.hpp"

namespace velmor::crypto {

// A new random password for the backup screens: 24 random bytes in URL-safe
// base64 without padding, 32 characters.
std::string new_passphrase(const RandomSource& random = system_random());

// backup_passphrase, backup_encrypt, backup_decrypt.
void register_commands(CommandTable& table);

}  // namespace velmor::crypto
