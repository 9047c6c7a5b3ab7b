#pragma once
// The shell around every sync run, whatever the remote store: the registry
// that keeps two runs of one remote from overlapping in this process, this
// installation's id, the diagnostics log, and the page's events. A run of a
// local hub folder starts here (start_folder_sync, the body of sync_folders);
// a run of another store calls sync_providers and emit_sync_result the same
// way from its own thread.
//
// The page hears "sync:started" once per run and then exactly one
// "sync:done" or "sync:error", whatever happens in between: a refused run, a
// thread that cannot start, an exception anywhere in the run or while the
// event is built.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "shell/app.hpp"
#include "sync/run.hpp"

namespace velmor::sync {

inline constexpr std::string_view kAlreadyRunning =
    "This sync is already running on this device, so this run was skipped.";
inline constexpr std::string_view kNestedFolders =
    "The sync folder and the folder to sync must not be inside each other.";
inline constexpr std::size_t kDiagMaxLines = 2000;

// ---------------------------------------------------------------------------
// The running-sync registry: the remote keys of the runs inside
// sync_providers. A std::mutex is never left poisoned: a thread that throws
// while holding it releases it on the way out, so a claim always leaves the
// registry and no later run is refused for an earlier one's failure.

struct RunningModules {
  std::mutex mu;
  std::set<std::string, std::less<>> keys;
};
// Created on first use and never destroyed, so a run still going while the
// process ends never meets a destroyed registry.
RunningModules& running_modules();

// A remote key held in the registry for the life of the claim.
class RunClaim {
 public:
  // Enters `key`; claimed() is false when a run of it is already in.
  explicit RunClaim(std::string key);
  ~RunClaim();
  RunClaim(const RunClaim&) = delete;
  RunClaim& operator=(const RunClaim&) = delete;

  bool claimed() const { return claimed_; }

 private:
  std::string key_;
  bool claimed_ = false;
};

bool is_running(std::string_view remote_key);

// ---------------------------------------------------------------------------
// This installation and the diagnostics log, in the "sync" folder of the
// configuration folder. Appends, reads, clears and the making of the id are
// serialised within the process, and every write goes through the
// crash-safe writer, so no line is lost to a concurrent append and a crash
// never leaves a torn file.

// "<config>/sync/diag.log", creating the folder; nullopt when there is no
// configuration folder or the folder cannot be made.
std::optional<std::filesystem::path> diag_path(const App& app, const base::FileOps& ops);

// Adds "<ms> <line>\n" and keeps the newest 2000 lines. Never fails: a log
// that cannot be written drops the line. The line is made one line of valid
// UTF-8: CR and LF become blanks, bytes that are not UTF-8 become U+FFFD.
void append_diag(const App& app, std::string_view line, const base::FileOps& ops);
void append_diag_at(const std::filesystem::path& log, std::string_view line, std::uint64_t now_ms,
                    const base::FileOps& ops);

// The log's text (valid UTF-8); empty when there is none.
std::string read_diag(const App& app, const base::FileOps& ops);
// Deletes the log; a missing log or a failure is not reported.
void clear_diag(const App& app, const base::FileOps& ops);

// The id kept in "<config>/sync/install-id", made the first time. Two first
// runs at once agree on one id: it is created only under a free name, and a
// run that finds the name taken reads the id the other one wrote. Empty when
// there is no configuration folder; an id that cannot be stored is still
// used for this run.
std::string install_id(const App& app, const base::FileOps& ops);
std::string install_id_in(const std::filesystem::path& sync_folder, const base::FileOps& ops);

// ---------------------------------------------------------------------------
// Runs and events

// "<device label> <unix seconds>": the label as a conflict copy carries it
// (no "/", "\" or control characters, "device" when nothing else is left),
// since the tag names conflict copies and goes into the TAB-separated lock
// record.
std::string run_tag(std::string_view device, std::uint64_t now_ms);

// The one run of `remote_key` in this process at a time: refused with
// kAlreadyRunning (and a SKIP line) while another is in; otherwise the
// pair's base index and the install id are found and the run made, its lines
// going to the diagnostics log. The key leaves the registry on every way out.
// `ops` stands behind the configuration folder's files.
RunOutcome sync_providers(App& app, std::string_view local_root, const std::string& remote_key,
                          LocalFolderProvider& local, SyncProvider& remote, const std::string& run_tag,
                          const SyncOptions& options, const base::FileOps& ops);

// The page's text for a tripped guard.
std::string guard_message(const DeleteGuard& guard);

// The end event of a run: its name ("sync:done" or "sync:error") and payload.
// Text that is not valid UTF-8 is replaced, never thrown on.
std::pair<std::string, Json> sync_result_event(std::string_view module, const RunOutcome& outcome);

void emit_sync_started(App& app, std::string_view module);
// Emits exactly one event for the outcome; a failure while building it
// becomes a "sync:error" with the failure's text, a failure to emit is
// ignored.
void emit_sync_result(App& app, std::string_view module, const RunOutcome& outcome);

// The options a run command's request asks for: the paths it holds (and
// whatever the editor holds for the module while the run goes on), the
// copies at once (3 when none), the guard's and restore's answers.
SyncOptions request_options(const std::string& module, const std::vector<std::string>& hold,
                            std::optional<std::uint64_t> parallel, bool allow_mass_delete, bool restore);

// Starts a run's thread; throws std::system_error when it cannot. None: a
// detached std::thread.
using SpawnFn = std::function<void(std::function<void()>)>;

// The shell of every run a command starts: emits "sync:started", runs
// `body` on a thread of its own and returns at once; that thread emits the
// end event, also when `body` throws. When the thread cannot start, the end
// event is emitted here. The run counts in live_sync_runs() until its end
// event is out.
void start_sync_run(App& app, std::string module, std::function<RunOutcome()> body, const SpawnFn& spawn = {});

// Runs started by start_sync_run whose thread has not finished. The host
// ends the process at once when the application quits while one is live.
std::size_t live_sync_runs();

// What sync_folders was asked.
struct FolderSyncRequest {
  std::string module;
  std::string local_root;
  std::string remote_root;
  std::string device;
  std::vector<std::string> hold;
  std::optional<std::uint64_t> parallel;  // none: 3
  bool allow_mass_delete = false;
  bool restore = false;
};

// What a test replaces in a folder run.
struct FolderRunSeams {
  SpawnFn spawn;
  const Clock* clock = nullptr;             // none: the real one
  std::optional<base::FileOps> ops;         // for both folders and the state files; none: the real calls
  std::optional<Remover> remover;           // none: the system trash, then "sync-trash"
  // The hash cache both listings use. None: the program's own, unless `ops`
  // is set, in which case every listing reads every file.
  std::shared_ptr<hashcache::HashCache> hash_cache;
};

// The run thread's work without its event: folder checks, the remote root,
// the two folder providers, sync_providers.
RunOutcome run_folder_sync(App& app, const FolderSyncRequest& request, const FolderRunSeams& seams = {});

// sync_folders: run_folder_sync through start_sync_run.
void start_folder_sync(App& app, FolderSyncRequest request, FolderRunSeams seams = {});

}  // namespace velmor::sync
