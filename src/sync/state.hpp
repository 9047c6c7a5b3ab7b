#pragma once
// What the sync engine remembers between runs. Three files per pair of
// endpoints live in the configuration folder's "sync" folder: the base index
// (what both sides last agreed on), the journal (transfers a run planned and
// may not have finished) and the hub file (which remote store the base refers
// to). Two live in the remote folder's root, shared by every device: the
// tombstones (recent deletions) and the history (the hashes each path has had).
//
// Every file is read and written whole; JSON is compact, path-keyed objects
// come in byte order. Reading is strict: a record that lacks a key, repeats
// one or holds a value of another type makes the whole file count as empty,
// so a damaged file starts the engine over from empty state instead of
// feeding it half a picture.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "shell/app.hpp"
#include "sync/provider.hpp"

namespace velmor::sync {

inline constexpr std::string_view kTombstonesFile = ".velmor-tombstones.json";
inline constexpr std::string_view kHistoryFile = ".velmor-history.json";

// A value of the base index.
struct BaseEntry {
  std::string hash;          // the hash both sides had; empty when the store gave none
  std::uint64_t mtime_ms = 0;  // the local file's time as the run knew it; 0 when unknown
  bool operator==(const BaseEntry&) const = default;
};

// A planned transfer in the journal.
struct Intent {
  bool up = false;   // true: local to remote
  std::string hash;  // the source's hash when the transfer was planned
  bool operator==(const Intent&) const = default;
};

// A deletion some device carried out.
struct Tombstone {
  std::string path;
  std::string hash;
  std::uint64_t ts = 0;  // ms since the epoch
  std::string device;    // the run tag of the run that deleted it
  bool operator==(const Tombstone&) const = default;
};

// The hashes a remote path has had, newest first, at most 20.
struct HistoryEntry {
  std::vector<std::string> h;
  std::uint64_t t = 0;  // ms since the epoch of the last change
  bool operator==(const HistoryEntry&) const = default;
};

using BaseMap = std::map<std::string, BaseEntry>;
using JournalMap = std::map<std::string, std::vector<Intent>>;
using TombstoneMap = std::map<std::string, Tombstone>;
using HistoryMap = std::map<std::string, HistoryEntry>;

// ---------------------------------------------------------------------------
// The pair's files

// "<config>/sync", where every pair's files live; not made here. Throws
// CommandError when the configuration folder is unknown.
std::filesystem::path state_folder(const App& app);

// "<config>/sync/base-<16 hex digits>.json", the digits the start of the MD5
// of local root, NUL, remote key. Creates the "sync" folder. Throws
// CommandError when the configuration folder is unknown or cannot be made.
std::filesystem::path base_index_path(const App& app, std::string_view local_root, std::string_view remote_key,
                                      const base::FileOps& ops);

// The journal and hub files beside a base index: its name with the extension
// replaced by "journal" and "hub".
std::filesystem::path journal_path(const std::filesystem::path& base_index);
std::filesystem::path hub_path(const std::filesystem::path& base_index);

// Never fails: a missing, unreadable or invalid file is an empty index.
// `text`, when given, receives the bytes read (nullopt when none could be),
// for save_base to compare against.
BaseMap load_base(const std::filesystem::path& path, const base::FileOps& ops,
                  std::optional<std::string>* text = nullptr);
// Through the crash-safe writer; throws CommandError with the failure's text.
// With `on_disk`, the bytes the file is known to hold, a base that encodes
// to exactly those bytes is not written again (a run that changed nothing
// costs no write and no flush); after a write it holds the new bytes.
void save_base(const std::filesystem::path& path, const BaseMap& base,
               const base::FileOps& ops, std::optional<std::string>* on_disk = nullptr);

BaseMap parse_base(std::string_view json);
std::string encode_base(const BaseMap& base);

// The journal the run keeps of its planned transfers.
class Journal {
 public:
  virtual ~Journal() = default;
  // Empty when there is nothing; never fails.
  virtual JournalMap load() = 0;
  // Failures are swallowed: the next run sees the older journal.
  virtual void save(const JournalMap& journal) = 0;
};

// The journal kept in a file, deleted rather than written empty.
class FileJournal : public Journal {
 public:
  // `ops` must outlive the journal.
  explicit FileJournal(std::filesystem::path path, const base::FileOps& ops)
      : path_(std::move(path)), ops_(&ops) {}
  JournalMap load() override;
  void save(const JournalMap& journal) override;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  const base::FileOps* ops_;
};

JournalMap parse_journal(std::string_view json);
std::string encode_journal(const JournalMap& journal);

// Adds an intent unless the path already holds the same one.
void add_intent(JournalMap& journal, const std::string& path, Intent intent);

// True when the store gives an identity and the hub file, read, holds another
// one (surrounding white space aside): the base index then refers to a store
// that is no longer there. A missing hub file, or one whose text is not
// UTF-8, means no change; a hub file that cannot be read throws CommandError
// with the failure's text, since the base may belong to another store.
bool hub_changed(const std::filesystem::path& hub_file, const std::optional<std::string>& identity,
                 const base::FileOps& ops);

// Writes the identity (no line end) unless the file already holds it.
// Answers whether the file names the store now: false when it could not be
// written (which is no error of the run's). Without an identity there is
// nothing to write, and it answers true.
bool record_hub(const std::filesystem::path& hub_file, const std::optional<std::string>& identity,
                const base::FileOps& ops);

// Whether the hub file holds `identity` (surrounding white space aside);
// false when it is missing or cannot be read.
bool hub_recorded(const std::filesystem::path& hub_file, const std::string& identity, const base::FileOps& ops);

// ---------------------------------------------------------------------------
// The remote's files, read through the remote provider. A read failure (other
// than "not there") is the run's error and propagates; an absent or invalid
// file is empty.
//
// Any device, or a stray copy, can make these files large, so they are read
// in one pass that builds the records as it meets them, and a file larger
// than kMaxRemoteStateBytes or nested deeper than kMaxStateDepth is taken as
// damaged without being read whole. A real hub stays far below the bound:
// 20,000 notes that each had 20 versions write about 14 MiB of history.

inline constexpr std::uint64_t kMaxRemoteStateBytes = 16u << 20;
// The records need three levels; the rest is room for keys of later versions.
inline constexpr std::size_t kMaxStateDepth = 64;

// How a remote state file was read.
struct RemoteStateRead {
  // True when `hash` tells the file as read: its content hash, or nullopt
  // for no file. False when it was not read whole (too large).
  bool known = false;
  std::optional<std::string> hash;
  // Set when the file was set aside as damaged: the run's warning.
  std::optional<std::string> warning;
};

TombstoneMap read_tombstones(SyncProvider& remote, RemoteStateRead* how = nullptr);
HistoryMap read_history(SyncProvider& remote, RemoteStateRead* how = nullptr);

// True when the file is still the one `how` describes, by the store's
// hash_now, so it need not be read and merged again before it is rewritten.
bool unchanged_since(SyncProvider& remote, std::string_view file, const RemoteStateRead& how);

// Keyed by path; of two elements for one path the later counts.
TombstoneMap parse_tombstones(std::string_view json);
HistoryMap parse_history(std::string_view json);
// The array in ascending path order, one element per path.
std::string encode_tombstones(const TombstoneMap& tombstones);
std::string encode_history(const HistoryMap& history);

// ---------------------------------------------------------------------------

// Refuses a run against a folder that vanished after it was synced (an
// unmounted disk, a folder moved away), which would otherwise spread mass
// deletions: the message "<label> was not found: <folder>. Sync did not run,
// so nothing was removed." when folder is not an existing folder and the
// pair's base index has entries; nullopt (go ahead) otherwise.
std::optional<std::string> check_synced_folder(const App& app, std::string_view local_root,
                                               std::string_view remote_key, std::string_view folder,
                                               std::string_view label,
                                               const base::FileOps& ops);

}  // namespace velmor::sync
