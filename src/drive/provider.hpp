#pragma once
// One folder of the user's Google Drive as one end of a sync run.
//
// Drive is not a path-addressed store: items have ids, a name and parent
// folders, and one folder may hold several items of one name. The provider
// turns that into the engine's model of one file per relative path: the
// listing joins names with "/" depth first, and of two files claiming one
// path the older goes to Drive's trash. What the listing met is kept in a
// path cache for the run, so the file operations after it need no look-ups.
//
// Where the store allows what the engine cannot take, the provider keeps the
// user's files safe:
//  - a name holding "/" is one segment on Drive but would read as two here
//    (a root file "a/b.md" would take the place of b.md in folder a, and the
//    duplicate rule would then trash the real one): such an item, a folder
//    with everything below it, is left out of the listing and the cache;
//  - a removal trashes the files of the name only, never a folder, so one
//    deletion here never takes a whole subtree on Drive with it;
//  - a missing folder is made once even when several copies need it at the
//    same moment;
//  - a lock record is made with its text in one request, so no device ever
//    meets an empty record;
//  - the older of two files claiming one path goes to the trash only while
//    this run's own lock record stands: the engine's first look comes
//    before its lock, and a trash then would change the folder under
//    another device's run, perhaps taking the very file that run just
//    wrote. Before that the older is only left out of the listing;
//  - the re-check before a change reads the file's digest and whether it is
//    trashed: Drive still serves a trashed file by its id and accepts
//    uploads into it.
//
// A provider lives for one run and is called from the run's copy threads at
// once; the path cache's lock is never held while a request is out.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/file_ops.hpp"
#include "drive/records.hpp"
#include "drive/request.hpp"
#include "sync/provider.hpp"

namespace velmor::drive {

// An entry of the path cache. Only files met by the listing carry a time.
struct Node {
  std::string id;
  bool is_folder = false;
  std::uint64_t mtime_ms = 0;
  bool operator==(const Node&) const = default;
};

using NodeMap = std::map<std::string, Node>;

// Folders listed together in one paged query (their terms joined by "or").
inline constexpr std::size_t kFoldersPerQuery = 40;

class DriveProvider : public sync::SyncProvider {
 public:
  // `cursor_path`: the change-cursor file, none to go without one. `ops`
  // stands behind that file.
  DriveProvider(Session session, std::string root_id, std::optional<std::filesystem::path> cursor_path,
                const base::FileOps& ops);

  std::vector<sync::FileEntry> list() override;
  sync::Bytes read(const std::string& rel) override;
  void write(const std::string& rel, std::span<const std::uint8_t> bytes) override;
  void remove(const std::string& rel) override;
  std::optional<sync::Bytes> read_opt(const std::string& rel) override;
  std::optional<bool> remote_unchanged_hint() override;
  std::optional<std::string> change_cursor_now() override;
  void store_change_cursor(const std::string& cursor) override;
  std::optional<std::string> hub_identity() override;
  std::vector<sync::LockFile> lock_list() override;
  void lock_write(std::span<const std::uint8_t> record) override;
  void lock_remove(const std::string& name) override;
  std::optional<std::string> hash_now(const std::string& rel) override;
  // Asked of Drive's metadata, so a state file too large to take is never
  // downloaded to find out.
  std::optional<std::uint64_t> file_size(const std::string& rel) override;

  // Every non-trashed child of one folder, all pages, in reply order.
  std::vector<DriveFile> list_folder(const std::string& folder_id);
  // The item at a relative path: the cache, else one query per segment
  // (empty segments dropped), the first match of each. Caches what it finds
  // under the text given.
  std::optional<Node> node_for(const std::string& rel);
  // Moves an item to Drive's trash; an item already gone counts as trashed.
  void trash_by_id(const std::string& id);
  // Replaces a file's whole content.
  void upload_content(const std::string& id, std::span<const std::uint8_t> bytes);

  // What the cache holds for a path now.
  std::optional<Node> cached(const std::string& rel) const;

  const Session& session() const { return session_; }
  const std::string& root_id() const { return root_id_; }

 private:
  using Children = std::unordered_map<std::string, std::vector<DriveFile>>;

  Children list_tree();
  void list_together(const std::vector<std::string>& folder_ids, Children& into);
  // Where the listing put a path's entry, and that file's time to the
  // millisecond.
  struct Met {
    std::size_t at = 0;
    std::uint64_t precise_ms = 0;
  };
  void walk(const Children& tree, const std::string& folder_id, const std::string& prefix,
            std::vector<sync::FileEntry>& out, std::unordered_map<std::string, Met>& first_at, NodeMap& nodes,
            std::vector<std::string>& path_ids);
  std::string folder_for_write(const std::string& dir);
  // One multipart request that makes the file with its content.
  HttpOutcome create_with_content(const std::string& parent_id, std::string_view name,
                                  std::span<const std::uint8_t> bytes);
  // The folder a path's last segment lives in, as a removal finds it: the
  // root, the directory part's node, or none when that does not exist.
  std::optional<std::string> existing_parent(const std::string& rel);
  void put_cache(const std::string& rel, Node node);
  void drop_cache(const std::string& rel);
  std::string file_url(const std::string& id, std::string_view query) const;

  Session session_;
  std::string root_id_;
  std::optional<std::filesystem::path> cursor_path_;
  base::FileOps ops_;

  mutable std::mutex nodes_mu_;
  NodeMap nodes_;

  // The lock records this provider made and has not removed.
  bool holds_lock() const;
  mutable std::mutex locks_mu_;
  std::set<std::string> own_locks_;

  // One lock per folder path being made, so concurrent writes into one
  // missing folder make it once.
  std::mutex making_mu_;
  std::map<std::string, std::shared_ptr<std::mutex>> making_;
};

}  // namespace velmor::drive
