// Published test vectors for the primitives, so a wrong parameter (digest,
// key length, tag placement) fails here rather than in a file nobody else
// can open.
#include <gtest/gtest.h>

#include "crypto/primitives.hpp"
#include "helpers.hpp"

using namespace velmor;
using namespace velmor::crypto;
using velmor::testing::bytes_of;
using velmor::testing::hex;
using velmor::testing::unhex;

namespace {

// Password and salt are std::string so that they can carry embedded NULs together with their
// length.
struct KdfCase {
  std::string password;
  std::string salt;
  std::uint32_t iterations;
  const char* key;  // the first 32-byte block
};

TEST(DeriveKey, KnownAnswers) {
  const KdfCase cases[] = {
      // RFC 7914, section 11 (PBKDF2-HMAC-SHA256); derive_key is the first block.
      {"passwd", "salt", 1, "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
      {"Password", "NaCl", 80000, "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2"},
      // Empty password and salt are used as given, not refused.
      {"", "", 1000, "4fc58a21c100ce1835b8f9991d738b56965d14b24e1761fbdffc69ac5e0b667a"},
      // Embedded NULs count: the password is bytes, not a C string.
      {std::string("pa\0ss", 5), std::string("sa\0lt", 5), 4096,
       "9f7037012e342a22a365954cb19b22c34a1caafa77d0b0e63de9b29631bdb7b8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hex(derive_key(c.password, bytes_of(c.salt), c.iterations)), c.key) << c.password;
  }
}

TEST(Sha256, KnownAnswers) {
  EXPECT_EQ(hex(sha256(bytes_of(""))), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(hex(sha256(bytes_of("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // At 56 bytes the message leaves no room in its 64-byte block for the end marker and the 8-byte
  // length, so the padding spills into a second block.
  EXPECT_EQ(hex(sha256(bytes_of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // Exactly 15625 blocks of 64 bytes, so the padding gets a block of its own.
  std::string million(1000000, 'a');
  EXPECT_EQ(hex(sha256(bytes_of(million))), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// All fields except the name are hex, and an empty string stands for no bytes.
struct GcmCase {
  const char* name;
  const char* key;
  const char* iv;
  const char* plain;
  const char* aad;
  const char* sealed;  // ciphertext then tag
};

// The GCM specification's test cases 13, 14 and 16 (AES-256).
const GcmCase kGcm[] = {
    {"case 13", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"case 14", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000", "",
     "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"case 16", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b52"
     "5b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
     "c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
};

// Expects at most 64 hex digits, because the copy does not check the array's size. A shorter
// string would leave zeros at the end of the key.
Key key_of(const char* h) {
  Key k{};
  auto b = unhex(h);
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

TEST(Aes256Gcm, KnownAnswersSealAndOpen) {
  for (const auto& c : kGcm) {
    Aes256Gcm gcm(key_of(c.key));
    auto iv = unhex(c.iv);
    // The view has a fixed length and does not own its bytes: iv must hold 12 of them and stay
    // alive while nonce is used.
    std::span<const std::uint8_t, kNonceSize> nonce(iv.data(), kNonceSize);
    auto plain = unhex(c.plain);
    auto aad = unhex(c.aad);
    // The caller sizes the output. In case 16, 60 bytes of text need 76 with the tag.
    Bytes sealed(plain.size() + kTagSize);
    ASSERT_TRUE(gcm.seal(nonce, aad, plain, sealed)) << c.name;
    EXPECT_EQ(hex(sealed), c.sealed) << c.name;

    Bytes opened(plain.size());
    // Opening must get back the exact input from the buffer just sealed, tag included; ASSERT
    // stops before an unfilled buffer is compared.
    ASSERT_TRUE(gcm.open(nonce, aad, sealed, opened)) << c.name;
    EXPECT_EQ(opened, plain) << c.name;
  }
}

TEST(Aes256Gcm, OpenRefusesAnyChange) {
  // Case 16 is the one vector here with associated data; the other two would leave flipped(aad, 3)
  // nothing to change.
  const auto& c = kGcm[2];
  Aes256Gcm gcm(key_of(c.key));
  auto iv = unhex(c.iv);
  std::span<const std::uint8_t, kNonceSize> nonce(iv.data(), kNonceSize);
  const auto sealed = unhex(c.sealed);
  const auto aad = unhex(c.aad);
  Bytes out(sealed.size() - kTagSize);

  // Takes its bytes by value, so each check changes one bit of a copy and the originals stay good
  // for the last open.
  auto flipped = [](Bytes b, std::size_t at) {
    b[at] ^= 0x01;
    return b;
  };
  EXPECT_FALSE(gcm.open(nonce, aad, flipped(sealed, 0), out)) << "ciphertext";
  EXPECT_FALSE(gcm.open(nonce, aad, flipped(sealed, sealed.size() - 1), out)) << "tag";
  EXPECT_FALSE(gcm.open(nonce, flipped(aad, 3), sealed, out)) << "associated data";
  // Kept in a variable because the span built from it would otherwise point at a destroyed
  // temporary.
  auto other_iv = flipped(iv, 11);
  EXPECT_FALSE(gcm.open(std::span<const std::uint8_t, kNonceSize>(other_iv.data(), kNonceSize), aad,
                        sealed, out))
      << "nonce";
  Bytes short_out;
  // 15 bytes cannot hold a tag. The length has to be checked before the tag size is subtracted, or
  // the unsigned result would wrap.
  EXPECT_FALSE(gcm.open(nonce, aad, std::span(sealed).first(kTagSize - 1), short_out)) << "shorter than a tag";
  // The context is reused: a good message still opens after the failures.
  EXPECT_TRUE(gcm.open(nonce, aad, sealed, out));
}

TEST(RandomBytes, DrawsFreshBytesFromTheSystem) {
  auto a = random_bytes(32);
  auto b = random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two honest 32-byte draws match with a chance of 1 in 2^256, so equality means the source is
  // stuck.
  EXPECT_NE(a, b);
  EXPECT_TRUE(random_bytes(0).empty());
  EXPECT_EQ(random_bytes(1 << 20).size(), 1u << 20);  // more than one kernel call may hand out
}

}  // namespace
