// The HTTP plugin: its exchanges run on the program's blocking pool.
#include "host/plugins/main_window.hpp"
#include "host/plugins/plugins.hpp"

namespace velmor::host::plugins {

Plugin http_plugin() {
  return page::http_plugin([](App& app) -> Executor& { return host_of(app).executor(); });
}

}  // namespace velmor::host::plugins
