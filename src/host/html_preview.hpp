#pragma once
// The HTML preview in the window: the preview scheme's handler, the commands
// that hand texts to it ("plugin:html-preview|..."), and the watchdog that
// ends a web process frozen by a preview's script.
#include <webkit2/webkit2.h>

#include "shell/plugin.hpp"

namespace velmor::host {

class HostApp;

void handle_preview_request(WebKitURISchemeRequest* request, HostApp& host);

// "show" {key, text} -> the address of the text; "drop" {key}; "recovered"
// -> the key whose preview froze the page before the last reload (once), or
// null. Granted to the main window by `run`.
Plugin html_preview_plugin();

// Watches the main view once it exists: while a preview shows, a web
// process that answers nothing for 10 s is ended and the page reloaded.
void watch_previews(HostApp& host);

}  // namespace velmor::host
