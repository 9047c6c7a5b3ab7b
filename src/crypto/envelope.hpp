#pragma once
// The encrypted settings envelope: a settings text sealed under a password
// into a small JSON document of nine keys, the older single-file form of a
// password-protected settings backup.
#include <cstdint>
#include <string>
#include <string_view>

#include "crypto/primitives.hpp"
#include "shell/args.hpp"

namespace velmor::crypto {

struct EncryptedBackup {
  std::string app;
  std::string kind;
  std::uint32_t version = 0;
  std::string kdf;
  std::uint32_t iterations = 0;
  std::string salt;  // standard base64
  std::string iv;    // standard base64, 12 bytes
  std::string cipher;
  std::string data;  // standard base64 of ciphertext then tag
};

// The nine keys in order, as a JSON object.
Json to_json(const EncryptedBackup& envelope);

// Seals text under password (600000 rounds, fresh salt and iv from random)
// and answers the envelope pretty-printed with two-space indents. Throws
// CommandError with the random source's message or kCouldNotEncrypt.
std::string encrypt_backup(std::string_view plaintext, std::string_view password,
                           const RandomSource& random = system_random());

// Opens an envelope. Throws CommandError: "Backup file is damaged (salt)."
// and its (iv), (data), (iv length) and (iterations) kin, kWrongPassword, or
// "Backup contents are not valid UTF-8.".
std::string decrypt_backup(const EncryptedBackup& envelope, std::string_view password);

}  // namespace velmor::crypto

namespace velmor {

// An envelope as a command argument: an object with the nine keys (unknown
// keys ignored) or an array of the nine values in order. The first missing
// or mistyped key, in the order above, names the failure.
template <>
struct ArgDecoder<crypto::EncryptedBackup> {
  static crypto::EncryptedBackup decode(const Json& v);
};

}  // namespace velmor
