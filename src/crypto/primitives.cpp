/*
 * Wraps the kernel's random source and OpenSSL's key derivation, digest and AES-GCM so that
 * callers handle byte spans. Failures to draw, derive, hash or set up throw CommandError, while
 * seal and open answer false and leave the message to the caller. Aes256Gcm keeps one context for
 * each direction: the constructor loads the key, and each message supplies its nonce, then the
 * associated data, then the text, then the tag, an order the cipher requires.
 */
#include "crypto/primitives.hpp"

#include <openssl/evp.h>
#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>

#include "base/error.hpp"

namespace velmor::crypto {

// ---------------------------------------------------------------------------
// Random source

const RandomSource& system_random() {
  // Built once, on the first call, and kept for the program's life, so the returned reference
  // stays valid. It holds no state of its own.
  static const RandomSource source = [](std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
      // getrandom may deliver fewer bytes than asked for, so the loop continues behind those
      // already filled. An empty span makes no call at all.
      ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
      if (n < 0) {
        // A signal interrupted the call before it gave any bytes; that is no failure, and the same
        // request is made again.
        if (errno == EINTR) continue;
        throw CommandError("OS RNG unavailable: " + os_error_message(errno));
      }
      done += static_cast<std::size_t>(n);
    }
  };
  return source;
}

Bytes random_bytes(std::size_t n, const RandomSource& source) {
  Bytes out(n);
  source(out);
  return out;
}

// ---------------------------------------------------------------------------
// Key derivation and digest

Key derive_key(std::string_view password, std::span<const std::uint8_t> salt, std::uint32_t iterations) {
  Key key{};
  // OpenSSL takes the lengths and the count as int; an empty password or salt
  // still needs a valid pointer.
  static const unsigned char kEmpty = 0;
  const char* pass = password.empty() ? reinterpret_cast<const char*>(&kEmpty) : password.data();
  const unsigned char* s = salt.empty() ? &kEmpty : salt.data();
  // The size tests stand before the call in the same condition, so the narrowing casts run only on
  // values that fit an int.
  if (password.size() > INT_MAX || salt.size() > INT_MAX || iterations > INT_MAX ||
      PKCS5_PBKDF2_HMAC(pass, static_cast<int>(password.size()), s, static_cast<int>(salt.size()),
                        static_cast<int>(iterations), EVP_sha256(), static_cast<int>(key.size()),
                        key.data()) != 1) {
    // Only an allocation failure inside the library gets here for the
    // bounded values the readers accept.
    throw CommandError("Could not derive the key.");
  }
  return key;
}

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, 32> out{};
  unsigned int len = 0;
  // len is required by the call but not used: SHA-256 yields 32 bytes, the size of out.
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_sha256(), nullptr) != 1) {
    throw CommandError("Could not compute the digest.");
  }
  return out;
}

// ---------------------------------------------------------------------------
// AES-256-GCM

struct Aes256Gcm::Ctx {
  // Owns one OpenSSL context. Allocation may give null, which init reports as failure and the free
  // function accepts.
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~Ctx() { EVP_CIPHER_CTX_free(ctx); }
};

namespace {

// EVP lengths are int; chunks are bounded far below that, so feed in slices
// only to stay correct for any span.
constexpr std::size_t kSlice = 1u << 30;

// Sets cipher and key but no nonce; seal and open supply that for each message. The null test
// comes first because the context's allocation has not been checked before.
bool init(EVP_CIPHER_CTX* ctx, bool encrypt, const Key& key) {
  if (ctx == nullptr) return false;
  int ok = encrypt ? EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr)
                   : EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key.data(), nullptr);
  return ok == 1;
}

// Feeds in to the cipher in slices of at most 1 GiB, so 2.5 GiB take three calls. A null out marks
// the input as associated data, which is authenticated but produces no output. GCM output is as
// long as its input, so done serves as the offset for both. Empty input makes no call and
// succeeds.
bool update(EVP_CIPHER_CTX* ctx, bool encrypt, std::span<const std::uint8_t> in, std::uint8_t* out) {
  std::size_t done = 0;
  while (done < in.size()) {
    std::size_t n = std::min(kSlice, in.size() - done);
    int outl = 0;
    int ok = encrypt ? EVP_EncryptUpdate(ctx, out ? out + done : nullptr, &outl, in.data() + done,
                                         static_cast<int>(n))
                     : EVP_DecryptUpdate(ctx, out ? out + done : nullptr, &outl, in.data() + done,
                                         static_cast<int>(n));
    if (ok != 1) return false;
    done += n;
  }
  return true;
}

}  // namespace

// If either context fails, the throw still destroys both members, so nothing leaks.
Aes256Gcm::Aes256Gcm(const Key& key) : enc_(std::make_unique<Ctx>()), dec_(std::make_unique<Ctx>()) {
  if (!init(enc_->ctx, true, key) || !init(dec_->ctx, false, key)) {
    throw CommandError("Could not set up the cipher.");
  }
}

// Defined here because unique_ptr needs the complete Ctx to delete it, and the header only
// declares the type.
Aes256Gcm::~Aes256Gcm() = default;

// Changes the shared encryption context, so calls to seal on one object must not overlap. The
// caller must use a different nonce for each message under the same key; GCM loses its protection
// when one repeats.
bool Aes256Gcm::seal(std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> aad,
                     std::span<const std::uint8_t> plain, std::span<std::uint8_t> out) {
  if (out.size() != plain.size() + kTagSize) return false;
  EVP_CIPHER_CTX* ctx = enc_->ctx;
  // A new nonce on the initialised context keeps the expanded key.
  if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1) return false;
  if (!update(ctx, true, aad, nullptr)) return false;
  if (!update(ctx, true, plain, out.data())) return false;
  int outl = 0;
  // Finishing adds no bytes in GCM but completes the tag, so it has to come before the tag is
  // fetched. The tag then lands right behind the ciphertext.
  if (EVP_EncryptFinal_ex(ctx, out.data() + plain.size(), &outl) != 1) return false;
  return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + plain.size()) == 1;
}

bool Aes256Gcm::open(std::span<const std::uint8_t, kNonceSize> nonce, std::span<const std::uint8_t> aad,
                     std::span<const std::uint8_t> sealed, std::span<std::uint8_t> out) {
  // The first test keeps the subtraction from wrapping. A sealed span of 20 bytes needs an out of
  // exactly 4.
  if (sealed.size() < kTagSize || out.size() != sealed.size() - kTagSize) return false;
  const std::size_t n = sealed.size() - kTagSize;
  EVP_CIPHER_CTX* ctx = dec_->ctx;
  if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce.data()) != 1) return false;
  if (!update(ctx, false, aad, nullptr)) return false;
  // Plaintext reaches out before the tag has been checked, so a caller must not use it until open
  // has returned true.
  if (!update(ctx, false, sealed.first(n), out.data())) return false;
  // The tag is copied because the control call takes a non-const pointer.
  std::array<std::uint8_t, kTagSize> tag;
  std::copy(sealed.begin() + n, sealed.end(), tag.begin());
  // The expected tag has to be set before the final call, which compares it with the computed one
  // and fails on a difference.
  if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1) return false;
  int outl = 0;
  return EVP_DecryptFinal_ex(ctx, out.data() + n, &outl) == 1;
}

}  // namespace velmor::crypto
