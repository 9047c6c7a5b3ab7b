#include "google/commands.hpp"

#include "drive/account.hpp"
#include "drive/endpoints.hpp"
#include "google/client.hpp"
#include "google/desktop.hpp"
#include "google/drive_sync.hpp"
#include "google/phone.hpp"
#include "google/tokens.hpp"
#include "platform/desktop.hpp"

namespace velmor::google {

void register_commands(CommandTable& t) {
  // The keyring may wait on its unlock prompt: off the main thread, both.
  t.add("google_status", Kind::Task, [](App& app) { return connected(app); });
  t.add("google_disconnect", Kind::Task, [](App& app) { disconnect(app); });
  // A build without a desktop client would offer a sign-in that cannot work.
  t.add("google_configured", Kind::Main, [](App& app) { return !client_values(app).desktop_client_id.empty(); });
  t.add("google_connect", Kind::Thread, [](App& app) { connect_blocking(app); });
  t.add("google_cancel_connect", Kind::Main, [](App& app) { cancel_connect(app); });
  t.add("google_account", Kind::Thread, [](App& app) {
    const std::string token = valid_access_token(app);
    return drive::to_json(drive::account(drive::google_endpoints(app), token));
  });
  t.add("google_ios_connect", Kind::Main,
        [](App& app) { app.state<platform::Desktop>().open_uri(ios_auth_url(app)); });
  t.add("google_ios_complete", Kind::Thread,
        [](App& app, std::string callback_url) { ios_complete(app, callback_url); }, {"callbackUrl"});
  // Answers null at once; the run reports through the sync events. The held
  // paths are compared with listed paths, never opened.
  t.add("drive_sync", Kind::MainThread,
        [](App& app, std::string module, PathArg local_root, std::string drive_folder, std::string device,
           std::vector<std::string> hold, std::optional<std::uint64_t> parallel,
           std::optional<bool> allow_mass_delete, std::optional<bool> restore) {
          DriveSyncRequest req;
          req.module = std::move(module);
          req.local_root = std::move(local_root);
          req.drive_folder = std::move(drive_folder);
          req.device = std::move(device);
          req.hold = std::move(hold);
          req.parallel = parallel;
          req.allow_mass_delete = allow_mass_delete.value_or(false);
          req.restore = restore.value_or(false);
          drive_sync(app, std::move(req));
        },
        {"module", "localRoot", "driveFolder", "device", "hold", "parallel", "allowMassDelete", "restore"});
}

}  // namespace velmor::google
