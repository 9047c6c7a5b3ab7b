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

}  // namespace
