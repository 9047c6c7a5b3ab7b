#pragma once
// Unpacking archive entries into a folder without ever leaving it.
//
// An entry's name is outside input. Names with a NUL, a backslash or a
// leading "/" are refused, and a name whose ".." would climb above the
// folder is refused before anything is made for it. The folders on the way
// are opened one by one relative to the last, never through a symbolic link
// (O_NOFOLLOW), so a link already in the folder cannot carry a write out of
// it; no entry ever becomes a link. A file is streamed into a hidden sibling
// and renamed onto its name only once its CRC has checked out, so a damaged
// entry never replaces a file that was there, and a link at that name is
// replaced rather than written through.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/zip_archive.hpp"
#include "base/file_ops.hpp"

namespace velmor::backup {

// Where an entry goes: its path components below the folder (".." kept
// where it stays inside, so "a/../b.md" makes the folder a on the way), and
// whether it names a folder (its name ends with "/").
struct EntryPlace {
  std::vector<std::string> parts;
  bool folder = false;
};

// The place of a relative entry name, or nullopt when the entry is to be
// skipped: a NUL, a backslash, an absolute name, a climb above the folder, or
// a file name that ends on the folder itself ("", ".", "a/..").
std::optional<EntryPlace> place_entry(std::string_view rel);

struct Extraction {
  EntryPlace place;
  // Modification time to give the file, in ms since the epoch.
  std::optional<std::uint64_t> mtime_ms;
};

// Walks every entry of `zip` in directory order and opens it (a failure ends
// the walk); `decide` says where the entry goes, nullopt to skip it. Folders
// are created, files written, all through `ops`. Answers the number of files
// written. Failures throw CommandError; what was written before stays.
std::uint64_t extract_entries(ZipReader& zip, const std::filesystem::path& target,
                              const std::function<std::optional<Extraction>(const ZipEntry&)>& decide,
                              const base::FileOps& ops);

}  // namespace velmor::backup
