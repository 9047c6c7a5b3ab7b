#pragma once
// A framework plugin: a name the page addresses as "plugin:NAME|COMMAND", an
// optional set-up step run once while the application is built, and the
// commands it offers the page. Plugins start in the order they are registered.
#include <functional>
#include <map>
#include <string>

#include "lib/command_table.hpp"

namespace velmor {

struct Plugin {
  using Command = CommandTable::Handler;

  std::string name;
  std::function<void(App&)> setup;  // may throw CommandError: start-up then fails
  // Commands by their short name; run on the main thread unless the plugin
  // hands the work on itself.
  std::map<std::string, Command, std::less<>> commands;
};

}  // namespace velmor
