#pragma once
// The sealed backup container: a plain file (a backup archive) encrypted under
// a password into a ".velmor" file.
//
//   offset 0   8 bytes   "VELMORBK"
//          8   1 byte    format version, 1
//          9   4 bytes   header length N, unsigned little-endian, 1..65536
//         13   N bytes   LockHeader as compact JSON
//     13 + N   ...       chunk stream
//
// The first 13 + N bytes as stored are the prefix, the associated data of
// every chunk, so no byte of it can change without every chunk failing.
// The plain file is cut into chunks of `chunk` bytes and one last chunk of
// 0..chunk-1 bytes (always present, empty when the length is a multiple of
// `chunk`). Each is sealed with AES-256-GCM and stored as ciphertext then its
// 16-byte tag. Chunk i's nonce is the header's 7-byte prefix, i as a 32-bit
// big-endian number, then 0x00, or 0x01 for the last chunk: so chunks cannot
// be reordered, dropped, repeated or cut off at a boundary unnoticed.
//
// Sealing and opening stream through one chunk buffer and small file
// buffers; memory does not grow with the file.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"
#include "crypto/primitives.hpp"

namespace velmor::backup {

inline constexpr std::array<std::uint8_t, 8> kMagic = {'V', 'E', 'L', 'M', 'O', 'R', 'B', 'K'};
inline constexpr std::uint8_t kFormatVersion = 1;
inline constexpr std::size_t kFixedPrefixSize = 13;
inline constexpr std::uint32_t kMaxHeaderLength = 65536;
inline constexpr std::uint64_t kMinChunk = 1024;
inline constexpr std::uint64_t kMaxChunk = 67108864;
inline constexpr std::size_t kSaltSize = 16;
inline constexpr std::size_t kNoncePrefixSize = 7;

inline constexpr const char* kDamaged = "The backup file is damaged.";
inline constexpr const char* kNewerVersion =
    "This backup was made by a newer version of Velmor. Update Velmor to restore it.";

// The container's JSON header. salt and nonce are standard base64.
struct LockHeader {
  std::string kdf;
  std::uint32_t iterations = 0;
  std::string salt;
  std::string nonce;
  std::string cipher;
  std::uint64_t chunk = 0;
};

// Compact JSON, keys in the order of the struct.
std::string lock_header_json(const LockHeader& header);

// Reads a header as a reader must: an object with the six keys in any order
// (unknown keys ignored) or an array of the six values in order. A missing or
// repeated key, a wrong type, a number out of range or trailing text gives
// nullopt. Values are not checked beyond their types.
std::optional<LockHeader> parse_lock_header(std::string_view text);

// Seals the file at `plain` into a new container at `container` (made as
// FileWriter makes its file, mode 0666 before the mask, synced to disk at
// the end). Throws
// CommandError: the random source's message, kCouldNotEncrypt (also for an
// iteration count or chunk size that a reader would refuse), or the system's
// text for a file failure. A failed container is left for the caller to
// remove. `random` supplies the salt, then the nonce prefix.
void encrypt_file(const std::filesystem::path& plain, const std::filesystem::path& container,
                  std::string_view password, std::uint32_t iterations, std::uint64_t chunk,
                  const crypto::RandomSource& random, const base::FileOps& ops);

// Opens the container at `container` into the file at `plain` (made as
// FileWriter makes its file, mode 0600, as it holds what the password
// protects). Throws CommandError: kDamaged, kNewerVersion,
// crypto::kWrongPassword or the system's text. A partly written output is
// left for the caller to remove.
void decrypt_file(const std::filesystem::path& container, std::string_view password,
                  const std::filesystem::path& plain, const base::FileOps& ops);

}  // namespace velmor::backup
