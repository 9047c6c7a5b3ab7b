// The small plugins: the application's name and version (core "app"
// module), the link the program was started with ("deep-link"), the updater
// (updates come as packages on this system, so there is never one to
// install), and the opener, which the page may not call at all.
#include "host/plugins/main_window.hpp"
#include "host/plugins/plugins.hpp"
#include "lib/open_state.hpp"

namespace velmor::host::plugins {

Plugin app_module() {
  Plugin p;
  p.name = "app";
  p.commands["version"] = [](App& app, const Payload&, CommandTable::Resolver resolve) {
    resolve(Answer::success(host_of(app).context().version));
  };
  p.commands["name"] = [](App& app, const Payload&, CommandTable::Resolver resolve) {
    resolve(Answer::success(host_of(app).context().product_name));
  };
  return p;
}

Plugin deep_link_plugin() {
  Plugin p;
  p.name = "deep-link";
  // The "velmor://" links among the program's own start arguments; null when
  // it was started without one.
  p.commands["get_current"] = [](App& app, const Payload&, CommandTable::Resolver resolve) {
    Json links = Json::array();
    const auto& args = app.state<ProcessArgs>().args;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i].starts_with("velmor://")) links.push_back(args[i]);
    }
    resolve(Answer::success(links.empty() ? Json(nullptr) : links));
  };
  return p;
}

Plugin updater_plugin() {
  Plugin p;
  p.name = "updater";
  p.commands["check"] = [](App&, const Payload&, CommandTable::Resolver resolve) {
    resolve(Answer::success(nullptr));
  };
  p.commands["download_and_install"] = [](App&, const Payload&, CommandTable::Resolver resolve) {
    resolve(Answer::failure("Updates aren't available on this platform."));
  };
  return p;
}

Plugin opener_plugin() {
  Plugin p;
  p.name = "opener";
  return p;
}

}  // namespace velmor::host::plugins
