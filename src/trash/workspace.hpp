#pragma once
// The phone layout's own two folders, "notes" and "knowledge" under
// "mobile-workspace" in the application data folder (the roots the
// workspace trash works in), and the one-level listing its file browser
// shows, with project-plan notes marked.
//
// The listing must never hang or hold a note whole in memory: a ".md" entry
// is opened without blocking and read only when it turns out to be a regular
// file (a FIFO or a device named "x.md" would otherwise stall or never end),
// and it is streamed through a fixed buffer.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file_ops.hpp"
#include "base/json.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"

namespace velmor::trash {

struct MobileRoots {
  std::string notesRoot;
  std::string kbRoot;
};

struct MobileEntry {
  std::string name;
  std::string path;
  bool isDir = false;
  bool isPlan = false;
  std::uint64_t mtimeMs = 0;

  bool operator==(const MobileEntry&) const = default;
};

// {"notesRoot", "kbRoot"} and {"name", "path", "isDir", "isPlan", "mtimeMs"},
// in those orders.
Json to_json(const MobileRoots& roots);
Json to_json(const MobileEntry& entry);

// Makes both folders (with missing parents) under `data_dir` and names them.
// The notes folder first: when it cannot be made, the knowledge folder is not
// touched. Throws IoError.
MobileRoots mobile_roots(const std::filesystem::path& data_dir, const base::FileOps& ops);

// The entries directly inside `dir`, folders first, each group newest first,
// ties in the folder's own order. Hidden names and kinds the program does not
// open are left out. A missing `dir` or a file gives no entries; only a folder
// that cannot be opened fails (IoError).
std::vector<MobileEntry> mobile_list_dir(const std::string& dir, const base::FileOps& ops);

// True when the open regular file `fd` is valid UTF-8 throughout and holds
// the opener of a plan block. Read in `buffer`-sized pieces; false on a read
// failure.
bool stream_is_plan(int fd, std::vector<char>& buffer, const base::FileOps& ops);

void register_workspace_commands(CommandTable& table);

}  // namespace velmor::trash
