#include "page/fs_plugin.hpp"

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/text_file.hpp"
#include "page/picked_paths.hpp"

namespace velmor::page {

Plugin fs_plugin() {
  Plugin p;
  p.name = "fs";
  // Both run on the worker pool: an export may write a large file, and the
  // window must not freeze while it does. The pick is checked where the work
  // runs; PickedPaths keeps its own lock for that.
  p.add(
      "read_text_file", Kind::Task,
      [](App& app, std::string path) {
        if (!app.state<PickedPaths>().may_read(path)) throw CommandError(not_picked_message(path));
        return base::read_text_file(path, base::FileOps::real());
      },
      {"path"});
  p.add(
      "write_text_file", Kind::Task,
      [](App& app, std::string path, std::string contents) {
        if (!app.state<PickedPaths>().may_write(path)) throw CommandError(not_picked_message(path));
        base::atomic_write(path, std::string_view(contents), base::FileOps::real());
      },
      {"path", "contents"});
  return p;
}

}  // namespace velmor::page
