#pragma once
// The knowledge base as the core serves it: a folder of Markdown notes,
// listed, searched and added to. Every call walks the folder tree; without a
// KbCache it reads every note again, with one only the notes that changed.
#include <sys/stat.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/file_ops.hpp"
#include "base/json.hpp"
#include "base/json_writer.hpp"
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

// The items as the JSON array to_json gives, byte for byte, written straight
// out: an answer of many thousand entries costs no tree of objects first.
base::JsonText kb_items_json(const std::vector<KbItem>& items);

// Appends the entries under folder (not below dot or underscore folders, no
// symbolic links) in the order the file system gives them. With a query
// (trimmed and lower-cased), only entries that contain it, scored. A folder
// that cannot be read fails the whole scan with an IoError; a single file
// that cannot be read or is not UTF-8 is skipped.
void kb_walk(const std::filesystem::path& folder, const std::optional<std::string>& query,
             std::vector<KbItem>& out, const base::FileOps& ops);

// What the core keeps of the knowledge-base folder between calls, so that a
// search as the user types answers from memory instead of reading every
// note again: each note's record and text, read again whenever its size,
// times or inode differ from those it was read with (one look at the file
// per note and call), and the last search's matches, so that a query that
// only grew from it looks at those alone (at the lines they matched in,
// where those are few). The text kept is bounded; notes past the bound have
// their bodies read from disk at each search. One folder at a time;
// safe to use from several threads at once.
class KbCache {
 public:
  static constexpr std::size_t kDefaultTextBytes = 256u << 20;
  explicit KbCache(std::size_t max_text_bytes = kDefaultTextBytes) : max_text_bytes_(max_text_bytes) {}

  // kb_walk's answer, from what is kept where it is still current.
  void walk(const std::filesystem::path& folder, const std::optional<std::string>& query,
            std::vector<KbItem>& out, const base::FileOps& ops);

  struct Note;

 private:
  struct Flight;
  // Each path the last search matched, with the lines it matched them in
  // when those were few enough to keep.
  using Matches = std::unordered_map<std::string, std::optional<std::string>>;

  std::mutex mu_;
  std::string root_;
  std::map<std::string, std::shared_ptr<const Note>> notes_;
  std::size_t max_text_bytes_;
  std::uint64_t generation_ = 0;  // counts the stores; a note carries the one it came with
  // The last search: its query, the paths it matched, and the generation
  // up to which that answer covers the notes.
  std::string last_query_;
  std::shared_ptr<const Matches> last_matches_;
  std::uint64_t last_generation_ = 0;
  // The searches under way, oldest first, all in one folder.
  std::string flight_root_;
  std::vector<std::shared_ptr<Flight>> flights_;
  std::condition_variable flight_done_;
};

// Newest change first. Throws CommandError "KB folder not found: <root>".
std::vector<KbItem> kb_list(const std::string& root, const base::FileOps& ops, KbCache* cache = nullptr);

// Best score first, then newest change; a blank query lists.
std::vector<KbItem> kb_search(const std::string& root, const std::string& query,
                              const base::FileOps& ops, KbCache* cache = nullptr);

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
