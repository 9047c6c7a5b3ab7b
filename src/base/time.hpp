#pragma once
// Date-times of the form yyyy-MM-ddTHH:mm:ss... as Drive and the front end
// write them. Lenient on purpose: the clock time is taken as UTC, whole seconds
// only, and whatever follows the seconds (a fraction, a zone) is not applied.
#include <cstdint>
#include <optional>
#include <string_view>

namespace velmor::base {

// Milliseconds since 1970-01-01T00:00:00 UTC, or nullopt when the text is
// shorter than 19 bytes, a field is not a (signed) decimal number, or the time
// lies before the epoch. Separators are not checked and fields are not
// range-checked (month 13 of 2024 is January 2025).
std::optional<std::uint64_t> parse_rfc3339_ms(std::string_view text);

// Days from 1970-01-01 to the date in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);

}  // namespace velmor::base
