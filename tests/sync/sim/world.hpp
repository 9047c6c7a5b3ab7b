#pragma once
// The simulated world of one scenario: two or three devices, each with its
// own folder, configuration and data folders, system trash and clock, and
// one shared remote (a hub folder, or a store shaped like Drive); the
// user's steps on them; sync runs, made by each
// device's own long-lived process, alone or two at once, that may be
// failed, killed or cut at a chosen file call; and the oracle, which checks
// the engine's promises after every step from what the user did and what
// lies on the disks, never from the planner.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sync/sim/rng.hpp"
#include "sync/sim/seam.hpp"
#include "sync/state.hpp"

namespace velmor::sim {

class FakeDrive;
struct DriveState;

using Files = std::map<std::string, std::string>;  // path → content

// The files a sync lists under `dir`: no dot names, no part files, no links.
Files visible_files(const std::filesystem::path& dir);

struct Device {
  int id = 0;
  std::string name;
  std::filesystem::path home, local, config, data, systrash;
  std::int64_t skew_ms = 0;
  std::set<std::string> held;  // relative paths
  bool unmounted = false;  // the folder is away; "kb.away" holds it
  bool replaced = false;   // an empty folder took its place for good
  bool synced = false;     // has finished a run
};

// Something a user does on a device while one of its runs is under way, at
// a call of the run chosen by the scenario. It waits for a call at which
// the write gate is free: the editor takes the gate to save, and what
// another program changes while a run is inside the gate, between its last
// look at a file and its write, no run can see.
struct Act {
  enum class Kind {
    Write,   // another program writes `content` to `path` (made when missing)
    Delete,  // another program deletes `path`
    Move,    // `path` is renamed to `to`
    Save,    // the editor holds `path`, saves `content` `gap` calls later
             // with the text it saw (from before the run when `stale`, else
             // from when it took the hold), keeping a conflict copy when the
             // disk moved meanwhile, and lets go
    Unmount, // the folder to sync goes away (a disk pulled, a folder moved)
  };
  Kind kind = Kind::Write;
  // When: at the first call from number `call` on, when set; else at the
  // first call in `area`; with `at_path`, at the first call on that path
  // (on either side, a part file counting as its target) after one in
  // `area`.
  std::uint64_t call = 0;
  std::string area, at_path;
  std::string path, to, content;
  bool stale = false;
  std::string before;  // the file as the editor saw it before the run
  std::uint64_t gap = 0;
};

struct RunOptions {
  bool allow_mass_delete = false;
  bool restore = false;
  Fault fault;
  bool trash_refuses = false;  // the system trash says no (a removable disk)
  // The user's edit at this call of the run (0: none).
  std::uint64_t edit_at = 0;
  std::string edit_path;
  std::string edit_content;
  // Runs beside another run: what the disks show afterwards is not this
  // run's alone.
  bool together = false;
  // Copy threads, and the seed of the order they move in (drawn per run by
  // the world; set here only to fix them).
  unsigned parallel = 0;
  std::uint64_t turns = 0;
  std::vector<Act> acts;
};

// The editor sets a hold (or, with `release`, clears its holds) at about
// call `at` of a run, once the write gate is free.
struct HoldChange {
  std::uint64_t at = 0;  // 0: none
  std::string path;
  bool release = false;
};

// What the disks held before a run, for the checks after it.
struct PreRun {
  std::map<std::string, std::string> local, hub;
  std::multiset<std::string> trash;
  std::map<std::string, std::optional<std::string>> before;  // for a power cut's rollback
  // The drive's change counter and the device's listings of it, when the
  // remote is one.
  std::uint64_t drive_seq = 0, drive_lists = 0;
  // The device's base indexes, when users act during the run: what they
  // saved is judged against the base the run started from.
  std::vector<sync::BaseMap> bases;
  // The label of another installation's lock record on the remote that is
  // fresh by the device's clock for the whole of its run; empty if none.
  std::string foreign_lock;
};

// A device's long-lived process, which makes its runs: starting one per run
// would cost more than most runs take.
struct DeviceProcess {
  pid_t pid = -1;
  int cmd = -1, reply = -1;  // the parent's ends of the two pipes
};

struct RunResult {
  bool ok = false;
  bool guard = false;
  bool ended = false;  // killed or cut before it could answer
  bool asked = false;  // the guard tripped and the user was asked
  std::string text;    // the report's counts or the error
  std::uint64_t calls = 0;
  std::string fault_area;  // where the fault struck, "" if it did not
};

// What many scenarios add up to.
struct Stats {
  std::uint64_t scenarios = 0, runs = 0, failed_scenarios = 0;
  std::map<std::string, std::map<std::string, std::uint64_t>> faults;  // area → kind → count
  std::map<std::string, std::uint64_t> calls;                          // "area op" → calls made
  std::uint64_t acts = 0;  // users' acts during runs
  std::uint64_t conflicts = 0, guards = 0, deletions = 0;
  void add(const Stats& o);
  std::string encode() const;
  static Stats decode(const std::string& text);
};

class World {
 public:
  World(std::uint64_t seed, std::filesystem::path root, int devices, Stats* stats);
  ~World();
  // A copy of this world, disks and all, under another folder: the same
  // scenario then goes on from here once per fault tried.
  World(const World& other, std::filesystem::path root);
  World& operator=(const World&) = delete;

