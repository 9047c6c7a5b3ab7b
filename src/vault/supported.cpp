/*
 * Decides from a path's last name alone whether its kind is denied, without touching the disk. The
 * name is folded to lower case first because the list holds lower-case entries and the search
 * compares bytes.
 */
#include "vault/supported.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "base/text.hpp"
#include "vault/util.hpp"

namespace velmor {

namespace {

// Sorted, for a binary search.
constexpr std::array<std::string_view, 79> kDenied = {
    "7z",   "a",     "aac",  "ai",    "apk",  "avi",  "avif",  "bin",  "bmp",     "bz2",    "class",
    "dat",  "db",    "dll",  "dmg",   "doc",  "docx", "dylib", "eot",  "exe",     "flac",   "flv",
    "gif",  "gz",    "heic", "heif",  "icns", "ico",  "iso",   "jar",  "jpeg",    "jpg",    "lib",
    "m4a",  "m4v",   "mkv",  "mov",   "mp3",  "mp4",  "msi",   "node", "o",       "obj",    "odp",
    "ods",  "odt",   "oga",  "ogg",   "otf",  "pdb",  "pdf",   "png",  "ppt",     "pptx",   "psd",
    "rar",  "so",    "sqlite", "sqlite3", "svgz", "tar", "tgz", "tif", "tiff",   "ttf",    "war",
    "wasm", "wav",   "webm", "webp",  "wma",  "wmv",  "woff",  "woff2", "xls",    "xlsx",   "xz",
    "zip",  "zst",
};
// An entry added out of order would make the binary search miss names, so it stops the build
// instead.
static_assert(std::is_sorted(kDenied.begin(), kDenied.end()));

bool denied(std::string_view candidate) {
  return std::binary_search(kDenied.begin(), kDenied.end(), candidate);
}

}  // namespace

bool path_supported(std::string_view path) {
  std::string name = vault::final_name(path);
  if (name.empty() || !base::is_valid_utf8(name)) return true;
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::size_t dot = name.rfind('.');
  // Only the last extension counts: "x.tar.GZ" is tested as "gz". A dot at position 0 is left to
  // the test below, which refuses "png" and ".png" alike.
  if (dot != std::string::npos && dot > 0 && denied(std::string_view(name).substr(dot + 1))) return false;
  std::string_view bare = name;
  if (bare.front() == '.') bare.remove_prefix(1);
  return bare.empty() || !denied(bare);
}

}  // namespace velmor
