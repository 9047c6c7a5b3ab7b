#include "page/fs_plugin.hpp"

#include "shell/args.hpp"
#include "base/error.hpp"
#include "page/picked_paths.hpp"
#include "vault/vault.hpp"
#include "base/atomic_write.hpp"

namespace velmor::page {

Plugin fs_plugin() {
  Plugin p;
  p.name = "fs";
  // Both answer at once on the main thread: a picked file is one the user
  // is looking at, and the page waits for it before showing anything.
  p.commands["read_text_file"] = [](App& app, const Payload& payload, CommandTable::Resolver resolve) {
    ArgReader args("plugin:fs|read_text_file", payload);
    auto path = args.get<std::string>("path");
    if (!app.state<PickedPaths>().may_read(path)) throw CommandError(not_picked_message(path));
    resolve(Answer::success(vault::read_text_file(path)));
  };
  p.commands["write_text_file"] = [](App& app, const Payload& payload, CommandTable::Resolver resolve) {
    ArgReader args("plugin:fs|write_text_file", payload);
    auto path = args.get<std::string>("path");
    auto contents = args.get<std::string>("contents");
    if (!app.state<PickedPaths>().may_write(path)) throw CommandError(not_picked_message(path));
    base::atomic_write(path, std::string_view(contents));
    resolve(Answer::success(nullptr));
  };
  return p;
}

}  // namespace velmor::page
