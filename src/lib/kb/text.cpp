/*
 * Trims, validates, lower-cases and shortens UTF-8 text held in string views. trim and first_chars
 * step through it with one shared decoder that does not check continuation bytes, so they expect
 * text that is_valid_utf8 would accept. Both return views into the caller's bytes, which must
 * outlive them, while to_lower builds a new string.
 */
#include "lib/kb/text.hpp"

#include <glib.h>

#include <cstdint>
#include <cstring>
#include <memory>

namespace velmor::kb {

namespace {

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The code point starting at s[i] and its length; s is valid UTF-8.
char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    len = 1;
    return b;
  }
  len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
  // A sequence cut off by the end of the view counts as one byte and yields U+FFFD, so nothing
  // past the end is read and callers still advance.
  if (i + len > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  // The mask keeps the lead byte's own bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. C2 A0
  // gives 0x02, then (0x02 << 6) | 0x20 = 0xA0, a no-break space.
  char32_t c = b & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
}

bool all_ascii(std::string_view s) {
  const char* p = s.data();
  std::size_t n = s.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    if (w & 0x8080808080808080ULL) return false;
  }
  for (; i < n; ++i) {
    if (static_cast<unsigned char>(p[i]) & 0x80) return false;
  }
  return true;
}

}  // namespace

std::string_view trim(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t len;
    if (!is_space(decode(s, start, len))) break;
    start += len;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Steps back over continuation bytes to the lead byte, so that the last character is decoded
    // whole.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
    std::size_t len;
    if (!is_space(decode(s, begin, len))) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

bool is_valid_utf8(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    // Runs of ASCII, eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t w;
      std::memcpy(&w, b + i, 8);
      if (w & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = b[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    // The second byte's range, narrowed below to refuse overlong forms (E0, F0), surrogates (ED)
    // and values above U+10FFFF (F4).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // Must come before the reads of b[i + 1] and beyond.
    if (i + len > n) return false;
    if (b[i + 1] < lo || b[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if ((b[i + k] & 0xC0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

std::string to_lower(std::string_view s) {
  if (all_ascii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
    return out;
  }
  // GLib stops at a NUL, so each NUL-free piece is lowered on its own.
  std::string out;
  // Only a first guess, since lowering can change a character's length in bytes.
  out.reserve(s.size());
  for (std::size_t start = 0;;) {
    std::size_t nul = s.find('\0', start);
    std::string_view piece = s.substr(start, nul == std::string_view::npos ? std::string_view::npos : nul - start);
    std::unique_ptr<gchar, decltype(&g_free)> lower(
        g_utf8_strdown(piece.data(), static_cast<gssize>(piece.size())), g_free);
    // A null result keeps the piece unlowered.
    out += lower ? std::string_view(lower.get()) : piece;
    if (nul == std::string_view::npos) break;
    out += '\0';
    start = nul + 1;
  }
  return out;
}

// Counts code points, not bytes: with n = 1, text starting C3 A9 gives two bytes. Shorter text
// comes back whole.
std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    std::size_t len;
    decode(s, i, len);
    i += len;
  }
  return s.substr(0, i);
}

}  // namespace velmor::kb
