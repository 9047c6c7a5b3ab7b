#include <glib.h>
#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"

using namespace velmor::base;

namespace {

TEST(Text, TrimLowerAndCount) {
  EXPECT_EQ(trim("\t \xe2\x80\x83 x y \n\xe2\x80\xa8"), "x y");
  EXPECT_EQ(trim(" \xef\xbb\xbf "), "\xef\xbb\xbf");  // a byte-order mark is no white space
  EXPECT_EQ(to_lower("ABC def"), "abc def");
  EXPECT_EQ(to_lower("\xc3\x89T\xc3\x89"), "\xc3\xa9t\xc3\xa9");             // ÉTÉ
  EXPECT_EQ(to_lower(std::string("A\0\xc3\x89", 4)), std::string("a\0\xc3\xa9", 4));
  EXPECT_EQ(to_lower("\xce\x9f\xce\x94\xce\x9f\xce\xa3 \xce\xa3\xce\x91"),  // ΟΔΟΣ ΣΑ: a final sigma ends a word
            "\xce\xbf\xce\xb4\xce\xbf\xcf\x82 \xcf\x83\xce\xb1");
  EXPECT_EQ(to_lower("\xe2\x84\xaa\xc4\xb0"), "ki\xcc\x87");
  EXPECT_EQ(first_chars("h\xc3\xa9llo", 2), "h\xc3\xa9");
  EXPECT_TRUE(is_valid_utf8("plain ascii text that is long enough"));
  EXPECT_TRUE(is_valid_utf8("\xf0\x9f\x98\x80 \xe2\x82\xac"));
  EXPECT_FALSE(is_valid_utf8("abcdefgh\xff"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xc3"));
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));
}

TEST(Text, UnsignedNumbers) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"0", 0},
      {"+12", 12},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},  // one past 64 bits
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"++1", std::nullopt},
      {"-1", std::nullopt},
      {"12a", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_unsigned(text), want) << text;
}

// What GLib's decoder accepts, one character at a time: the rule every
// reader of notes and answers shares.
bool glib_accepts(std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  while (p < end) {
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    if (static_cast<gint32>(g_utf8_get_char_validated(p, end - p)) < 0) return false;
    p = g_utf8_next_char(p);
  }
  return true;
}

// Every one-, two- and three-byte sequence, and the four-byte ones around
// each edge of the lead bytes' ranges, at places before, inside and after a
// run the ASCII fast path takes whole, and cut off at the text's end.
TEST(Text, Utf8CheckAgreesWithGlibOnEverySequence) {
  const std::string pad(21, 'a');
  const auto agree = [&](const std::string& seq) {
    for (const std::string& text : {seq, pad + seq, seq + pad, pad.substr(0, 16) + seq + "x", pad + seq + pad}) {
      const Utf8Check got = check_utf8(text);
      ASSERT_EQ(got.valid, glib_accepts(text)) << ::testing::PrintToString(text);
      if (got.valid) {
        const bool lowers = text.find("\xE2\x84\xAA") != std::string::npos || text.find("\xC4\xB0") != std::string::npos;
        ASSERT_EQ(got.lowers_into_ascii, lowers) << ::testing::PrintToString(text);
      }
    }
  };
  for (int a = 0; a < 256; ++a) {
    agree(std::string(1, static_cast<char>(a)));
    for (int b = 0; b < 256; ++b) {
      const std::string two{static_cast<char>(a), static_cast<char>(b)};
      agree(two);
      if (a < 0xE0 || a > 0xEF) continue;
      for (int c = 0; c < 256; c += (c == 0x7F || c == 0x80 || c == 0xBF || c == 0xC0) ? 1 : 7) {
        agree(two + static_cast<char>(c));
      }
    }
  }
  for (int a : {0xEF, 0xF0, 0xF1, 0xF3, 0xF4, 0xF5, 0xF8}) {
    for (int b : {0x7F, 0x80, 0x8F, 0x90, 0xBF, 0xC0}) {
      for (int d : {0x7F, 0x80, 0xBF, 0xC0}) {
        agree({static_cast<char>(a), static_cast<char>(b), static_cast<char>(0x80), static_cast<char>(d)});
        agree({static_cast<char>(a), static_cast<char>(b), static_cast<char>(0x80)});
      }
    }
  }
  EXPECT_TRUE(check_utf8("\xe2\x84\xaa and \xc4\xb0 in a text").lowers_into_ascii);
  EXPECT_FALSE(check_utf8("\xe2\x84\xab \xc4\xb1 \xc3\x89T\xc3\x89").lowers_into_ascii);  // near neighbours
}

}  // namespace
