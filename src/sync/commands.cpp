#include "sync/commands.hpp"

#include "sync/holds.hpp"
#include "sync/runs.hpp"

namespace velmor::sync {

void register_commands(CommandTable& t) {
  // Held paths are only ever compared with listed paths, never opened.
  t.add("sync_set_hold", Kind::Main,
        [](std::string module, std::vector<std::string> paths) { sync_set_hold(module, paths); },
        {"module", "paths"});
  t.add("sync_pending", Kind::Task,
        [](App& app, PathArg local_root, PathArg remote_key) {
          return to_json(sync_pending(app, local_root, remote_key, base::FileOps::real()));
        },
        {"localRoot", "remoteKey"});
  // Answers null at once; the run reports through the sync events. The held
  // paths, like sync_set_hold's, are compared and never opened.
  t.add("sync_folders", Kind::MainThread,
        [](App& app, std::string module, PathArg local_root, PathArg remote_root, std::string device,
           std::vector<std::string> hold, std::optional<std::uint64_t> parallel,
           std::optional<bool> allow_mass_delete, std::optional<bool> restore) {
          FolderSyncRequest req;
          req.module = std::move(module);
          req.local_root = std::move(local_root);
          req.remote_root = std::move(remote_root);
          req.device = std::move(device);
          req.hold = std::move(hold);
          req.parallel = parallel;
          req.allow_mass_delete = allow_mass_delete.value_or(false);
          req.restore = restore.value_or(false);
          start_folder_sync(app, std::move(req));
        },
        {"module", "localRoot", "remoteRoot", "device", "hold", "parallel", "allowMassDelete", "restore"});
  t.add("read_sync_diag", Kind::Main, [](App& app) { return read_diag(app, base::FileOps::real()); });
  t.add("clear_sync_diag", Kind::Main, [](App& app) { clear_diag(app, base::FileOps::real()); });
}

}  // namespace velmor::sync
