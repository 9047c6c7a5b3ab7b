// The small plugins: the application's name, version and identifier (core
// "app" module), the link the program was started with ("deep-link"), the
// updater (updates come as packages on this system, so there is never one to
// install), and the opener, which the page may not call at all.
#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "host/plugins/main_window.hpp"
#include "host/plugins/plugins.hpp"
#include "app/open_state.hpp"

namespace velmor::host::plugins {

namespace {

// The page's application-event listeners. Nothing is ever raised to them on
// this platform; they are kept so a removal can be told from a mistake.
struct AppListeners {
  std::map<std::string, std::set<std::uint64_t>, std::less<>> by_event;
};

}  // namespace

Plugin app_module() {
  Plugin p;
  p.name = "app";
  p.add("framework_version", Kind::Main, [] {
    // The web engine actually loaded, which may be newer than the one built against.
    return std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) + "." +
           std::to_string(webkit_get_micro_version());
  });
  // The program's own identifier. A driven copy registers with the toolkit
  // under a suffixed one only so it stays apart from the user's copy; its
  // folders and its name are still the program's.
  p.add("identifier", Kind::Main, [](App& app) { return host_of(app).context().identifier; });
  // The program is installed by its own build into a prefix, which no
  // package manager records; saying "deb" or any other kind would be a guess.
  p.add("bundle_type", Kind::Main, [] { return Json(nullptr); });
  p.add("supports_multiple_windows", Kind::Main, [] { return true; });
  p.add(
      "register_listener", Kind::Main,
      [](App& app, std::string event, std::uint64_t handler) {
        app.state<AppListeners>().by_event[event].insert(handler);
      },
      {"event", "handler"});
  p.add(
      "remove_listener", Kind::Main,
      [](App& app, std::string event, std::uint64_t handler) {
        auto& by_event = app.state<AppListeners>().by_event;
        auto it = by_event.find(event);
        if (it == by_event.end() || it->second.erase(handler) == 0) {
          throw CommandError("No listener " + std::to_string(handler) +
                             " is registered for the application event " + Json(event).dump() + ".");
        }
        if (it->second.empty()) by_event.erase(it);
      },
      {"event", "handler"});
  p.add("version", Kind::Main, [](App& app) { return host_of(app).context().version; });
  p.add("name", Kind::Main, [](App& app) { return host_of(app).context().product_name; });
  return p;
}

Plugin deep_link_plugin() {
  Plugin p;
  p.name = "deep-link";
  // The "velmor://" links among the program's own start arguments; null when
  // it was started without one.
  p.add("get_current", Kind::Main, [](App& app) {
    Json links = Json::array();
    const auto& args = app.state<ProcessArgs>().args;
    for (std::size_t i = 1; i < args.size(); ++i) {
      if (args[i].starts_with("velmor://")) links.push_back(args[i]);
    }
    return links.empty() ? Json(nullptr) : links;
  });
  return p;
}

Plugin updater_plugin() {
  Plugin p;
  p.name = "updater";
  p.add("check", Kind::Main, [] { return Json(nullptr); });
  p.add("download_and_install", Kind::Main,
        []() -> Json { throw CommandError("Updates aren't available on this platform."); });
  return p;
}

Plugin opener_plugin() {
  Plugin p;
  p.name = "opener";
  return p;
}

}  // namespace velmor::host::plugins
