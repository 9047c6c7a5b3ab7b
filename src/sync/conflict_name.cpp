#include "sync/conflict_name.hpp"

#include <limits>

namespace velmor::sync {

std::string conflict_copy_name(std::string_view path, std::string_view tag) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view dir = path.substr(0, name_at);
  std::string_view name = path.substr(name_at);
  const std::size_t dot = name.rfind('.');
  std::string_view stem = name;
  std::string_view ext;
  if (dot != std::string_view::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  std::string out;
  out.reserve(path.size() + tag.size() + 12);
  out.append(dir).append(stem).append(" (conflict ").append(tag).append(")").append(ext);
  return out;
}

namespace {

// An unsigned decimal number with at most one leading "+" that fits in 64 bits.
bool read_unsigned(std::string_view s, std::uint64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  std::uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (n > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
    n = n * 10 + digit;
  }
  out = n;
  return true;
}

}  // namespace

std::string bump_tag(std::string_view tag, std::uint64_t k) {
  const std::size_t blank = tag.rfind(' ');
  std::uint64_t n = 0;
  if (blank != std::string_view::npos && blank + 1 < tag.size() &&
      read_unsigned(tag.substr(blank + 1), n) && n <= std::numeric_limits<std::uint64_t>::max() - k) {
    return std::string(tag.substr(0, blank)) + " " + std::to_string(n + k);
  }
  return std::string(tag) + " " + std::to_string(k);
}

}  // namespace velmor::sync
