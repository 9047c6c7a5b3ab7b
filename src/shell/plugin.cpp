#include "shell/plugin.hpp"

namespace velmor {

void PluginRouter::add(Plugin plugin) { plugins_.push_back(std::move(plugin)); }

std::string PluginRouter::not_allowed_message(std::string_view full_name, std::string_view window) {
  return std::string(full_name) + " not allowed: the window " + std::string(window) + " has no permission for it";
}

bool PluginRouter::dispatch(App& app, std::string_view full_name, const Payload& payload,
                            CommandTable::Resolver resolve, std::string_view window) const {
  constexpr std::string_view prefix = "plugin:";
  if (!full_name.starts_with(prefix)) return false;
  std::string_view rest = full_name.substr(prefix.size());
  auto bar = rest.find('|');
  // Checked before anything runs: an ungranted command never reaches its plugin.
  if (bar == std::string_view::npos || !granted(full_name, window)) {
    resolve(Answer::failure(not_allowed_message(full_name, window)));
    return true;
  }
  std::string_view plugin_name = rest.substr(0, bar);
  std::string_view command = rest.substr(bar + 1);
  for (const auto& p : plugins_) {
    if (p.name != plugin_name) continue;
    auto it = p.commands.find(command);
    if (it == p.commands.end()) break;
    try {
      it->second(app, payload, resolve);
    } catch (const std::exception& e) {
      // A command that throws has not answered yet; nothing may escape into
      // the toolkit's callback.
      resolve(Answer::failure(e.what()));
    }
    return true;
  }
  resolve(Answer::failure(CommandTable::not_found_message(full_name)));
  return true;
}

}  // namespace velmor
