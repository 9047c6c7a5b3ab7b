/*
 * Trims, validates, lowercases and cuts UTF-8 text, and parses decimal numbers. trim, to_lower and
 * first_chars step through the text with decode, which takes valid UTF-8 for granted; check_utf8
 * is what establishes that. to_lower also asks final_sigma about the characters on both sides of a
 * capital sigma.
 */
#include "base/text.hpp"

#include <glib.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
#include <limits>

namespace velmor::base {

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
  // Keeps a sequence cut off by the end of the view from being read past it; a length of 1 still
  // moves the caller on.
  if (i + len > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  // Drops the length bits of the lead byte. For E2 84 AA the mask is 0x0F, and c goes 0x2, 0x84,
  // 0x212A.
  char32_t c = b & (0x3F >> (len - 1));
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return c;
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
    // Backs up over continuation bytes to the lead byte, but not before start, so that decode sees
    // a whole character.
    std::size_t begin = end - 1;
    while (begin > start && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
    std::size_t len;
    if (!is_space(decode(s, begin, len))) break;
    end = begin;
  }
  return s.substr(start, end - start);
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  // "+" alone becomes empty and is refused; a minus sign fails below as a non-digit.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, because unsigned overflow wraps silently. With n at
    // 1844674407370955161, a digit 5 gives exactly the maximum and passes, while 6 is refused.
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

bool is_valid_utf8(std::string_view s) { return check_utf8(s).valid; }

Utf8Check check_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* const end = p + s.size();
  Utf8Check out;
  const auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
  while (p < end) {
    // Notes are mostly ASCII: runs of it go past sixteen bytes at a time.
#ifdef __SSE2__
    while (end - p >= 16) {
      const int high = _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
      if (high != 0) {
        // Bit k of the mask is the top bit of byte k, so the lowest set bit is the distance to the
        // first non-ASCII byte: a mask of 0x0008 moves p by 3.
        p += __builtin_ctz(static_cast<unsigned>(high));
        break;
      }
      p += 16;
    }
#endif
    while (p < end && *p < 0x80) ++p;
    if (p == end) break;
    // The well-formed sequences: no overlong forms, no surrogates, nothing
    // past U+10FFFF, nothing cut off.
    const unsigned char b = *p;
    const std::ptrdiff_t left = end - p;
    if (b >= 0xC2 && b <= 0xDF) {
      // The length is tested first, so continuation bytes are read only when they exist. A failure
      // returns a fresh result, dropping a flag set earlier.
      if (left < 2 || !cont(p[1])) return {};
      // to_lower turns this character into an ASCII i and a combining dot, so the lowered text can
      // hold an ASCII letter the original lacked.
      if (b == 0xC4 && p[1] == 0xB0) out.lowers_into_ascii = true;  // capital I with a dot
      p += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (left < 3 || !cont(p[1]) || !cont(p[2])) return {};
      if ((b == 0xE0 && p[1] < 0xA0) || (b == 0xED && p[1] > 0x9F)) return {};
      if (b == 0xE2 && p[1] == 0x84 && p[2] == 0xAA) out.lowers_into_ascii = true;  // the Kelvin sign
      p += 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      if (left < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return {};
      if ((b == 0xF0 && p[1] < 0x90) || (b == 0xF4 && p[1] > 0x8F)) return {};
      p += 4;
    } else {
      return {};
    }
  }
  out.valid = true;
  return out;
}

namespace {

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

bool case_ignorable(gunichar c) {
  switch (g_unichar_type(c)) {
    case G_UNICODE_NON_SPACING_MARK:
    case G_UNICODE_ENCLOSING_MARK:
    case G_UNICODE_FORMAT:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_MODIFIER_SYMBOL:
      return true;
    default:
      return c == 0x27 || c == 0x2E || c == 0x3A || c == 0xB7 || c == 0x2018 || c == 0x2019 || c == 0x2024 ||
             c == 0x2027;
  }
}

bool cased(gunichar c) { return g_unichar_isupper(c) || g_unichar_islower(c) || g_unichar_istitle(c); }

// Capital sigma ends a word (and lowers to the final form) when a cased letter
// comes before it and none after it, case-ignorable characters skipped.
bool final_sigma(std::string_view s, std::size_t at, std::size_t len) {
  bool before = false;
  for (std::size_t i = at; i > 0;) {
    std::size_t b = i - 1;
    while (b > 0 && (static_cast<unsigned char>(s[b]) & 0xC0) == 0x80) --b;
    std::size_t l;
    char32_t c = decode(s, b, l);
    if (!case_ignorable(c)) {
      before = cased(c);
      break;
    }
    i = b;
  }
  // A sigma with no cased letter before it, such as one standing alone, takes the ordinary form.
  if (!before) return false;
  for (std::size_t i = at + len; i < s.size();) {
    std::size_t l;
    char32_t c = decode(s, i, l);
    // The first character that is not skipped decides. In "ΟΔΟΣ." the full stop is passed over and
    // the text ends, so the sigma is final.
    if (!case_ignorable(c)) return !cased(c);
    i += l;
  }
  return true;
}

}  // namespace

std::string to_lower(std::string_view s) {
  std::string out;
  to_lower(s, out);
  return out;
}

void to_lower(std::string_view s, std::string& out) {
  // Clearing comes first, so s must not be a view into out. Reusing one buffer for many strings
  // saves allocations.
  out.clear();
  out.reserve(s.size() + s.size() / 8);
  std::size_t i = 0;
  while (i < s.size()) {
    // A run of ASCII, lowered in place of a byte-by-byte append.
    std::size_t run = i;
    while (run < s.size() && static_cast<unsigned char>(s[run]) < 0x80) ++run;
    if (run > i) {
      const std::size_t at = out.size();
      out.resize(at + (run - i));
      char* d = out.data() + at;
      for (std::size_t k = i; k < run; ++k) {
        char ch = s[k];
        *d++ = (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + ('a' - 'A')) : ch;
      }
      i = run;
      if (i == s.size()) break;
    }
    std::size_t len;
    char32_t c = decode(s, i, len);
    // g_unichar_tolower maps one character to one without context, so these two are handled before
    // it: U+0130 becomes two characters, and sigma depends on its neighbours.
    if (c == 0x130) {  // capital I with dot: i and a combining dot
      out += "i\xCC\x87";
    } else if (c == 0x3A3) {
      append_utf8(out, final_sigma(s, i, len) ? 0x3C2 : 0x3C3);
    } else {
      append_utf8(out, g_unichar_tolower(c));
    }
    i += len;
  }
}

std::string_view first_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  // Counts code points, not bytes or visible characters: with n 2, an e, a combining accent and a
  // t give only the accented e.
  for (std::size_t count = 0; i < s.size() && count < n; ++count) {
    std::size_t len;
    decode(s, i, len);
    i += len;
  }
  return s.substr(0, i);
}

}  // namespace velmor::base
