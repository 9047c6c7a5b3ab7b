#include "sync/commands.hpp"

#include "sync/holds.hpp"

namespace velmor::sync {

void register_commands(CommandTable& t) {
  // Held paths are only ever compared with listed paths, never opened.
  t.add("sync_set_hold", Kind::Main,
        [](std::string module, std::vector<std::string> paths) { sync_set_hold(module, paths); },
        {"module", "paths"});
  t.add("sync_pending", Kind::Task,
        [](App& app, PathArg local_root, PathArg remote_key) {
          return to_json(sync_pending(app, local_root, remote_key));
        },
        {"localRoot", "remoteKey"});
}

}  // namespace velmor::sync
