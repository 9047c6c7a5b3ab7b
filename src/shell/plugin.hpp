#pragma once
// A framework plugin: a name the page addresses as "plugin:NAME|COMMAND", an
// optional set-up step run once while the application is built, and the
// commands it offers the page. Plugins start in the order they are registered.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/command_table.hpp"

namespace velmor {

struct Plugin {
  // Called on the main thread; answers exactly once through the resolver,
  // at once or later (a dialog answers when the user closes it).
  using Command = std::function<void(App&, const Payload&, CommandTable::Resolver)>;

  std::string name;
  std::function<void(App&)> setup;  // may throw CommandError: start-up then fails
  // Commands by their short name.
  std::map<std::string, Command, std::less<>> commands;
};

inline constexpr std::string_view kMainWindow = "main";

// The page may call a plugin command only when its full name,
// "plugin:NAME|COMMAND", is granted to the calling window. The program has
// one window, "main"; a call from anywhere else finds no grant.
class PluginRouter {
 public:
  void add(Plugin plugin);
  void grant(std::string full_name) { grant_to(std::string(kMainWindow), std::move(full_name)); }
  void grant_to(std::string window, std::string full_name) {
    granted_.emplace(std::move(window), std::move(full_name));
  }
  bool granted(std::string_view full_name, std::string_view window = kMainWindow) const {
    return granted_.contains(std::pair<std::string, std::string>(window, full_name));
  }
  std::vector<Plugin>& plugins() { return plugins_; }

  // For names beginning "plugin:": checks the grant of the calling window,
  // then runs the command. Returns false when the name is not a plugin
  // command at all.
  bool dispatch(App& app, std::string_view full_name, const Payload& payload,
                CommandTable::Resolver resolve, std::string_view window = kMainWindow) const;

  static std::string not_allowed_message(std::string_view full_name, std::string_view window = kMainWindow);

 private:
  std::vector<Plugin> plugins_;
  std::set<std::pair<std::string, std::string>> granted_;  // (window, full name)
};

}  // namespace velmor
