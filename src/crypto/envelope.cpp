/*
 * Seals a settings text under a password into a JSON envelope and opens it again. Writing draws a
 * salt and an iv, derives the key from password and salt, encrypts, and stores the binary parts as
 * base64. Reading starts with ArgDecoder, which checks only the shape and types of the nine
 * fields; decrypt_backup then checks the contents, derives the same key from the stored salt and
 * round count, and releases the text once its tag and its UTF-8 have been verified.
 */
#include "crypto/envelope.hpp"

#include <array>
#include <limits>

#include "base/base64.hpp"
#include "base/error.hpp"
#include "base/paths.hpp"

namespace velmor::crypto {

namespace {

constexpr std::size_t kSaltSize = 16;

// Turns a decoding failure into the caller's message, so the user learns which field is damaged.
// Exceptions other than Base64Error pass through unchanged.
Bytes decode_or(std::string_view text, const char* message) {
  try {
    return base::base64_decode(text);
  } catch (const base::Base64Error&) {
    throw CommandError(message);
  }
}

}  // namespace

Json to_json(const EncryptedBackup& e) {
  return Json{{"app", e.app},       {"kind", e.kind},           {"version", e.version},
              {"kdf", e.kdf},       {"iterations", e.iterations}, {"salt", e.salt},
              {"iv", e.iv},         {"cipher", e.cipher},         {"data", e.data}};
}

std::string encrypt_backup(std::string_view plaintext, std::string_view password,
                           const RandomSource& random) {
  // The salt is drawn before the iv. A pinned random source yields the same envelope only while
  // this order and both sizes stay as they are.
  Bytes salt = random_bytes(kSaltSize, random);
  Bytes iv = random_bytes(kNonceSize, random);
  Aes256Gcm gcm(derive_key(password, salt, kWriteIterations));
  std::span<const std::uint8_t> plain(reinterpret_cast<const std::uint8_t*>(plaintext.data()),
                                      plaintext.size());
  // Room for ciphertext of the same length as the text, then the tag: 100 bytes of text make 116,
  // and an empty text still makes 16.
  Bytes sealed(plain.size() + kTagSize);
  // The associated data is empty here and in decrypt_backup. The two must agree, because the tag
  // covers it and a difference would make every open fail.
  if (!gcm.seal(std::span<const std::uint8_t, kNonceSize>(iv.data(), kNonceSize), {}, plain, sealed)) {
    throw CommandError(kCouldNotEncrypt);
  }
  EncryptedBackup e{"velmor",
                    "velmor-config-backup-encrypted",
                    1,
                    "PBKDF2-SHA256",
                    kWriteIterations,
                    base::base64_encode(salt),
                    base::base64_encode(iv),
                    "AES-GCM",
                    base::base64_encode(sealed)};
  return to_json(e).dump(2);
}

std::string decrypt_backup(const EncryptedBackup& e, std::string_view password) {
  // All three fields are decoded before the key is derived, so damaged base64 is reported without
  // paying for the rounds.
  Bytes salt = decode_or(e.salt, "Backup file is damaged (salt).");
  Bytes iv = decode_or(e.iv, "Backup file is damaged (iv).");
  Bytes data = decode_or(e.data, "Backup file is damaged (data).");
  // The span passed to open has a fixed extent of 12 and takes the length on trust, so another
  // size has to be refused before it is built.
  if (iv.size() != kNonceSize) throw CommandError("Backup file is damaged (iv length).");
  // 0 stands for the writer's count; a count above the bound would hold the
  // worker for hours and is treated as damage.
  std::uint32_t iterations = e.iterations == 0 ? kWriteIterations : e.iterations;
  // Checked before derive_key, where the rounds would be spent: 10000000 is still accepted,
  // 10000001 is not.
  if (iterations > kMaxIterations) throw CommandError("Backup file is damaged (iterations).");

  Aes256Gcm gcm(derive_key(password, salt, iterations));
  // Keeps the subtraction below from wrapping around. Exactly 16 bytes are a bare tag and open to
  // an empty text.
  if (data.size() < kTagSize) throw CommandError(kWrongPassword);
  std::string text(data.size() - kTagSize, '\0');
  std::span<std::uint8_t> out(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
  // GCM cannot tell a wrong key from changed data, so both end in the same message. Whatever open
  // wrote into text is dropped by the throw.
  if (!gcm.open(std::span<const std::uint8_t, kNonceSize>(iv.data(), kNonceSize), {}, data, out)) {
    throw CommandError(kWrongPassword);
  }
  // Valid UTF-8 is exactly the text the lossy reading leaves unchanged.
  if (paths::to_utf8_lossy(text) != text) throw CommandError("Backup contents are not valid UTF-8.");
  return text;
}

}  // namespace velmor::crypto

namespace velmor {

namespace {

using crypto::EncryptedBackup;

// The position matters twice: decode uses it as the index into the array form, and pairs it with a
// struct member. Adding or moving a key means changing decode too, along with the count in its
// length message.
constexpr std::array<std::string_view, 9> kKeys = {"app",  "kind", "version", "kdf", "iterations",
                                                   "salt", "iv",   "cipher",  "data"};

// Marked noreturn because as_u32 relies on it: the code after a call goes on as if n had been set.
[[noreturn]] void field_error(std::string_view key, const std::string& why) {
  throw TypeMismatch("field `" + std::string(key) + "`: " + why);
}

std::string as_string(std::string_view key, const Json& v) {
  if (!v.is_string()) field_error(key, "expected a string, found " + describe_json(v));
  return v.get<std::string>();
}

// Accepts a non-negative integer whether the JSON value holds it as signed or unsigned, and widens
// it to 64 bits so the range can be tested before narrowing. 4294967295 passes; 4294967296, -1 and
// the fraction 1.5 are refused.
std::uint32_t as_u32(std::string_view key, const Json& v) {
  std::uint64_t n = 0;
  if (v.is_number_unsigned()) {
    n = v.get<std::uint64_t>();
  } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    n = static_cast<std::uint64_t>(v.get<std::int64_t>());
  } else {
    field_error(key, "expected an unsigned 32-bit integer, found " + describe_json(v));
  }
  if (n > std::numeric_limits<std::uint32_t>::max()) {
    field_error(key, "expected an unsigned 32-bit integer, found " + describe_json(v));
  }
  return static_cast<std::uint32_t>(n);
}

}  // namespace

EncryptedBackup ArgDecoder<EncryptedBackup>::decode(const Json& v) {
  // Settles the array's length first, so that at can index positions 0 to 8 without a check of its
  // own.
  if (v.is_array() && v.size() != kKeys.size()) {
    throw TypeMismatch("invalid length " + std::to_string(v.size()) + ", expected 9 values");
  }
  if (!v.is_object() && !v.is_array()) type_mismatch(v, "an envelope object");
  // Keys are read in the table's order, so the first missing one is named.
  auto at = [&](std::size_t i) -> const Json& {
    // An array element is taken by position and an object member by its name at the same position,
    // so the reads below serve both forms.
    if (v.is_array()) return v[i];
    auto it = v.find(std::string(kKeys[i]));
    if (it == v.end()) throw TypeMismatch("missing field `" + std::string(kKeys[i]) + "`");
    return *it;
  };
  // Each field is fetched and type-checked before the next is looked up, so with a numeric app and
  // no kind, the error names app.
  EncryptedBackup e;
  e.app = as_string(kKeys[0], at(0));
  e.kind = as_string(kKeys[1], at(1));
  e.version = as_u32(kKeys[2], at(2));
  e.kdf = as_string(kKeys[3], at(3));
  e.iterations = as_u32(kKeys[4], at(4));
  e.salt = as_string(kKeys[5], at(5));
  e.iv = as_string(kKeys[6], at(6));
  e.cipher = as_string(kKeys[7], at(7));
  e.data = as_string(kKeys[8], at(8));
  return e;
}

}  // namespace velmor
