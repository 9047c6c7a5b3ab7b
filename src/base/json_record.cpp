/*
 * Parses record text into a JSON tree, then reads typed fields out of it. parse_strict comes first
 * and throws on malformed text or a repeated key; RecordFields then wraps one value of the tree.
 * Its getters look a field up through find, which hides whether the record is an object or an
 * array, and a value of the wrong type ends in fail, whose RecordError names the record.
 * RecordFields keeps a reference to the value and a view of the name, so both must outlive it.
 */
#include "base/json_record.hpp"

#include <set>
#include <vector>

namespace velmor::base {

using nlohmann::json;

namespace {

// The reader's message up to where it starts quoting what it read.
std::string without_quoted_input(std::string_view what) {
  // The library's syntax errors put the bytes they stopped at after this marker; a message without
  // it is kept whole.
  const std::size_t at = what.find("; last read");
  return std::string(at == std::string_view::npos ? what : what.substr(0, at));
}

}  // namespace

json parse_strict(std::string_view text) {
  // Innermost object last, so {"a":{"a":1}} passes while {"a":1,"a":2} does not.
  std::vector<std::set<std::string>> open;  // the keys of each object being read
  std::optional<std::string> twice;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case json::parse_event_t::object_end:
        open.pop_back();
        break;
      case json::parse_event_t::key:
        // insert answers false for a key already in the innermost set. Only the first repeat is
        // kept, and reading goes on, so a syntax error further along is reported instead of it.
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && !twice) {
          twice = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    // Answering false would make the parser drop the element from the tree.
    return true;
  };
  json value;
  try {
    value = json::parse(text.begin(), text.end(), watch);
  } catch (const json::exception& e) {
    throw RecordError(without_quoted_input(e.what()));
  }
  if (twice) throw RecordError("duplicate field \"" + *twice + "\"");
  return value;
}

RecordFields::RecordFields(const json& value, std::string_view record, std::size_t count)
    : value_(value), record_(record) {
  if (value.is_array()) {
    // A shorter array passes: with count 3, [1,2] simply leaves index 2 missing.
    if (value.size() > count) fail("too many elements");
  } else if (!value.is_object()) {
    fail("expected an object, found " + std::string(value.type_name()));
  }
}

std::string RecordFields::required_string(const char* key, std::size_t index) const {
  const json* v = find(key, index);
  if (!v) fail("missing field \"" + std::string(key) + "\"");
  return string_of(*v, key);
}

std::optional<std::string> RecordFields::optional_string(const char* key, std::size_t index) const {
  const json* v = find(key, index);
  if (!v || v->is_null()) return std::nullopt;
  return string_of(*v, key);
}

std::optional<bool> RecordFields::optional_bool(const char* key, std::size_t index) const {
  const json* v = find(key, index);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_boolean()) wrong_type(*v, key, "a boolean");
  return v->get<bool>();
}

std::uint64_t RecordFields::required_unsigned(const char* key, std::size_t index) const {
  const json* v = find(key, index);
  if (!v) fail("missing field \"" + std::string(key) + "\"");
  return unsigned_of(*v, key);
}

std::optional<std::uint64_t> RecordFields::optional_unsigned(const char* key, std::size_t index) const {
  const json* v = find(key, index);
  if (!v || v->is_null()) return std::nullopt;
  return unsigned_of(*v, key);
}

const json* RecordFields::list(const char* key, std::size_t index) const {
  const json* v = find(key, index);
  if (v && !v->is_array()) wrong_type(*v, key, "an array");
  return v;
}

const json* RecordFields::optional_object(const char* key, std::size_t index) const {
  const json* v = find(key, index);
  if (!v || v->is_null()) return nullptr;
  // An array passes too, since the nested record may itself come as its fields in order.
  if (!v->is_object() && !v->is_array()) wrong_type(*v, key, "an object");
  return v;
}

void RecordFields::fail(const std::string& what) const { throw RecordError(what + " in " + std::string(record_)); }

const json* RecordFields::find(const char* key, std::size_t index) const {
  // The index serves only arrays and the key only objects, so callers must pass a pair that
  // agrees. The pointer leads into the caller's tree.
  if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
  auto it = value_.find(key);
  return it == value_.end() ? nullptr : &*it;
}

std::string RecordFields::string_of(const json& v, const char* key) const {
  if (!v.is_string()) wrong_type(v, key, "a string");
  return v.get<std::string>();
}

std::uint64_t RecordFields::unsigned_of(const json& v, const char* key) const {
  // The reader keeps a whole number that fits as an unsigned one; a negative
  // number is signed, and a fraction or one past 64 bits a float.
  if (!v.is_number_unsigned()) wrong_type(v, key, "a non-negative integer");
  return v.get<std::uint64_t>();
}

void RecordFields::wrong_type(const json& v, const char* key, const char* expected) const {
  fail("invalid type " + std::string(v.type_name()) + " for \"" + key + "\", expected " + expected);
}

}  // namespace velmor::base
