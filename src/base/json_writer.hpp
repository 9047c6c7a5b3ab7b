#pragma once
// Compact JSON written straight into one buffer, for answers large enough
// that the buffer's growth and a value tree built only to be serialised cost
// more than the work that produced them. Values are written by the JSON
// library's own serialiser and strings with the library's own escapes, so the
// bytes are exactly those that Json::dump() writes for the same value.
#include <memory>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace velmor::base {

// An answer already written out as compact JSON.
struct JsonText {
  std::string bytes;
};

class JsonWriter {
 public:
  // `expected_bytes`: room reserved at once; the buffer still grows past it.
  explicit JsonWriter(std::size_t expected_bytes = 0);
  ~JsonWriter();
  JsonWriter(const JsonWriter&) = delete;
  JsonWriter& operator=(const JsonWriter&) = delete;

  // Written as it is: punctuation and keys the caller knows to be JSON.
  void raw(std::string_view json);
  // A quoted, escaped string; the text must be valid UTF-8.
  void string(std::string_view text);
  void boolean(bool value) { raw(value ? "true" : "false"); }
  void value(const Json& value);

  // What was written; the writer is left empty.
  JsonText take();

 private:
  struct Serializer;
  std::string out_;
  Json scratch_;  // the string being escaped, its room kept from one to the next
  std::unique_ptr<Serializer> serializer_;
};

// `value` as compact JSON, byte for byte as value.dump() writes it. A string
// value (a note's whole text) is written into a buffer sized from it, so the
// text is copied once, escaped on the way, instead of into a buffer that
// keeps doubling.
std::string json_text(const Json& value);
// The same for a string value given as its text.
std::string json_string(std::string_view text);

}  // namespace velmor::base
