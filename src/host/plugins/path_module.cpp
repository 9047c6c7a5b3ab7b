// The path module of the framework's core: the user's base folders and
// lexical path work for the page. The rules live with the core
// (lib/page/path_module.hpp); this reads the arguments and the process's
// own folders.
#include <glib.h>

#include <memory>

#include "host/plugins/plugins.hpp"
#include "shell/args.hpp"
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
  p.commands["resolve_directory"] = [](App& app, const Payload& payload, CommandTable::Resolver resolve) {
    ArgReader args("plugin:path|resolve_directory", payload);
    auto directory = args.get<std::uint64_t>("directory");
    auto rel = args.get<std::optional<std::string>>("path");
    // Read at each call: the user's folders may be set while the program runs.
    resolve(Answer::success(path::resolve_directory(path::user_base_folders(app.paths()), directory, rel)));
  };
  p.commands["resolve"] = [](App&, const Payload& payload, CommandTable::Resolver resolve) {
    auto parts = ArgReader("plugin:path|resolve", payload).get<std::vector<std::string>>("paths");
    resolve(Answer::success(path::resolve(parts, working_folder())));
  };
  p.commands["normalize"] = [](App&, const Payload& payload, CommandTable::Resolver resolve) {
    auto text = ArgReader("plugin:path|normalize", payload).get<std::string>("path");
    resolve(Answer::success(path::normalize(text)));
  };
  p.commands["join"] = [](App&, const Payload& payload, CommandTable::Resolver resolve) {
    auto parts = ArgReader("plugin:path|join", payload).get<std::vector<std::string>>("paths");
    resolve(Answer::success(path::join(parts)));
  };
  p.commands["dirname"] = [](App&, const Payload& payload, CommandTable::Resolver resolve) {
    auto text = ArgReader("plugin:path|dirname", payload).get<std::string>("path");
    resolve(Answer::success(path::dirname(text)));
  };
  p.commands["extname"] = [](App&, const Payload& payload, CommandTable::Resolver resolve) {
    auto text = ArgReader("plugin:path|extname", payload).get<std::string>("path");
    resolve(Answer::success(path::extname(text)));
  };
  p.commands["basename"] = [](App&, const Payload& payload, CommandTable::Resolver resolve) {
    ArgReader args("plugin:path|basename", payload);
    auto text = args.get<std::string>("path");
    auto ext = args.get<std::optional<std::string>>("ext");
    resolve(Answer::success(path::basename(text, ext)));
  };
  p.commands["is_absolute"] = [](App&, const Payload& payload, CommandTable::Resolver resolve) {
    auto text = ArgReader("plugin:path|is_absolute", payload).get<std::string>("path");
    resolve(Answer::success(path::is_absolute(text)));
  };
  return p;
}

}  // namespace velmor::host::plugins
