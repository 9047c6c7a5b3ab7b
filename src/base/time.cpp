/*
 * Turns the fixed layout of a date-time text into epoch milliseconds. parse_rfc3339_ms cuts six
 * fields at fixed byte offsets, field reads each as a signed number, and days_from_civil turns the
 * date into a day count to which the clock time is added. Nothing is stored between calls.
 */
#include "base/time.hpp"

namespace velmor::base {

namespace {

// A field that is exactly an optional sign and digits.
std::optional<std::int64_t> field(std::string_view text, std::size_t at, std::size_t len) {
  // The caller has checked for 19 bytes, so the widest cut, 17 to 19, stays inside the text and
  // f[0] exists.
  std::string_view f = text.substr(at, len);
  bool negative = false;
  std::size_t i = 0;
  if (f[0] == '+' || f[0] == '-') {
    negative = f[0] == '-';
    i = 1;
  }
  // A sign alone, such as "+" followed by nothing, is no number.
  if (i == f.size()) return std::nullopt;
  std::int64_t value = 0;
  for (; i < f.size(); ++i) {
    if (f[i] < '0' || f[i] > '9') return std::nullopt;
    // Cannot overflow: the longest field has four digits.
    value = value * 10 + (f[i] - '0');
  }
  return negative ? -value : value;
}

}  // namespace

// Counts years from March, so the leap day falls at the end of a year. For 1970-01-01, y is 1969,
// era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 - 719468 gives 0.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  const std::int64_t y = month <= 2 ? year - 1 : year;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // gives era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

std::optional<std::uint64_t> parse_rfc3339_ms(std::string_view text) {
  if (text.size() < 19) return std::nullopt;
  auto year = field(text, 0, 4);
  auto month = field(text, 5, 2);
  auto day = field(text, 8, 2);
  auto hour = field(text, 11, 2);
  auto minute = field(text, 14, 2);
  auto second = field(text, 17, 2);
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  const std::int64_t seconds =
      days_from_civil(*year, *month, *day) * 86400 + *hour * 3600 + *minute * 60 + *second;
  // Must come before the cast, which would turn a negative time into a huge unsigned one. The
  // epoch itself, 0, is accepted.
  if (seconds < 0) return std::nullopt;
  return static_cast<std::uint64_t>(seconds) * 1000;
}

}  // namespace velmor::base
