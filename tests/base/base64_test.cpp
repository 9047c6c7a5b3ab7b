/*
 * Pins the exact output of the standard and URL-safe Base64 functions: known pairs in both
 * directions, round trips of binary data, and the message for each refused input. Those messages
 * are compared in full, so rewording one in the decoder breaks the table here.
 */
#include <gtest/gtest.h>

#include "base/base64.hpp"
#include "crypto/helpers.hpp"

using namespace velmor::base;
using velmor::testing::bytes_of;

namespace {

std::string text_of(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }

TEST(Base64, Rfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},       {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(base64_encode(std::string_view(plain)), encoded);
    EXPECT_EQ(text_of(base64_decode(encoded)), plain) << encoded;
  }
}

TEST(Base64, EveryByteValueRoundTrips) {
  std::vector<std::uint8_t> all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<std::uint8_t>(i));
  for (std::size_t len = 0; len <= all.size(); len += 85) {  // covers each remainder of 3
    std::span<const std::uint8_t> part(all.data(), len);
    auto decoded = base64_decode(base64_encode(part));
    EXPECT_EQ(std::vector<std::uint8_t>(part.begin(), part.end()), decoded) << len;
  }
}

TEST(Base64, RefusesEverythingButTheCanonicalForm) {
  // The messages give the symbol as its decimal byte value and the offset from zero. In "Zh==" the
  // h stands for 33, binary 100001; a single byte uses only its top two bits, so the low four must
  // be zero, as they are in g (32). The expected 195 in the last row shows that bytes are reported
  // as unsigned.
  const std::pair<const char*, const char*> cases[] = {
      {"Zh==", "Invalid last symbol 104, offset 1."},  // "f" with a stray bit
      {"Zm9=", "Invalid last symbol 57, offset 2."},
      {"Zg=", "Invalid input length."},
      {"Zg", "Invalid input length."},  // padding is required
      {"Zm9vY", "Invalid input length."},
      {"Zg==\n", "Invalid input length."},
      {"Zm9v\nYg=", "Invalid symbol 10, offset 4."},  // no line breaks
      {"Zm 9", "Invalid symbol 32, offset 2."},
      {"Zm-_", "Invalid symbol 45, offset 2."},  // the URL-safe alphabet is another encoding
      {"Zm=v", "Invalid symbol 61, offset 2."},
      {"Zm9v=Zg=", "Invalid symbol 61, offset 4."},
      {"Z===", "Invalid padding."},
      {"====", "Invalid padding."},
      {"Zm\xc3\xa9", "Invalid symbol 195, offset 2."},
  };
  for (auto [text, message] : cases) {
    try {
      base64_decode(text);
      ADD_FAILURE() << "accepted " << text;
    } catch (const Base64Error& e) {
      EXPECT_STREQ(e.what(), message) << text;
    }
  }
}

TEST(Base64Url, UnpaddedUrlSafeAlphabet) {
  // The bits regroup as 62, 63, 62, 63, the two values on which the alphabets differ. Cutting the
  // input to two bytes leaves 1111 padded to 60, "8"; cutting it to one leaves 11 padded to 48,
  // "w".
  const std::uint8_t edge[] = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64url_encode(edge), "-_-_");
  EXPECT_EQ(base64url_encode(std::span(edge, 2)), "-_8");
  EXPECT_EQ(base64url_encode(std::span(edge, 1)), "-w");
  EXPECT_EQ(base64url_encode(bytes_of("")), "");
  EXPECT_EQ(base64_encode(std::span<const std::uint8_t>(edge)), "+/+/");
}

}  // namespace
