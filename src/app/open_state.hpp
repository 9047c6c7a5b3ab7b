#pragma once
// Files and capture links that arrive from outside before the page can take
// them wait here; once the page has taken either queue, later arrivals go
// straight out as events.
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"
#include "shell/command_table.hpp"

namespace velmor {

struct OpenInner {
  std::vector<std::string> pending_open;
  std::vector<std::string> pending_capture;
  bool ready = false;
};

struct OpenState {
  std::mutex mu;
  OpenInner inner;
};

// The program's own arguments, the program path first, kept for the page's
// first look at them.
struct ProcessArgs {
  std::vector<std::string> args;
};

// The capture link the "--capture KIND [--flag value]..." arguments describe.
std::optional<std::string> capture_args_to_url(const std::vector<std::string>& args);

void dispatch_open_path(App& app, const std::string& path);
void dispatch_capture_url(App& app, const std::string& url);

// The program's own arguments at start: capture flags and "velmor://" links
// are queued as capture links. A file named first is left to the page, which
// asks for it with open_initial_file.
void route_start_arguments(App& app, const std::vector<std::string>& args);

// Arguments handed over by a second launch, from its working folder: capture
// flags and "velmor://" links become capture links; plain paths and file:
// URIs become files to open. Nothing else (an https:// link, a flag) does.
void route_forwarded_arguments(App& app, const std::vector<std::string>& args,
                               const std::filesystem::path& cwd);

// A "file:" URI's path, when its host is absent or "localhost".
std::optional<std::string> file_uri_to_path(std::string_view uri);

void register_open_commands(CommandTable& table);

}  // namespace velmor
