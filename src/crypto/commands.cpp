/*
 * Registers the backup commands as thin lambdas over new_passphrase, encrypt_backup and
 * decrypt_backup, which do the work and throw the errors.
 */
#include "crypto/commands.hpp"

#include "base/base64.hpp"
#include "crypto/envelope.hpp"

namespace velmor::crypto {

std::string new_passphrase(const RandomSource& random) { return base::base64url_encode(random_bytes(24, random)); }

// Encrypting and decrypting both run the slow key derivation and are registered as Pool; the
// passphrase only draws 24 bytes and is Main. The argument names stand in the order of each
// lambda's parameters, so the two must be changed together.
void register_commands(CommandTable& t) {
  t.add("backup_passphrase", Kind::Main, [] { return new_passphrase(); });
  t.add(
      "backup_encrypt", Kind::Pool,
      [](std::string plaintext, std::string password) { return encrypt_backup(plaintext, password); },
      {"plaintext", "password"});
  t.add(
      "backup_decrypt", Kind::Pool,
      [](EncryptedBackup envelope, std::string password) { return decrypt_backup(envelope, password); },
      {"envelope", "password"});
}

}  // namespace velmor::crypto
