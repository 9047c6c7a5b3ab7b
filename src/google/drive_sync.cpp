/*
 * Runs one sync between a local folder and a Drive folder. drive_sync hands the blocking run to
 * the sync shell, and that run checks the folder, opens a Drive session, then gives both providers
 * to the engine. The remote key ties the folder check, cursor file and engine run to the same
 * pair.
 */
#include "google/drive_sync.hpp"

#include "base/error.hpp"
#include "drive/cursor_files.hpp"
#include "drive/endpoints.hpp"
#include "drive/folders.hpp"
#include "drive/provider.hpp"
#include "google/tokens.hpp"
#include "hashcache/app_cache.hpp"
#include "sync/local_provider.hpp"
#include "sync/state.hpp"

namespace velmor::google {

namespace fs = std::filesystem;

// The folder is not normalised: "Notes" and "Notes/" give two keys.
std::string drive_remote_key(std::string_view drive_folder) { return "drive:" + std::string(drive_folder); }

std::optional<fs::path> drive_cursor_path(const App& app, std::string_view local_root, std::string_view remote_key,
                                          const base::FileOps& ops) {
  try {
    const fs::path base = sync::base_index_path(app, local_root, remote_key, ops);
    std::string digits = base.stem().string();
    // Keeps what follows the first dash: a stem "x-00ff" becomes "00ff". Without a dash, npos + 1
    // wraps to 0 and nothing is erased.
    digits.erase(0, digits.find('-') + 1);
    return base.parent_path() / (std::string(drive::kCursorFilePrefix) + digits);
  } catch (const CommandError&) {
    // A missing path is no failure here: the provider is built without one.
    return std::nullopt;
  }
}

sync::RunOutcome drive_sync_blocking(App& app, const DriveSyncRequest& req, const DriveRunSeams& seams) {
  const base::FileOps& ops = base::FileOps::real();
  const std::string key = drive_remote_key(req.drive_folder);
  if (auto e = sync::check_synced_folder(app, req.local_root, key, req.local_root, "The folder to sync", ops)) {
    return sync::RunOutcome::failure(*e);
  }
  const sync::Clock& clock = seams.clock ? *seams.clock : sync::Clock::real();
  std::string folder_id;
  drive::Session session;
  // Only a CommandError becomes an outcome; other exceptions leave the function.
  try {
    session = drive::Session::make(drive::google_endpoints(app), valid_access_token(app), {}, clock);
    folder_id = drive::ensure_folder_path(session, req.drive_folder);
  } catch (const CommandError& e) {
    return sync::RunOutcome::failure(e.what());
  }

  sync::LocalFolderProvider local(req.local_root, ops);
  local.with_remover(seams.remover ? *seams.remover : sync::sync_remover(app, ops));
  local.with_hash_cache(hashcache::app_hash_cache(app, ops));
  drive::DriveProvider remote(session, folder_id, drive_cursor_path(app, req.local_root, key, ops), ops);

  sync::SyncOptions options =
      sync::request_options(req.module, req.hold, req.parallel, req.allow_mass_delete, req.restore);
  options.clock = seams.clock;
  return sync::sync_providers(app, req.local_root, key, local, remote, sync::run_tag(req.device, clock.now_ms()),
                              options, ops);
}

void drive_sync(App& app, DriveSyncRequest req, DriveRunSeams seams) {
  // Copied first, because the closure below takes req and seams by move. It holds app by reference
  // and the seams' clock as a pointer, so both must outlive the run.
  std::string module = req.module;
  sync::SpawnFn spawn = seams.spawn;
  sync::start_sync_run(
      app, std::move(module),
      [&app, req = std::move(req), seams = std::move(seams)] { return drive_sync_blocking(app, req, seams); }, spawn);
}

}  // namespace velmor::google
