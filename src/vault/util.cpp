/*
 * Splits a path as text into last name and parent, ignoring trailing "/" and "/.".
 */
#include "vault/util.hpp"

namespace velmor::vault {

namespace fs = std::filesystem;

namespace {

std::string_view strip_trailing(std::string_view path) {
  for (;;) {
    // Loops because the endings can alternate: "/a/b/./" becomes "/a/b/.", then "/a/b". The size
    // checks keep a lone "/" whole.
    if (path.size() > 1 && path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.size() > 2 && path.ends_with("/.")) {
      path.remove_suffix(2);
    } else {
      return path;
    }
  }
}

}  // namespace

std::string final_name(std::string_view path) {
  path = strip_trailing(path);
  const std::size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return {};
  return std::string(last);
}

fs::path parent_of(std::string_view path) {
  return fs::path(std::string(strip_trailing(path))).parent_path();
}

}  // namespace velmor::vault
