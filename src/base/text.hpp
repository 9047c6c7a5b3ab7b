#pragma once
// Small text rules the knowledge base shares: Unicode white space, UTF-8
// validity, lower-casing for search.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmor::base {

// Trimmed of Unicode white space (the White_Space property) at both ends.
std::string_view trim(std::string_view s);

bool is_valid_utf8(std::string_view s);

// What one pass over a text tells: whether it is UTF-8 (as is_valid_utf8
// judges), and whether it holds either of the two characters that are not
// ASCII but lower into it (the Kelvin sign and capital I with a dot), for
// which a search without case cannot compare ASCII letters alone.
struct Utf8Check {
  bool valid = false;
  bool lowers_into_ascii = false;
};
Utf8Check check_utf8(std::string_view s);

// Full Unicode lower-casing of valid UTF-8, the same in every locale: the
// simple mappings, capital I with dot to "i" and a combining dot, and a
// capital sigma at a word's end to the final form.
std::string to_lower(std::string_view s);
// The same into out (replacing its content), reusing its memory.
void to_lower(std::string_view s, std::string& out);

// An unsigned decimal number: at most one leading "+", then ASCII digits
// only, fitting 64 bits; nullopt for anything else (empty, a "-", a blank).
std::optional<std::uint64_t> parse_unsigned(std::string_view s);

// The first n Unicode scalar values of valid UTF-8.
std::string_view first_chars(std::string_view s, std::size_t n);

}  // namespace velmor::base