  Rng rng;
  std::vector<Device> devs;
  std::filesystem::path root, hub, canary;
  std::uint64_t now = 1714000000000;
  std::vector<std::string> violations;
  std::string trace;
  Stats* stats;
  bool hashless = false;  // the hub gives no digest for "f.txt"
  // Listings take unchanged files' hashes from a cache in the device's
  // data folder instead of reading them.
  bool hash_cache = false;
  // How many copy threads each run has, and their order: a stream of its
  // own, so the steps a seed draws stay what they were.
  Rng threads;

  void note(const std::string& line);
  std::string rel(const std::filesystem::path& p) const;

  // The user's steps.
  void write(int d, const std::string& path, const std::string& content);
  void remove(int d, const std::string& path);
  void rename(int d, const std::string& from, const std::string& to);
  // The editor's save with the text it last saw, `stale` choosing an older
  // one than the disk has.
  void guarded_save(int d, const std::string& path, const std::string& content, bool stale);
  // Another program changes a file of the shared folder.
  void hub_write(const std::string& path, const std::string& content);
  // A symbolic link at `path` in device d's folder, leading out of it to the
  // file nothing may write; and its removal.
  void make_link(int d, const std::string& path);
  void remove_link(int d, const std::string& path);
  void hold(int d, const std::string& path);
  void release_holds(int d);
  void pass_time(std::uint64_t ms);

  // Damage.
  void delete_state(int d);
  void garble_state(int d);
  void unmount(int d, bool leave_empty_folder);
  void remount(int d);
  // The old disk of a device whose folder was replaced comes back.
  void put_back(int d);
  void stale_lock();
  // A lock record stamped `ahead_ms` past the world's clock, in a file the
  // store last changed `changed_ago_ms` ago: what a device whose clock ran
  // ahead leaves when it loses power holding the lock.
  void future_lock(std::uint64_t ahead_ms, std::uint64_t changed_ago_ms);
  // A lock record left in the hub, the store dating its file `changed_at`.
  void place_lock(const std::string& record, std::uint64_t changed_at);

  // The shared remote is a store shaped like Drive instead of the hub
  // folder (the steps below are its own; see drive_remote.hpp).
  bool on_drive() const;
  void use_drive();
  // Set before use_drive(): the store is the fake Google server instead,
  // and the devices' runs go through the real Drive provider (see
  // drive_fake.hpp).
  bool real_drive = false;
  // Two devices upload one name at once: a file `b` beside the one there,
  // newer or older than it; where there is none, `a` and `b` both arrive.
  void drive_twins(const std::string& path, const std::string& a, const std::string& b, bool newer);
  // Crashed runs of two devices that are gone left their records.
  void drive_stale_records();
  // The user points sync at another folder of the drive: an older copy of
  // this one, drawn from `r` (some files missing, some older, or none).
  void drive_switch(Rng& r);

  // A run of device d; checks the promises about it.
  RunResult run(int d, const RunOptions& options);
  // Fault-free runs of the devices `ds` at once, one call at a time in an
  // order the seed draws among the runs whose clocks have come least far
  // (so none stalls); checks that at most one writes the remote at a time.
  // The first run gets `change`.
  std::vector<RunResult> run_together(const std::vector<int>& ds, const HoldChange& change);
  // A run, and after a tripped guard the user's answer (drawn from the seed
  // unless given): not now, allow the deletion, or restore.
  RunResult run_and_answer(int d, RunOptions options, std::optional<int> answer = std::nullopt);
  // Fault-free runs round the devices until they agree; false (with the
  // violation noted) when they do not within four rounds, or a fifth round
  // still changes something.
  bool converge();

  // The promises that hold after every step.
  void check(const std::string& after);
  // A promise a named scenario checks itself.
  void require(bool kept, const std::string& promise, const std::string& detail);
  // Device d's diagnostics log.
  std::string diag_log(int d) const;

  // Files of device d (visible); of the hub.
  Files local_files(int d) const;
  // Entries of device d's base index (a folder that vanished with none is
  // simply made again).
  std::size_t base_size(int d) const;
  // Paths both sides and the base agree on: what an emptied folder would
  // have the guard count.
  std::size_t settled_count(int d) const;
  Files hub_files() const;
  std::vector<std::string> paths_of(int d) const;

