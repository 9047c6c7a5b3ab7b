#pragma once
// The framework's plugins as this program builds them. Each is registered
// once by `run`, in the order the application starts them; every call from
// the page passes the grant table first (page/grants.hpp).
#include "page/fs_plugin.hpp"
#include "page/http_plugin.hpp"
#include "shell/plugin.hpp"

namespace velmor::host::plugins {

// The framework's own core modules that the page reaches.
Plugin app_module();
Plugin window_module();
Plugin webview_module();
Plugin path_module();

Plugin global_shortcut_plugin();
Plugin updater_plugin();
Plugin process_plugin();
Plugin clipboard_plugin();
Plugin http_plugin();
Plugin deep_link_plugin();
Plugin opener_plugin();
Plugin dialog_plugin();
Plugin fs_plugin();

}  // namespace velmor::host::plugins
