// The path module of the framework's core: the user's base folders and
// lexical path work for the page. The rules live with the core
// (page/path_module.hpp); this names the arguments and the process's
// own folders.
#include <glib.h>

#include <memory>

#include "host/plugins/plugins.hpp"
#include "page/path_module.hpp"
#include "base/paths.hpp"

namespace velmor::host::plugins {

namespace {

namespace path = page::path;

std::string working_folder() {
  std::unique_ptr<gchar, decltype(&g_free)> cwd(g_get_current_dir(), &g_free);
  std::string text = cwd ? std::string(cwd.get()) : std::string();
  // A lossy copy would name another folder.
  if (paths::to_utf8_lossy(text) != text) throw CommandError("The working folder's path is not valid UTF-8.");
  return text;
}

}  // namespace

Plugin path_module() {
  Plugin p;
  p.name = "path";
  using S = std::string;
  using Parts = std::vector<std::string>;
  p.add(
      "resolve_directory", Kind::Main,
      [](App& app, std::uint64_t directory, std::optional<S> rel) {
        // Read at each call: the user's folders may be set while the program runs.
        return path::resolve_directory(path::user_base_folders(app.paths()), directory, rel);
      },
      {"directory", "path"});
  p.add("resolve", Kind::Main, [](Parts parts) { return path::resolve(parts, working_folder()); }, {"paths"});
  p.add("normalize", Kind::Main, [](S text) { return path::normalize(text); }, {"path"});
  p.add("join", Kind::Main, [](Parts parts) { return path::join(parts); }, {"paths"});
  p.add("dirname", Kind::Main, [](S text) { return path::dirname(text); }, {"path"});
  p.add("extname", Kind::Main, [](S text) { return path::extname(text); }, {"path"});
  p.add("basename", Kind::Main, [](S text, std::optional<S> ext) { return path::basename(text, ext); },
        {"path", "ext"});
  p.add("is_absolute", Kind::Main, [](S text) { return path::is_absolute(text); }, {"path"});
  return p;
}

}  // namespace velmor::host::plugins
