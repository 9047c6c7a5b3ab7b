#pragma once
// The second kind of shared remote a scenario may draw: a store shaped like
// a cloud drive rather than a folder. Files are objects with ids, so two can
// carry one name; some report no digest; every lock record is a file of its
// own; a change counter answers the "nothing changed" hint and the cursor;
// and the store has an identity that changes when the user points sync at
// another folder of the drive.
//
// The store is one file under the scenario's folder, read and replaced whole
// by every call, so the device processes and the parent see one store, a
// copy of the world copies it, and a seed replays it byte for byte. Its
// calls go through the seam's counter (failures, kills and cuts strike them
// as they strike a hub folder's calls), but it is written past the seam: a
// power cut rolls back the device that cut, never the service.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sync/provider.hpp"

namespace velmor::sim {

struct DriveFile {
  std::uint64_t id = 0;
  std::string path;
  std::string content;
  std::uint64_t mtime = 0;
  bool trashed = false;
};

// Who changed what, for the oracle: a change by another party after a
// device last listed the store must keep that device's hint false.
struct DriveChange {
  std::uint64_t seq = 0;
  std::string author;  // a device's name, or "other" for anyone else
  // A file sync removed (into the drive's trash), for the evidence check of
  // a name whose older twin then shows again.
  bool removed = false;
  std::string path, content;
};

struct DriveState {
  std::string identity;
  std::uint64_t next_id = 1;
  std::uint64_t seq = 0;            // the change counter
  std::uint64_t server_now = 0;     // the true time when the current run began
  std::vector<DriveFile> files;     // trashed ones included
  std::vector<DriveFile> away;      // the folder sync pointed at before
  std::vector<DriveFile> locks;     // lock records: path is the record's name
  std::map<std::string, std::uint64_t> cursors;  // device → stored cursor
  std::map<std::string, std::uint64_t> listed;   // device → counter at its last listing
  std::map<std::string, std::uint64_t> lists;    // device → listings so far
  std::vector<DriveChange> changes;
  std::vector<std::string> complaints;  // promises a run broke, found by the store's calls
};

// The store's folder beside the hub folder.
std::filesystem::path drive_dir(const std::filesystem::path& hub);
bool drive_exists(const std::filesystem::path& hub);
DriveState drive_load(const std::filesystem::path& hub);
void drive_save(const std::filesystem::path& hub, const DriveState& state);

// The file sync sees at `path`: of several, the newest (the later id on a
// tie), as the engine keeps the newer of a name listed twice.
const DriveFile* drive_current(const DriveState& state, const std::string& path);
// Visible names (no dot name, no part file) → the content sync sees there.
std::map<std::string, std::string> drive_view(const DriveState& state);
// Every content the drive still keeps: hidden twins, its trash and the
// folder sync pointed at before.
std::set<std::string> drive_kept(const DriveState& state);
std::multiset<std::string> drive_trash(const DriveState& state);

// Writes `path` as the service would for `author`: updates the current file
// or creates one, dated `mtime`.
void drive_put(DriveState& state, const std::string& author, const std::string& path, const std::string& content,
               std::uint64_t mtime);

// The provider a device process syncs against.
class DriveRemote : public sync::SyncProvider {
 public:
  // `device` names the stored cursor; `hashless` hides the digest of the
  // name the oracle expects hidden; `elapsed` is how far the run's clock
  // has come since the run began.
  DriveRemote(std::filesystem::path hub, std::string device, bool hashless, std::function<std::uint64_t()> elapsed);

  std::vector<sync::FileEntry> list() override;
  sync::Bytes read(const std::string& rel) override;
  void write(const std::string& rel, std::span<const std::uint8_t> bytes) override;
  void remove(const std::string& rel) override;
  std::optional<sync::Bytes> read_opt(const std::string& rel) override;
  std::optional<bool> remote_unchanged_hint() override;
  std::optional<std::string> change_cursor_now() override;
  void store_change_cursor(const std::string& cursor) override;
  std::optional<std::string> hub_identity() override;
  std::optional<std::uint64_t> mtime(const std::string& rel) override;
  std::vector<sync::LockFile> lock_list() override;
  void lock_write(std::span<const std::uint8_t> record) override;
  void lock_remove(const std::string& name) override;

 private:
  // Counts the call at the seam; a failure it draws is thrown, except "the
  // file gone", which deletes the file (someone else did) and answers as
  // the call would for a missing file: false then.
  bool call(const char* op, const std::string& rel, bool mutating);
  std::uint64_t now(const DriveState& state) const;

  std::filesystem::path hub_;
  std::string device_;
  bool hashless_;
  std::function<std::uint64_t()> elapsed_;
};

}  // namespace velmor::sim
