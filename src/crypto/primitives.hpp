#pragma once
// The cryptographic building blocks the program seals data with: the system
// random source, PBKDF2-HMAC-SHA256, SHA-256 and AES-256-GCM, all over
// OpenSSL 3 except the random source, which is the kernel's.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace velmor::crypto {

using Bytes = std::vector<std::uint8_t>;
using Key = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kNonceSize = 12;

// Key-derivation rounds for everything the program seals.
inline constexpr std::uint32_t kWriteIterations = 600000;
// The most rounds a sealed file may ask for. A count read from a file decides
// how long a worker is held; far above what any writer uses, a file asking
// for more is treated as damaged rather than run for hours.
inline constexpr std::uint32_t kMaxIterations = 10'000'000;

// Messages shared by the sealed backup container and the settings envelope.
inline constexpr const char* kWrongPassword = "Wrong password, or the backup file has been altered.";
inline constexpr const char* kCouldNotEncrypt = "Could not encrypt the backup.";

// Fills its argument with random bytes or throws CommandError
// ("OS RNG unavailable: {}"). Writers take one so tests can pin what they draw
// and reproduce a file byte for byte.
using RandomSource = std::function<void(std::span<std::uint8_t>)>;

// The kernel's random source (getrandom).
const RandomSource& system_random();

// n bytes from source.
Bytes random_bytes(std::size_t n, const RandomSource& source = system_random());

// PBKDF2-HMAC-SHA256 with one 32-byte output block. The password is taken as
// the bytes given: no trimming, no normalisation, empty allowed.
Key derive_key(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t iterations);

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data);

// AES-256-GCM with 12-byte nonces and 16-byte tags under one key. The key
// schedule is set up once and reused for every message, which is what makes
// chunked streams cheap.
class Aes256Gcm {
 public:
  explicit Aes256Gcm(const Key& key);
  ~Aes256Gcm();
  Aes256Gcm(const Aes256Gcm&) = delete;
  Aes256Gcm& operator=(const Aes256Gcm&) = delete;

  // Writes the ciphertext followed by the tag into out, which must hold
  // plain.size() + 16 bytes. False when the cipher fails.
  [[nodiscard]] bool seal(std::span<const std::uint8_t, kNonceSize> nonce,
                          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> plain,
                          std::span<std::uint8_t> out);

  // Verifies sealed (ciphertext then tag) and writes the plaintext into out,
  // which must hold sealed.size() - 16 bytes. False when sealed is shorter
  // than a tag or fails authentication; out's content is then unspecified.
  [[nodiscard]] bool open(std::span<const std::uint8_t, kNonceSize> nonce,
                          std::span<const std::uint8_t> aad, std::span<const std::uint8_t> sealed,
                          std::span<std::uint8_t> out);

 private:
  struct Ctx;
  std::unique_ptr<Ctx> enc_;
  std::unique_ptr<Ctx> dec_;
};

}  // namespace velmor::crypto
