#pragma once
// A framework plugin: a name the page addresses as "plugin:NAME|COMMAND", an
// optional set-up step run once while the application is built, and the
// commands it offers the page. Plugins start in the order they are registered.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/command_table.hpp"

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

// The page may call a plugin command only when its full name,
// "plugin:NAME|COMMAND", is granted to the window "main".
class PluginRouter {
 public:
  void add(Plugin plugin);
  void grant(std::string full_name) { granted_.insert(std::move(full_name)); }
  bool granted(std::string_view full_name) const { return granted_.contains(std::string(full_name)); }
  std::vector<Plugin>& plugins() { return plugins_; }

  // For names beginning "plugin:": checks the grant, then runs the command.
  // Returns false when the name is not a plugin command at all.
  bool dispatch(App& app, std::string_view full_name, const Payload& payload,
                CommandTable::Resolver resolve) const;

  static std::string not_allowed_message(std::string_view full_name);

 private:
  std::vector<Plugin> plugins_;
  std::set<std::string, std::less<>> granted_;
};

}  // namespace velmor