 private:
  void violate(const std::string& promise, const std::string& detail);
  // Device d's process, started when it has none.
  DeviceProcess& process(int d);
  PreRun pre_run(int d, const RunOptions& o);
  // A run's copy threads and their order, unless its options fix them.
  void draw_threads(RunOptions& o);
  bool send(int d, const RunOptions& o, bool stepped);
  int ended(int d);  // the ended process's wait status
  RunResult post_run(int d, const RunOptions& o, PreRun& pre, int status);
  std::filesystem::path run_log(int d) const;
  std::filesystem::path run_out(int d) const;
  void stop_processes();
  std::multiset<std::string> trash_contents(int d) const;
  void rollback(const std::map<std::string, std::optional<std::string>>& before, const std::string& log,
                Rng cut);
  void check_state_files(int d);
  // See PreRun::foreign_lock.
  std::string foreign_fresh_lock(int d) const;
  void check_base(int d, const std::set<std::string>& left_alone);
  // A user wrote over (or, with edited_over false, deleted) `content` at
  // `path`: that version need not survive any more. `hub_then`: what the
  // hub held when it happened, for an edit made during a run.
  void supersede(const std::string& path, const std::string& content, bool edited_over,
                 const Files* hub_then = nullptr);
  // Before a run of device d without a base entry for a path (a lost or
  // garbled base, a power cut, `restore`): bytes there that the hub once
  // held at that path, and that a user already wrote over, are that older
  // version to the engine, which the hub's newer one replaces.
  void let_go_old_copies(int d, bool restore);
  // A user saved `content` at `path` on device d (-1: a version of its own
  // whatever the hub held before).
  void saved(int d, const std::string& path, const std::string& content);
  // A user removed `path`, which held `old`.
  void removed_by_user(const std::string& path, const std::optional<std::string>& old);
  // A user renamed `from` (holding `content`) to `to` (which held `old_to`).
  void renamed_by_user(const std::string& from, const std::string& to, const std::string& content,
                       const std::optional<std::string>& old_to, const Files* hub_then);
  // An "A" line of device d's run: what a user did during it. The paths it
  // touched go to `acted`; what they hold then replaces the run's "before"
  // for a power cut's rollback.
  void acted_during(int d, const std::string& line, PreRun& pre, std::set<std::string>& acted);
  bool base_knows(int d, const std::string& path) const;
  // The hash device d's base index holds for `path`, when it holds one.
  std::optional<std::string> base_hash(int d, const std::string& path) const;
  bool is_let_go_version(int d, const std::string& path, const std::string& content) const;
  std::string maps_dump() const;
  // What only a drive can show after a run of `dev`: a hint that hid
  // another party's change, a run that succeeded without listing a store
  // others changed since its device last listed it (`ok`: the run
  // succeeded), and removals whose name an older twin keeps listed (handed
  // to `removed`, as the run's removals are checked).
  void drive_checks(const Device& dev, const PreRun& pre, bool ok,
                    const std::function<void(const std::string&, const std::string&)>& removed);
  // The drive-shaped store, the model's or the fake's, read and written
  // back whole.
  DriveState drive_state() const;
  void drive_store(const DriveState& state);
  // Every read of the disks below goes through these; `changed` forgets
  // them once anything may have written.
  const Files& seen(const std::filesystem::path& dir) const;
  const std::vector<sync::BaseMap>& bases(int d) const;
  void changed();

  std::vector<DeviceProcess> procs_;  // a copy of the world starts its own
  std::shared_ptr<FakeDrive> fake_drive_;
  std::map<std::string, int> required_;  // content → saved versions that must survive
  std::set<std::string> ever_;           // every content a user ever saved
  std::set<std::string> deleted_;        // contents a user deleted (evidence)
  std::set<std::string> deleted_names_;  // paths a user deleted or renamed away
  // Saves per (path, content): byte-equal saves at one path are one version
  // once the hub holds it, and an edit over it lets every copy go.
  std::map<std::pair<std::string, std::string>, int> saves_;
  std::map<std::string, std::set<std::string>> hub_had_;  // path → every content the hub showed there
  std::map<std::string, std::set<std::string>> local_had_;  // path → every content a device showed there
  std::set<std::pair<std::string, std::string>> edited_over_;  // (path, content) a user wrote over where seen
  std::string canary_sum_;
  mutable std::map<std::string, Files> seen_files_;
  mutable std::map<int, std::vector<sync::BaseMap>> seen_bases_;
  mutable std::map<int, std::multiset<std::string>> seen_trash_;
  bool strict_evidence_ = false;         // an allowMassDelete answer is no evidence
};

}  // namespace velmor::sim
