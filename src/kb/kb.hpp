#pragma once
// The knowledge base as the core serves it: a folder of Markdown notes,
// listed, searched and added to. No index and no cache: every call reads the
// folder tree and every note again.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file_ops.hpp"
#include "base/json.hpp"
#include "shell/command_table.hpp"

namespace velmor::kb {

// One entry as kb_list and kb_search return it; optional fields are left out
// of the JSON when empty.
struct KbItem {
  std::string path;
  std::string filename;
  std::string title;
  std::vector<std::string> tags;
  std::string type;
  std::string status;
  std::uint64_t created_ms = 0;
  std::uint64_t updated_ms = 0;
  std::optional<std::string> snippet;  // search only
  std::optional<std::int64_t> score;   // search only
  std::string id;
  bool needs_conversion = true;
  std::optional<std::string> conflict_of;
  std::optional<std::string> conflict_tag;
};

void to_json(Json& j, const KbItem& item);

// Appends the entries under folder (not below dot or underscore folders, no
// symbolic links) in the order the file system gives them. With a query
// (trimmed and lower-cased), only entries that contain it, scored. A folder
// that cannot be read fails the whole scan with an IoError; a single file
// that cannot be read or is not UTF-8 is skipped.
void kb_walk(const std::filesystem::path& folder, const std::optional<std::string>& query,
             std::vector<KbItem>& out, const base::FileOps& ops);

// Newest change first. Throws CommandError "KB folder not found: <root>".
std::vector<KbItem> kb_list(const std::string& root, const base::FileOps& ops);

// Best score first, then newest change; a blank query lists.
std::vector<KbItem> kb_search(const std::string& root, const std::string& query,
                              const base::FileOps& ops);

// Writes content under the last component of filename (else "note.md")
// directly in root, numbered "-2", "-3", ... when the name is taken; returns
// the full path written. The note is written whole before it gets a name,
// and a name is taken by a rename that never replaces, so concurrent creates
// of one name each get their own and a crash leaves no half note.
std::string kb_create(const std::string& root, const std::string& filename, const std::string& content,
                      const base::FileOps& ops);

// Every regular file under dir (dot and underscore folders included, links
// not followed) as (absolute path, path relative to root with "/").
void kb_collect_files(const std::filesystem::path& root, const std::filesystem::path& dir,
                      std::vector<std::pair<std::filesystem::path, std::string>>& out,
                      const base::FileOps& ops);

// Modification time in ms since the epoch; 0 before it.
std::uint64_t kb_mtime_ms(const struct stat& st);

void register_commands(CommandTable& table);

}  // namespace velmor::kb
