#include "app/session.hpp"

#include <sys/stat.h>


#include "shell/app_dirs.hpp"
#include "base/error.hpp"
#include "base/paths.hpp"
#include "base/files.hpp"
#include "base/atomic_write.hpp"

namespace velmor {

namespace fs = std::filesystem;

fs::path session_path(const App& app) {
  const AppPaths& p = app.paths();
  if (p.data_dir.empty()) throw CommandError("No application data folder is known");
  fs::path folder = state_folder(p.data_dir, p.executable, p.identifier);
  base::create_folders(folder);
  return folder / "session.json";
}

void register_session_commands(CommandTable& t) {
  t.add("load_session", Kind::Main, [](App& app) -> std::optional<std::string> {
    fs::path path = session_path(app);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    std::string text = base::read_file(path);
    if (paths::to_utf8_lossy(text) != text) throw CommandError("the file is not valid UTF-8 text");
    return text;
  });
  // Written whole beside the old file and renamed over it: a crash while
  // saving never leaves a cut session and with it every unsaved tab.
  t.add("save_session", Kind::Main, [](App& app, std::string payload) {
    base::atomic_write(session_path(app), std::string_view(payload));
  }, {"payload"});
}

}  // namespace velmor
