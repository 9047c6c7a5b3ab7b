#include "page/fs_plugin.hpp"

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "page/picked_paths.hpp"
#include "vault/vault.hpp"

namespace velmor::page {

Plugin fs_plugin() {
  Plugin p;
  p.name = "fs";
  // Both answer at once on the main thread: a picked file is one the user
  // is looking at, and the page waits for it before showing anything.
  p.add(
      "read_text_file", Kind::Main,
      [](App& app, std::string path) {
        if (!app.state<PickedPaths>().may_read(path)) throw CommandError(not_picked_message(path));
        return vault::read_text_file(path);
      },
      {"path"});
  p.add(
      "write_text_file", Kind::Main,
      [](App& app, std::string path, std::string contents) {
        if (!app.state<PickedPaths>().may_write(path)) throw CommandError(not_picked_message(path));
        base::atomic_write(path, std::string_view(contents));
      },
      {"path", "contents"});
  return p;
}

}  // namespace velmor::page
