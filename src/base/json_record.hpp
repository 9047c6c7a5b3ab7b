#pragma once
// Reading one JSON record strictly, for replies from other machines and the
// records the program keeps.
//
// A text is one JSON value and nothing after it but whitespace. Keys match
// exactly; keys a record does not name are skipped. A key given twice in one
// object, at any depth, fails the whole text: a plain JSON reader keeps the
// last of the two silently, and a text that says two things is not one to
// act on. A required field that is missing, or any field of the wrong JSON
// type, fails the whole record too; an optional field that is missing or
// null reads as absent; a list field that is missing reads as empty, but
// null there is wrong. A record may also come as an array of its fields in
// their order.
//
// No failure quotes the text: a reply may hold a token, and the reader's own
// message would show the last bytes it read.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace velmor::base {

class RecordError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The whole text as one value; throws RecordError.
nlohmann::json parse_strict(std::string_view text);

// The fields of one record, given as an object or as an array in field
// order. `record` names it in failures ("a file list"); `count` is how many
// fields it has.
class RecordFields {
 public:
  RecordFields(const nlohmann::json& value, std::string_view record, std::size_t count);

  std::string required_string(const char* key, std::size_t index) const;
  std::optional<std::string> optional_string(const char* key, std::size_t index) const;
  std::optional<bool> optional_bool(const char* key, std::size_t index) const;
  // A whole number from 0 to 2^64 - 1: a negative or fractional one is of
  // the wrong type.
  std::uint64_t required_unsigned(const char* key, std::size_t index) const;
  std::optional<std::uint64_t> optional_unsigned(const char* key, std::size_t index) const;
  // A list that reads as empty when missing (null), null being a wrong type.
  const nlohmann::json* list(const char* key, std::size_t index) const;
  // An object field, absent when missing or null.
  const nlohmann::json* optional_object(const char* key, std::size_t index) const;

  [[noreturn]] void fail(const std::string& what) const;

 private:
  const nlohmann::json* find(const char* key, std::size_t index) const;
  std::string string_of(const nlohmann::json& v, const char* key) const;
  std::uint64_t unsigned_of(const nlohmann::json& v, const char* key) const;
  [[noreturn]] void wrong_type(const nlohmann::json& v, const char* key, const char* expected) const;

  const nlohmann::json& value_;
  std::string_view record_;
};

}  // namespace velmor::base
