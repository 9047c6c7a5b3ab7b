#pragma once
// What the page may ask of the framework's plugins: the commands granted to
// the window "main" (and to nothing else), and the addresses an HTTP fetch
// may reach. The program's own command table is not subject to these grants.
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/plugin.hpp"

namespace velmor::page {

// The full names ("plugin:NAME|COMMAND") the page may call: the framework's
// core modules' default sets with the window's few actions, and the chosen
// commands of the clipboard, deep-link, dialog, file, shortcut, HTTP,
// process and updater plugins. Nothing of the opener or of the program's own
// two plugins.
std::span<const std::string_view> granted_commands();

// Grants every command above to the window "main".
void grant_page_commands(PluginRouter& router);

// Address patterns: "**" stands for any run of characters, "*" for any run
// without "/". A URL passes when an allow pattern matches it and no deny
// pattern does; the scheme is compared in lower case.
struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;

  bool allows(std::string_view url) const;
};

// The scope every HTTP command of the page carries: any http or https address.
const UrlScope& http_scope();

// The glob match used by UrlScope, exposed for its tests.
bool url_pattern_matches(std::string_view pattern, std::string_view text);

}  // namespace velmor::page
