// The process plugin: the page may restart the program (never just end it).
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/plugins/main_window.hpp"
#include "host/plugins/plugins.hpp"
#include "app/open_state.hpp"

namespace velmor::host::plugins {

namespace {

// Starts a waiter that runs the program again, with its own arguments, once
// this process has gone: a new copy started earlier would find this one
// still holding the application's name and hand itself over to it.
void start_again_after_exit(App& app) {
  std::vector<std::string> args = app.state<ProcessArgs>().args;
  std::string program = app.paths().executable.empty() ? (args.empty() ? "" : args.front())
                                                       : app.paths().executable.string();
  if (program.empty()) return;
  std::vector<std::string> argv = {
      "/bin/sh", "-c", "while kill -0 \"$1\" 2>/dev/null; do sleep 0.1; done; shift; exec \"$@\"",
      "velmor-restart", std::to_string(::getpid()), program};
  // The arguments travel as words of their own, never as script text.
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(args[i]);
  std::vector<char*> raw;
  for (auto& a : argv) raw.push_back(a.data());
  raw.push_back(nullptr);
  GError* error = nullptr;
  if (!g_spawn_async(nullptr, raw.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    std::fprintf(stderr, "velmor: the restart could not be started: %s\n", error ? error->message : "");
    if (error) g_error_free(error);
  }
}

}  // namespace

Plugin process_plugin() {
  Plugin p;
  p.name = "process";
  p.add("restart", Kind::Main, [](App& app, Reply resolve) {
    resolve(Answer::success(nullptr));
    end_after_last_save(app, [&app] { start_again_after_exit(app); });
  });
  return p;
}

}  // namespace velmor::host::plugins
