#pragma once
// The drive-shaped remote played by the fake Google server rather than by
// the model's store file, so that the devices' runs go through the real
// Drive provider over HTTP.
//
// The fake lives in the simulator's own process and each device's run
// reaches it on 127.0.0.1 with a token of its own. The world's acts on the
// remote (another app's edits, two files at one name, lock records left by
// crashes, the switch to another folder) go through the fake's controls,
// and the oracle reads the fake's files as the same DriveState it reads of
// the model, so every promise is checked by one piece of code.
//
// What the model's store records of its own (who changed what, and when
// each device last listed it) is read back from the fake's request log:
// each device's token names its requests.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "drive/provider.hpp"
#include "sync/provider.hpp"
#include "sync/sim/drive_remote.hpp"

namespace velmor::fake {
class FakeGoogle;
}

namespace velmor::sim {

// The Drive folder the runs sync with, as the page asks for it.
inline constexpr const char* kFakeDriveFolder = "velmor/kb";

// The device's bearer token at the fake.
std::string fake_drive_token(const std::string& device);

class FakeDrive {
 public:
  // Accepts a token for each of `devices`; the service's clock starts at
  // `now`. Devices forked after this share its clock.
  FakeDrive(std::uint64_t now, const std::vector<std::string>& devices);
  ~FakeDrive();
  FakeDrive(const FakeDrive&) = delete;
  FakeDrive& operator=(const FakeDrive&) = delete;

  std::uint16_t port() const;

  // The fake's files in the model's shape: the synced folder's files, its
  // trash and the folders synced before, its lock records, and the record
  // of changes and listings.
  DriveState load() const;
  // What the world writes back of a loaded state: the service's time for
  // the next step, and the complaints it has read.
  void adopt(const DriveState& state);

  // Another app writes `path`: the file sync sees there, else a new one.
  void put(const std::string& path, const std::string& content, std::uint64_t mtime);
  // A file of its own at `path`, beside any other of that name.
  void add(const std::string& path, const std::string& content, std::uint64_t mtime);
  // A lock record, as a crashed run leaves it.
  void add_lock(const std::string& record, std::uint64_t mtime);
  // The synced folder's name now leads to another folder holding `files`;
  // the old one stays in the drive under another name.
  void switch_folder(const std::vector<DriveFile>& files, std::uint64_t now);
  void hide_digest_of(const std::string& name);

  // After a run of `device`: its requests since the last call become its
  // changes and listings; `events` is the run's seam log, which says
  // whether the change hint answered "nothing changed".
  void absorb(const std::string& device, const std::string& events);

 private:
  void other_changed();
  void set_time(std::uint64_t now);

  std::unique_ptr<fake::FakeGoogle> google_;
  std::string parent_id_, kb_id_;
  std::vector<std::string> away_;  // folders synced before
  std::map<std::string, std::string> devices_;  // token → device
  std::size_t scanned_ = 0;                     // requests absorbed
  DriveState meta_;  // seq, changes, listings and complaints only
  // Each device's last hint request: when it had last listed, and the
  // changes made by then.
  struct Hint {
    std::optional<std::uint64_t> listed;
    std::uint64_t seq = 0;
  };
  std::map<std::string, Hint> hints_;
};

// Called as a device's run clock moves on, so the fake stamps the true time
// of the run (the model's store does the same with its own clock).
void fake_drive_elapsed(std::uint64_t ms);

// The real Drive provider as the engine's remote, each call counted and
// struck at the seam under the name the model's store gives it, so a
// scenario's fault at "the third lock call" strikes the same call. A
// failure the seam draws is an error answer before anything changed, except
// an I/O error on a change, which the fake makes and then breaks the reply
// off, and "gone", which another app's deletion makes true first. What was
// written is logged for the oracle as the model's store logs it.
class SeamedDrive : public sync::SyncProvider {
 public:
  SeamedDrive(drive::DriveProvider& inner, std::filesystem::path hub);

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
  std::optional<std::uint64_t> file_size(const std::string& rel) override;
  std::vector<sync::LockFile> lock_list() override;
  void lock_write(std::span<const std::uint8_t> record) override;
  void lock_remove(const std::string& name) override;
  std::optional<std::string> hash_now(const std::string& rel) override;
  void begin_write_batch() override { inner_.begin_write_batch(); }
  void end_write_batch() override { inner_.end_write_batch(); }

 private:
  // Counts the call at the seam. A failure it draws is thrown, except "the
  // file gone": someone else deletes the file for good just now, and the
  // call answers as it would for a missing file (true).
  bool struck(const char* op, const std::string& rel, bool mutating);
  // Has the fake break off the reply to the change this call is about to
  // make, the change itself made.
  void lose_reply(const char* op, const std::string& rel);

  drive::DriveProvider& inner_;
  std::filesystem::path hub_;
};

}  // namespace velmor::sim
