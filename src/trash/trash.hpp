#pragma once
// The workspace trash: files and folders deleted in the phone layout stay
// inside the workspace folder they came from, in its hidden ".trash" folder,
// with "index.json" remembering where each entry lived, so they can be put
// back, deleted for good one by one, or emptied all at once.
//
// What keeps the user's files safe here:
// - A trashed name (an argument or an index entry) is used only when it is
//   one plain path component; anything else is "not in the trash", so no
//   name can reach outside ".trash" (say "../notes", which would otherwise
//   delete the notes folder).
// - Every move into or out of the trash is a rename that never replaces
//   what is at the new name (Linux's plain rename would swallow an empty
//   folder or a dangling link there); a taken name gives the next free one.
// - The index is written by the one crash-safe writer, so a crash leaves the
//   old index or the new one.
// - Deleting and emptying remove a trashed symbolic link as a link, never
//   what it points at.
//
// The index is never cached: every call reads it anew and writes it back
// before returning when it changed it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/json.hpp"
#include "shell/command_table.hpp"

namespace velmor::trash {

struct TrashItem {
  // The entry's name inside the trash folder: one path component.
  std::string trashedName;
  // The path it had, exactly as the caller gave it.
  std::string originalPath;
  // Its own name, kept whole even when the trashed name had to be cut.
  std::string name;
  std::uint64_t deletedMs = 0;

  bool operator==(const TrashItem&) const = default;
};

// {"trashedName", "originalPath", "name", "deletedMs"} in that order.
Json to_json(const TrashItem& item);

// Milliseconds since the epoch; 0 for a clock that reads earlier.
using Clock = std::function<std::uint64_t()>;
std::uint64_t system_clock_ms();

// The root joined with ".trash".
std::filesystem::path trash_dir(const std::string& root);

// True for a name that can only mean an entry directly inside the trash
// folder: not empty, not "." or "..", no "/" and no NUL.
bool is_one_component(std::string_view name);

// The index, or an empty list when it is missing, unreadable, or not exactly
// an array of items (one bad element, a repeated key, a negative or
// fractional time, or trailing text empties it all). Entries whose trashed
// name is not one component, or whose original path is empty or holds a NUL,
// are left out. Never fails.
std::vector<TrashItem> load_trash_index(const std::string& root, const base::FileOps& ops);

// Writes the index compactly through the crash-safe writer. Does not create
// the trash folder: without it this fails with the system's text.
void save_trash_index(const std::string& root, const std::vector<TrashItem>& items,
                      const base::FileOps& ops);

// The trashed name for `name` at `ms`, with the counter when `counter` > 0:
// "{ms}-{name}" or "{ms}-{counter}-{name}", the name part cut at a UTF-8
// boundary so the whole fits 255 bytes.
std::string trashed_name_for(std::uint64_t ms, std::size_t counter, std::string_view name);

// The entry's own name: the last component of `path`, or "file" when there
// is none or it is not valid UTF-8.
std::string entry_name(const std::string& path);

// The "(restored)" names tried when the original place is taken: n = 1 gives
// "notes (restored).md", n = 2 "notes (restored 2).md", and so on.
std::filesystem::path restored_name(const std::filesystem::path& target, std::size_t n);

// The commands' bodies. Failures throw CommandError (IoError for the
// system's own text).
std::string trash_path(const std::string& root, const std::string& path, const Clock& clock,
                       const base::FileOps& ops);
std::vector<TrashItem> list_trash(const std::string& root, const base::FileOps& ops);
std::string restore_trash(const std::string& root, const std::string& trashed_name,
                          const base::FileOps& ops);
void delete_trash(const std::string& root, const std::string& trashed_name,
                  const base::FileOps& ops);
void empty_trash(const std::string& root, const base::FileOps& ops);

inline constexpr const char* kNotInTrash = "Item not found in trash";

void register_commands(CommandTable& table);

}  // namespace velmor::trash
