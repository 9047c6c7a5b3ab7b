/*
 * Checks paths by their text and, in contained, against the links on disk, and makes path text
 * printable. contained first requires is_clean_relative, then builds the path below the root one
 * component at a time. lexically_within compares normalised text without touching the disk.
 */
#include "base/paths.hpp"

#include <sys/stat.h>

namespace velmor::paths {

namespace fs = std::filesystem;

bool is_clean_relative(std::string_view rel) {
  if (rel.empty() || rel.front() == '/') return false;
  if (rel.find('\0') != std::string_view::npos || rel.find('\\') != std::string_view::npos) return false;
  std::size_t start = 0;
  // The <= gives a trailing slash one more turn: "a/" reaches start 2, equal to its size, and the
  // empty part is refused. "a" reaches 2, past its size, and ends.
  while (start <= rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") return false;
    start = end + 1;
  }
  return true;
}

std::optional<fs::path> contained(const fs::path& root, std::string_view rel) {
  if (!is_clean_relative(rel)) return std::nullopt;
  fs::path out = root;
  std::size_t start = 0;
  while (start < rel.size()) {
    std::size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    out /= std::string(rel.substr(start, end - start));
    struct stat st;
    // lstat reports the link itself, not its target. A component that does not exist yet makes it
    // fail and passes, so paths for new files can be built.
    if (::lstat(out.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return std::nullopt;
    start = end + 1;
  }
  return out;
}

bool lexically_within(const fs::path& root, const fs::path& path) {
  fs::path r = root.lexically_normal();
  fs::path p = path.lexically_normal();
  auto rit = r.begin();
  auto pit = p.begin();
  for (; rit != r.end(); ++rit, ++pit) {
    if (rit->empty() && std::next(rit) == r.end()) break;  // trailing separator of root
    if (pit == p.end() || *rit != *pit) return false;
  }
  // With root ".." and path "../.." the prefix matches, but the ".." left over climbs out of the
  // root.
  for (; pit != p.end(); ++pit) {
    if (*pit == "..") return false;
  }
  return true;
}

std::string to_utf8_lossy(std::string_view s) {
  // Each maximal invalid subpart becomes one U+FFFD, the usual reading.
  std::string out;
  out.reserve(s.size());
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = b[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    std::size_t good = 1;  // bytes that form a valid prefix so far
    if (len != 0) {
      for (std::size_t k = 1; k < len && i + k < n; ++k) {
        unsigned char x = b[i + k];
        bool ok = k == 1 ? (x >= lo && x <= hi) : (x >= 0x80 && x <= 0xBF);
        if (!ok) break;
        ++good;
      }
    }
    if (len != 0 && good == len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only the valid prefix is skipped, so the byte that broke the sequence is read afresh: E2
      // 82 41 gives one U+FFFD, then A.
      i += good;
    }
  }
  return out;
}

std::string display(const fs::path& path) { return to_utf8_lossy(path.native()); }

}  // namespace velmor::paths
