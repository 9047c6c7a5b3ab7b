/*
 * Turns the JSON of a call into typed arguments and words the refusals. ArgReader::get finds a key
 * through lookup and passes the value to the ArgDecoder of the wanted type. A decoder refuses by
 * throwing ArgRefused or its subclass TypeMismatch, knowing neither key nor command; ArgReader
 * catches that and fail adds both, rethrowing it as a CommandError.
 */
#include "shell/args.hpp"

#include <limits>

namespace velmor {

std::string describe_json(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return std::string("the boolean ") + (v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "the integer " + v.dump();
    case Json::value_t::number_float:
      return "the number " + v.dump();
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "a value of another kind";
  }
}

// Throws on every path, which is why decoders may call it last with no return after it.
void type_mismatch(const Json& found, std::string_view expected) {
  throw TypeMismatch("expected " + std::string(expected) + ", found " + describe_json(found));
}

std::string ArgDecoder<std::string>::decode(const Json& v) {
  if (!v.is_string()) type_mismatch(v, "a string");
  return v.get<std::string>();
}

bool ArgDecoder<bool>::decode(const Json& v) {
  if (!v.is_boolean()) type_mismatch(v, "a boolean");
  return v.get<bool>();
}

std::uint64_t ArgDecoder<std::uint64_t>::decode(const Json& v) {
  // Negative numbers and numbers with a fraction are refused; so is a float
  // that happens to be whole, since the page never sends one for a count.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A whole number may be held as signed even when it is not negative, as with one built from an
  // int: a signed 5 passes here, while -1 falls through to the mismatch.
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(v.get<std::int64_t>());
  }
  type_mismatch(v, "a non-negative whole number");
}

std::vector<std::string> ArgDecoder<std::vector<std::string>>::decode(const Json& v) {
  if (!v.is_array()) type_mismatch(v, "an array of strings");
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    if (!item.is_string()) type_mismatch(item, "a string in the array");
    out.push_back(item.get<std::string>());
  }
  return out;
}

namespace {

PathArg path_of(std::string text) {
  if (text.find('\0') != std::string::npos) throw ArgRefused("a path or name cannot contain a NUL character");
  return PathArg(std::move(text));
}

}  // namespace

PathArg ArgDecoder<PathArg>::decode(const Json& v) { return path_of(ArgDecoder<std::string>::decode(v)); }

// The whole array is first decoded as strings, so a wrong type anywhere is reported before a NUL
// in an earlier entry. One bad entry refuses the whole list.
std::vector<PathArg> ArgDecoder<std::vector<PathArg>>::decode(const Json& v) {
  std::vector<PathArg> out;
  for (std::string& text : ArgDecoder<std::vector<std::string>>::decode(v)) out.push_back(path_of(std::move(text)));
  return out;
}

Json ArgDecoder<Json>::decode(const Json& v) {
  if (!v.is_object()) type_mismatch(v, "an object");
  return v;
}

std::string invalid_args_message(std::string_view key, std::string_view command,
                                 std::string_view reason) {
  std::string m = "invalid args `";
  m += key;
  m += "` for command `";
  m += command;
  m += "`: ";
  m += reason;
  return m;
}

// The pointer leads into the payload's own JSON and is good only as long as the payload is. A
// bytes payload fails even for an optional key, because get calls this before it looks at absence.
const Json* ArgReader::lookup(std::string_view key) const {
  if (payload_.is_bytes()) {
    fail(key, "command " + std::string(command_) + " expected a value for key " +
                  std::string(key) + " but the IPC call used a bytes payload");
  }
  const Json& body = std::get<Json>(payload_.body);
  // A body that is not an object counts as having no keys: an optional argument comes out empty
  // and a required one is reported missing.
  if (!body.is_object()) return nullptr;
  auto it = body.find(std::string(key));
  return it == body.end() ? nullptr : &*it;
}

void ArgReader::fail(std::string_view key, const std::string& reason) const {
  throw CommandError(invalid_args_message(key, command_, reason));
}

}  // namespace velmor
