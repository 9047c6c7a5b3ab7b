#pragma once
// The one containment check for paths that come from outside: a sync listing,
// a remote, an archive entry, a typed file name or a bridge message. A path
// that passes stays inside its root: no absolute part, no "..", no NUL, and no
// symbolic link on the way that could lead out.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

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

// A path's text for messages and JSON, with invalid UTF-8 replaced by U+FFFD.
std::string display(const std::filesystem::path& path);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string to_utf8_lossy(std::string_view bytes);

}  // namespace velmor::paths
