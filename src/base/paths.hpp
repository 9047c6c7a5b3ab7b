#pragma once
// The one containment check for paths that come from outside: a sync listing,
// a remote, an archive entry, a typed file name or a bridge message. A path
// that passes stays inside its root: no absolute part, no "..", no NUL, and no
// symbolic link on the way that could lead out.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::paths {

// True for a relative path made of plain names: not empty, not absolute, no
// "." or ".." component, no empty component, no NUL and no backslash (which
// another system would read as a separator).
bool is_clean_relative(std::string_view rel);

// root / rel when rel is clean and no component of it that already exists
// under root is a symbolic link; nullopt otherwise.
std::optional<std::filesystem::path> contained(const std::filesystem::path& root, std::string_view rel);

// True when `path`, taken lexically, lies inside `root` (or is root itself).
bool lexically_within(const std::filesystem::path& root, const std::filesystem::path& path);

// A '/'-separated path taken apart by its text alone, never the file system:
// the one lexical walker behind containment checks, the page's path helpers,
// picked-file keys and archive entry names.
struct PathWalk {
  bool absolute = false;
  // The text ends with "/" or "/.": it names a folder.
  bool trailing_slash = false;
  // Every component except empty ones and ".", as written (".." kept).
  std::vector<std::string_view> steps;
  // The components with each ".." applied to the one before it. A relative
  // path keeps the ".." that climb above its start at its front; an absolute
  // one drops them ("/.." is "/").
  std::vector<std::string_view> resolved;
  // Some ".." climbed above the start at the point where it stood, even if
  // later components came back down ("../a" and "a/../../a" both do).
  bool climbs_out = false;
};

// The views in the answer point into `path`.
PathWalk walk_path(std::string_view path);

// resolved joined with "/", led by "/" when absolute; "." for an empty
// relative answer.
std::string joined(const PathWalk& walk);

// A path's text for messages and JSON, with invalid UTF-8 replaced by U+FFFD.
std::string display(const std::filesystem::path& path);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace velmor::paths
