#pragma once
// The file-system seam as a device process of the simulator sees it: every
// call is counted, named by the area it touches (the device's folder, the
// shared folder, the trash, each state file), checked against the areas the
// run may touch and the paths the editor holds, and written to an event log
// the parent reads after the process ends, whatever way it ends. At the k-th
// call it can fail the call, or end the process there (a kill, or a power
// cut the parent then plays out from the log).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/file_ops.hpp"
#include "sync/turns.hpp"

namespace velmor::sim {

enum class FaultKind { None, Fail, Kill, Cut };
const char* fault_name(FaultKind kind);

struct Fault {
  FaultKind kind = FaultKind::None;
  std::uint64_t at = 0;  // the call it strikes, counted from 1; 0: none
  int err = 0;           // for Fail
  // When set, counts only calls in this area: "the n-th call on the base
  // index". Empty: every call counts.
  std::string area;
  // When not 0, each call from number `at` on may be struck, the call's
  // kind ("area op") as likely as any other kind however often the run
  // makes it, drawn from this seed and the call's number; with `area`, only
  // calls after the first one in that area. A failure may strike several
  // calls, a kill or a cut one. Starting late (at a drawn call, once the run
  // reads the tombstones, that is once it has planned, or once it moves a
  // file to the trash) gives the kinds at the end of a run (the trash, the
  // state files written last) the chances a fault that struck early would
  // take from them.
  std::uint64_t chance = 0;
};

// One call as the seam sees it, for a hook that acts at chosen calls.
struct SeamCall {
  std::uint64_t number = 0;  // counted from 1 over every area
  std::string area;
  const char* op = "";
  std::filesystem::path path;
  std::filesystem::path target;  // a writer's part file stands for its target
};

// One folder the device may write, and the name its calls are counted under.
struct Area {
  std::filesystem::path root;
  std::string name;  // "local", "remote", "trash", "state"
};

struct SeamConfig {
  std::vector<Area> areas;
  std::set<std::string> held;  // absolute paths the editor holds
  Fault fault;
  int log_fd = -1;  // events go here, written at once, so a kill keeps them
  // Runs before call `at_call` (counted over every area): the user's edit in
  // the middle of a run.
  std::uint64_t at_call = 0;
  std::function<void()> at_call_do;
  // The device's clock: a file the run creates or writes takes its time from
  // it, as the kernel would take it from the real one.
  std::function<std::uint64_t()> now_ms;
  // Runs before every call, told whether the call changes the remote (its
  // files, tombstones or history; the lock is how runs agree, not a write).
  std::function<void(bool remote_write)> step;
  // Runs before every call, after the edit above: the user's acts during a
  // run. Its own file work goes past the seam.
  std::function<void(const SeamCall&)> on_call;
};

// The kind of a path: "local", "remote", "trash", the state file's name
// ("base", "journal", "hub", "tombstones", "history", "lock", "install-id",
// "diag"), "state" for the configuration folders themselves, or "outside".
std::string area_of(const std::vector<Area>& areas, const std::filesystem::path& path);

// The seam over the real calls. The configuration must outlive it.
base::FileOps make_seam(SeamConfig& config);

// A remote that is no folder counts its calls here, each named as if `rel`
// lay in the shared folder. True: fail the call (errno says how).
bool seam_remote_call(const char* op, const std::string& rel, bool mutating);
// An event line for the parent, beside the seam's own.
void seam_note(const std::string& line);
// Contents and names travel through the line-based event log as hex.
std::string to_hex(const std::string& s);
std::string from_hex(const std::string& s);

// While it lives, a run's copy threads move one at a time, in the order
// `seed` draws.
class ThreadTurnsInstalled {
 public:
  explicit ThreadTurnsInstalled(std::uint64_t seed);
  ~ThreadTurnsInstalled();
  ThreadTurnsInstalled(const ThreadTurnsInstalled&) = delete;
  ThreadTurnsInstalled& operator=(const ThreadTurnsInstalled&) = delete;

 private:
  std::unique_ptr<sync::ThreadTurns> turns_;
};

// Calls made so far, and the area of the call the fault struck ("" if none).
std::uint64_t seam_calls();
std::string seam_fault_area();
// Calls made so far per kind, "area op" -> count.
const std::map<std::string, std::uint64_t>& seam_call_kinds();

// A file a user made or changed during the run, at an absolute path: the
// run may replace or remove it only after it has read it (its listing or
// its last look before a write), never blind. Called with the file in
// place.
void seam_user_made(const std::filesystem::path& path);

}  // namespace velmor::sim
