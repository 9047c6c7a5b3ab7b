#pragma once
// Decoding of command arguments: one JSON object of camelCase keys, or, for the
// one byte-taking command, the raw request body. The messages are the ones the
// page sees, so their wording is part of the contract.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace velmor {

using Bytes = std::vector<std::uint8_t>;

// What the page sent with a call.
struct Payload {
  std::variant<Json, Bytes> body;

  static Payload json(Json value) { return Payload{std::move(value)}; }
  static Payload bytes(Bytes value) { return Payload{std::move(value)}; }
  bool is_bytes() const { return std::holds_alternative<Bytes>(body); }
};

// The raw body of a call, for the command that takes bytes. `bytes` is null
// when the page sent JSON instead; the command decides what that means.
struct RawBody {
  const Bytes* bytes = nullptr;
};

// A value an argument decoder refuses; `what()` says why.
class ArgRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value of the wrong JSON type; `what()` describes the mismatch.
class TypeMismatch : public ArgRefused {
 public:
  using ArgRefused::ArgRefused;
};

// A path, or a name that becomes part of one, as the page sends it. The
// system calls end a path at its first NUL while every check before them
// sees the whole string, so a path holding a NUL could pass a check as one
// file and reach the disk as another. Such a string is refused here, once
// for every command whose body takes this type, before any body runs. Text
// that is not a path (a note's content) stays a plain std::string and may
// hold any character.
struct PathArg : std::string {
  PathArg() = default;
  explicit PathArg(std::string s) : std::string(std::move(s)) {}
};

// "a string", "the integer 5", "null": how a JSON value is named in messages.
std::string describe_json(const Json& value);
[[noreturn]] void type_mismatch(const Json& found, std::string_view expected);

// How one argument type reads from JSON. Records taken as `object` arguments
// specialise this next to their definition.
template <class T>
struct ArgDecoder;

template <>
struct ArgDecoder<std::string> {
  static std::string decode(const Json& v);
};
template <>
struct ArgDecoder<bool> {
  static bool decode(const Json& v);
};
template <>
struct ArgDecoder<std::uint64_t> {
  static std::uint64_t decode(const Json& v);
};
template <>
struct ArgDecoder<std::vector<std::string>> {
  static std::vector<std::string> decode(const Json& v);
};
template <>
struct ArgDecoder<Json> {  // any JSON object, decoded further by the body
  static Json decode(const Json& v);
};
template <>
struct ArgDecoder<PathArg> {
  static constexpr std::string_view json_type = "string";
  static PathArg decode(const Json& v);
};
template <>
struct ArgDecoder<std::vector<PathArg>> {
  static constexpr std::string_view json_type = "string[]";
  static std::vector<PathArg> decode(const Json& v);
};

// An argument as the command list states it, so the page's own list of
// commands can be checked against what the core really decodes.
struct ArgInfo {
  std::string key;
  // "string", "boolean", "integer" (a non-negative whole number), "string[]",
  // "object", "bytes" (the raw request body), or what a record's decoder names.
  std::string type;
  bool optional = false;
  bool operator==(const ArgInfo&) const = default;
};

// The JSON type an argument type reads from. A record's ArgDecoder may name
// its own (`static constexpr std::string_view json_type`); one that does not
// is read from an object.
template <class T>
constexpr std::string_view arg_json_type() {
  if constexpr (std::is_same_v<T, std::string>) {
    return "string";
  } else if constexpr (std::is_same_v<T, bool>) {
    return "boolean";
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return "integer";
  } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    return "string[]";
  } else if constexpr (std::is_same_v<T, RawBody>) {
    return "bytes";
  } else if constexpr (requires { ArgDecoder<T>::json_type; }) {
    return ArgDecoder<T>::json_type;
  } else {
    return "object";
  }
}

// Whether an argument or answer type is std::optional: an optional key may be
// absent or null, and an empty optional answers null.
template <class T>
struct arg_optional : std::false_type {
  using value_type = T;
};
template <class T>
struct arg_optional<std::optional<T>> : std::true_type {
  using value_type = T;
};

template <class T>
ArgInfo arg_info(std::string_view key) {
  using V = typename arg_optional<T>::value_type;
  return ArgInfo{std::string(key), std::string(arg_json_type<V>()), arg_optional<T>::value};
}

// The framework's wrapper around every decoding failure.
std::string invalid_args_message(std::string_view key, std::string_view command,
                                 std::string_view reason);

// Reads the arguments of one call, key by key, in the order the body takes
// them, so the first failing key decides the message.
class ArgReader {
 public:
  ArgReader(std::string_view command, const Payload& payload)
      : command_(command), payload_(payload) {}

  template <class T>
  T get(std::string_view key) const {
    if constexpr (std::is_same_v<T, RawBody>) {
      return RawBody{payload_.is_bytes() ? &std::get<Bytes>(payload_.body) : nullptr};
    } else if constexpr (arg_optional<T>::value) {
      const Json* v = lookup(key);
      if (v == nullptr || v->is_null()) return std::nullopt;
      return convert<typename T::value_type>(key, *v);
    } else {
      const Json* v = lookup(key);
      if (v == nullptr || v->is_null()) {
        fail(key, "command " + std::string(command_) + " missing required key " +
                      std::string(key));
      }
      return convert<T>(key, *v);
    }
  }

 private:
  // The value under key, or null when absent. Fails for a bytes payload.
  const Json* lookup(std::string_view key) const;

  template <class T>
  T convert(std::string_view key, const Json& v) const {
    try {
      return ArgDecoder<T>::decode(v);
    } catch (const ArgRefused& e) {
      fail(key, e.what());
    }
  }

  [[noreturn]] void fail(std::string_view key, const std::string& reason) const;

  std::string_view command_;
  const Payload& payload_;
};

}  // namespace velmor
