#include "shell/plugin.hpp"

#include <optional>

namespace velmor {

std::string Plugin::full_name(std::string_view command) const {
  if (name.empty()) throw std::logic_error("a plugin command added before the plugin's name: " + std::string(command));
  return "plugin:" + name + "|" + std::string(command);
}

void Plugin::add_entry(std::string_view command, Entry entry) {
  auto [it, inserted] = commands.emplace(std::string(command), std::move(entry));
  if (!inserted) throw std::logic_error("plugin command added twice: " + full_name(command));
}

void PluginRouter::add(Plugin plugin) { plugins_.push_back(std::move(plugin)); }

std::string PluginRouter::not_allowed_message(std::string_view full_name, std::string_view window) {
  return std::string(full_name) + " not allowed: the window " + std::string(window) + " has no permission for it";
}

namespace {

// One call of a plugin command that answers before it returns, as the
// answer it gave. A command that throws has not answered yet; its message is
// the answer.
Answer run_now(const Plugin::Command& run, App& app, const Payload& payload) {
  std::optional<Answer> answer;
  try {
    run(app, payload, [&](Answer a) { answer = std::move(a); });
  } catch (const std::exception& e) {
    return Answer::failure(e.what());
  }
  if (!answer) throw std::logic_error("a plugin command off the main thread ended without an answer");
  return std::move(*answer);
}

}  // namespace

bool PluginRouter::dispatch(App& app, Executor& exec, std::string_view full_name, const Payload& payload,
                            Reply resolve, std::string_view window) const {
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
    const Plugin::Entry& entry = it->second;
    if (entry.kind != Kind::Main) {
      run_in_kind(
          entry.kind, exec, [&app, &run = entry.run, payload] { return run_now(run, app, payload); },
          std::move(resolve));
      return true;
    }
    try {
      entry.run(app, payload, resolve);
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
