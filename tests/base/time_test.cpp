#include "base/time.hpp"

#include <gtest/gtest.h>

#include <optional>

using velmor::base::days_from_civil;
using velmor::base::parse_rfc3339_ms;

namespace {

struct Case {
  const char* text;
  std::optional<std::uint64_t> ms;
};

class Rfc3339 : public ::testing::TestWithParam<Case> {};

TEST_P(Rfc3339, ReadsTheFixedFields) { EXPECT_EQ(parse_rfc3339_ms(GetParam().text), GetParam().ms); }

INSTANTIATE_TEST_SUITE_P(
    Cases, Rfc3339,
    ::testing::Values(
        Case{"2024-05-01T10:00:00Z", 1714557600000},
        // The fraction and the zone offset are not applied.
        Case{"2024-05-01T10:00:00.999+02:00", 1714557600000},
        Case{"2024-05-01T10:00:00-0500", 1714557600000},
        // Exactly 19 bytes at the epoch: a value, not "unknown".
        Case{"1970-01-01T00:00:00", 0},
        Case{"1969-12-31T23:59:59Z", std::nullopt},
        Case{"2024-05-01", std::nullopt},
        Case{"2024-05-01T10:00:0", std::nullopt},
        Case{"", std::nullopt},
        // Separators are not looked at.
        Case{"2024/05/01 10:00:00", 1714557600000},
        // No range checks: month 13 rolls into the next year.
        Case{"2024-13-01T00:00:00Z", 1735689600000},
        Case{"2025-01-01T00:00:00Z", 1735689600000},
        Case{"2000-02-29T12:34:56Z", 951827696000},
        Case{"20x4-05-01T10:00:00Z", std::nullopt},
        Case{"2024-05-01T1 :00:00Z", std::nullopt},
        // Signs inside a field.
        Case{"2024-+5-01T10:00:00Z", 1714557600000},
        Case{"+999-01-01T00:00:00Z", std::nullopt},
        Case{"2024-05-01T10:-1:00Z", 1714557540000},
        Case{"2024-05-01T10:+-:00Z", std::nullopt},
        Case{"2024-05-01T10:00:-", std::nullopt},
        // A two-byte character straddling a field edge: "unknown", not a crash.
        Case{"202\xc3\xa9" "05-01T10:00:00Z", std::nullopt},
        Case{"2024\xc3\xa9" "5-01T10:00:00Z", std::nullopt}));

TEST(DaysFromCivil, CountsFromTheEpochAcrossErasAndLeapDays) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  EXPECT_EQ(days_from_civil(2000, 2, 29), 11016);
  EXPECT_EQ(days_from_civil(1900, 3, 1) - days_from_civil(1900, 2, 28), 1);  // 1900 is no leap year
  EXPECT_EQ(days_from_civil(-1, 12, 31), -719529);
  EXPECT_EQ(days_from_civil(0, 3, 1), -719468);
}

}  // namespace
