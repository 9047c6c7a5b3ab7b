/*
 * Converts between hex text, byte vectors and byte views for building test inputs and comparing
 * results.
 */
#pragma once
// Small helpers shared by the crypto and backup tests.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::testing {

inline std::vector<std::uint8_t> unhex(std::string_view h) {
  std::vector<std::uint8_t> out;
  // A trailing odd digit is dropped: "abc" gives the single byte 0xab.
  for (std::size_t i = 0; i + 1 < h.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

inline std::string hex(std::span<const std::uint8_t> b) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto c : b) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The result borrows the characters, so their storage must outlive it.
inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}


}  // namespace velmor::testing
