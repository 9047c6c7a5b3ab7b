/*
 * Splices a tag into a path ahead of its extension and derives further tags from the first, so a
 * caller can try names until one is free.
 */
#include "sync/conflict_name.hpp"

#include <limits>
#include <optional>

#include "base/text.hpp"

namespace velmor::sync {

std::string conflict_copy_name(std::string_view path, std::string_view tag) {
  const std::size_t slash = path.rfind('/');
  const std::size_t name_at = slash == std::string_view::npos ? 0 : slash + 1;
  std::string_view dir = path.substr(0, name_at);
  std::string_view name = path.substr(name_at);
  const std::size_t dot = name.rfind('.');
  std::string_view stem = name;
  std::string_view ext;
  // In ".env" the dot is at 0, so the whole name stays the stem; "a.tar.gz" splits before ".gz".
  if (dot != std::string_view::npos && dot > 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot);
  }
  std::string out;
  out.reserve(path.size() + tag.size() + 12);
  out.append(dir).append(stem).append(" (conflict ").append(tag).append(")").append(ext);
  return out;
}

std::string bump_tag(std::string_view tag, std::uint64_t k) {
  const std::size_t blank = tag.rfind(' ');
  if (blank != std::string_view::npos && blank + 1 < tag.size()) {
    const std::optional<std::uint64_t> n = base::parse_unsigned(tag.substr(blank + 1));
    // Tested before adding so the sum cannot wrap; a number too near the maximum gets k appended
    // instead. "Studio 17" with k = 2 gives "Studio 19".
    if (n && *n <= std::numeric_limits<std::uint64_t>::max() - k) {
      return std::string(tag.substr(0, blank)) + " " + std::to_string(*n + k);
    }
  }
  return std::string(tag) + " " + std::to_string(k);
}

}  // namespace velmor::sync
