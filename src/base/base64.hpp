#pragma once
// The program's one base64. Decoding is strict: the text must be exactly what
// the encoder would produce for some bytes (standard alphabet, "=" padding to
// a multiple of four, unused trailing bits zero), so a value has one spelling
// and a damaged one is refused instead of read as something else.
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::base {

// A text that is not canonical base64; what() describes the first fault
// ("Invalid symbol 42, offset 3.", "Invalid input length.",
// "Invalid last symbol 104, offset 1.", "Invalid padding.").
class Base64Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Standard alphabet (A-Z a-z 0-9 + /), padded with "=".
std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);

// The inverse of base64_encode; throws Base64Error.
std::vector<std::uint8_t> base64_decode(std::string_view text);

// URL-safe alphabet (A-Z a-z 0-9 - _) without padding, for tokens that travel
// in addresses and generated passwords.
std::string base64url_encode(std::span<const std::uint8_t> bytes);

}  // namespace velmor::base
