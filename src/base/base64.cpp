#include "base/base64.hpp"

#include <array>

namespace velmor::base {

namespace {

constexpr std::string_view kStandard =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::uint8_t kNotInAlphabet = 0xFF;

constexpr std::array<std::uint8_t, 256> make_reverse() {
  std::array<std::uint8_t, 256> table{};
  for (auto& v : table) v = kNotInAlphabet;
  for (std::size_t i = 0; i < kStandard.size(); ++i) {
    table[static_cast<unsigned char>(kStandard[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}
constexpr auto kReverse = make_reverse();

// Written through a pointer into text sized once: appending a character at a
// time checks the capacity on every one and ran at a tenth of this speed,
// which a file of tens of megabytes handed to the page feels.
std::string encode(std::span<const std::uint8_t> in, std::string_view alphabet, bool pad) {
  const std::size_t whole = in.size() / 3;
  const std::size_t rest = in.size() - whole * 3;
  std::string out(whole * 4 + (rest == 0 ? 0 : pad ? 4 : rest + 1), '\0');
  char* o = out.data();
  const std::uint8_t* p = in.data();
  const char* a = alphabet.data();
  for (std::size_t i = 0; i < whole; ++i, p += 3, o += 4) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8) | p[2];
    o[0] = a[(v >> 18) & 63];
    o[1] = a[(v >> 12) & 63];
    o[2] = a[(v >> 6) & 63];
    o[3] = a[v & 63];
  }
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{p[0]} << 16;
    o[0] = a[(v >> 18) & 63];
    o[1] = a[(v >> 12) & 63];
    if (pad) o[2] = o[3] = '=';
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{p[0]} << 16) | (std::uint32_t{p[1]} << 8);
    o[0] = a[(v >> 18) & 63];
    o[1] = a[(v >> 12) & 63];
    o[2] = a[(v >> 6) & 63];
    if (pad) o[3] = '=';
  }
  return out;
}

[[noreturn]] void fail_symbol(const char* what, std::string_view text, std::size_t offset) {
  throw Base64Error(std::string(what) + " " +
                    std::to_string(static_cast<unsigned char>(text[offset])) + ", offset " +
                    std::to_string(offset) + ".");
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kStandard, true); }

std::string base64_encode(std::string_view bytes) {
  return base64_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string base64url_encode(std::span<const std::uint8_t> bytes) {
  return encode(bytes, kUrlSafe, false);
}

std::vector<std::uint8_t> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) throw Base64Error("Invalid input length.");
  std::size_t pad = 0;
  while (pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  if (pad > 2) throw Base64Error("Invalid padding.");
  const std::size_t data_len = text.size() - pad;

  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    std::uint8_t v = kReverse[static_cast<unsigned char>(text[i])];
    if (v == kNotInAlphabet) fail_symbol("Invalid symbol", text, i);
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(acc >> bits));
      acc &= (1u << bits) - 1;
    }
  }
  // With the padding stripped, 2 or 3 symbols end the text; the bits they
  // carry beyond the last whole byte must be zero, or two texts would decode
  // to the same bytes.
  if (acc != 0) fail_symbol("Invalid last symbol", text, data_len - 1);
  return out;
}

}  // namespace velmor::base
