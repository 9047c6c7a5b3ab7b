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
  // Answers exactly once through the reply, at once or later (a dialog
  // answers when the user closes it).
  using Command = std::function<void(App&, const Payload&, Reply)>;
  struct Entry {
    Kind kind = Kind::Main;
    Command run;
  };

  std::string name;
  std::function<void(App&)> setup;  // may throw CommandError: start-up then fails
  // Commands by their short name.
  std::map<std::string, Entry, std::less<>> commands;

  // Registers "plugin:NAME|command" (set `name` first). The body's parameters
  // are those of CommandTable::add: an optional leading App&, then one decoded
  // argument per key, with the same messages for bad ones. Its return value is
  // the answer; a body that answers later instead takes a trailing Reply,
  // returns nothing and runs on the main thread. `kind` says where the body
  // runs; the answer reaches the page on the main thread either way.
  template <class F>
  void add(std::string_view command, Kind kind, F body, std::initializer_list<std::string_view> keys = {});

  // "plugin:NAME|command"
  std::string full_name(std::string_view command) const;

 private:
  void add_entry(std::string_view command, Entry entry);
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
  bool dispatch(App& app, Executor& exec, std::string_view full_name, const Payload& payload, Reply resolve,
                std::string_view window = kMainWindow) const;

  static std::string not_allowed_message(std::string_view full_name, std::string_view window = kMainWindow);

 private:
  std::vector<Plugin> plugins_;
  std::set<std::pair<std::string, std::string>> granted_;  // (window, full name)
};

template <class F>
void Plugin::add(std::string_view command, Kind kind, F body, std::initializer_list<std::string_view> keys) {
  using Shape = detail::body_shape<F>;
  std::string full = full_name(command);
  std::vector<std::string_view> key_list = detail::checked_keys<F>(full, keys);
  if constexpr (Shape::takes_reply) {
    static_assert(std::is_void_v<typename Shape::result>, "a body that answers through its Reply returns nothing");
    if (kind != Kind::Main) throw std::logic_error(full + ": a body that answers later runs on the main thread");
    add_entry(command, Entry{kind, [body, key_list, full](App& app, const Payload& payload, Reply reply) mutable {
                               ArgReader reader(full, payload);
                               detail::call_body(body, app, reader, key_list, std::move(reply));
                             }});
  } else {
    add_entry(command, Entry{kind, [body, key_list, full](App& app, const Payload& payload, Reply reply) mutable {
                               ArgReader reader(full, payload);
                               reply(detail::answer_of(body, app, reader, key_list));
                             }});
  }
}

}  // namespace velmor
