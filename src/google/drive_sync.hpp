#pragma once
// A sync run between a local folder and a folder of the user's Google Drive:
// the sync engine's run with the Drive provider at its far end, started and
// reported through the same shell as a run with a hub folder.
//
// Nothing is sent to Drive before the local folder has passed its check and
// a valid access token is at hand, so a vanished folder or a missing
// connection costs no request.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "shell/app.hpp"
#include "sync/remover.hpp"
#include "sync/runs.hpp"

namespace velmor::google {

// What drive_sync was asked.
struct DriveSyncRequest {
  std::string module;
  std::string local_root;
  std::string drive_folder;  // below the top of the Drive, "/"-separated
  std::string device;
  std::vector<std::string> hold;
  std::optional<std::uint64_t> parallel;  // none: 3
  bool allow_mass_delete = false;
  bool restore = false;
};

// What a test replaces in a Drive run.
struct DriveRunSeams {
  sync::SpawnFn spawn;                    // none: a detached std::thread
  const sync::Clock* clock = nullptr;     // the run tag, the engine and Drive's retry waits; none: the real one
  std::optional<sync::Remover> remover;   // none: the system trash, then "sync-trash"
};

// "drive:" and the Drive folder as given: the pair's remote key, which the
// page also builds to ask what is pending.
std::string drive_remote_key(std::string_view drive_folder);

// "<config>/sync/drive-changes-<16 hex digits>", the digits those of the
// pair's base index: one change cursor per pair, since a cursor stored by one
// pair's run would tell another pair that nothing changed since then.
// Creates the "sync" folder; none when it cannot be made.
std::optional<std::filesystem::path> drive_cursor_path(const App& app, std::string_view local_root,
                                                       std::string_view remote_key, const base::FileOps& ops);

// The run on the calling thread: the folder check, the token, the Drive
// folder's path, then the engine. The first failure is the outcome.
sync::RunOutcome drive_sync_blocking(App& app, const DriveSyncRequest& request, const DriveRunSeams& seams = {});

// The command: starts the run through sync::start_sync_run and returns.
void drive_sync(App& app, DriveSyncRequest request, DriveRunSeams seams = {});

}  // namespace velmor::google
