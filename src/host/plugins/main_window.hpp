#pragma once
// The plugins' shared view of the one window "main": its widgets once it
// exists, the page's close request, and the ending that lets the page's last
// save land before the process exits.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <string_view>

#include "host/host_app.hpp"

namespace velmor::host::plugins {

// Events the host sends the page for the window and its web view.
inline constexpr std::string_view kCloseRequestedEvent = "velmor://close-requested";
inline constexpr std::string_view kDragDropEvent = "velmor://drag-drop";
inline constexpr std::string_view kGlobalShortcutEvent = "velmor://global-shortcut";

HostApp& host_of(App& app);

// Calls `ready` with the main window and its web view when the window is
// created (at once when it already exists). Call from a plugin's set-up.
void when_main_window(App& app, std::function<void(GtkWindow*, WebKitWebView*)> ready);

// The main window and its view, or null before the window exists.
GtkWindow* main_window(App& app);
WebKitWebView* main_view(App& app);

// Ends the program without losing the page's last words: the page gets its
// "beforeunload", every command it has sent by then is answered, and only
// then does the window go and the event loop end. `then` runs just before
// the loop is told to quit (the restart uses it). A second call while one is
// under way does nothing.
void end_after_last_save(App& app, std::function<void()> then = {});

// Calls `answer` with the result of an async script function run in the
// page's main world, or with nothing when it fails or takes longer than
// `limit_ms`.
void ask_page(WebKitWebView* view, const char* body, unsigned limit_ms,
              std::function<void(std::optional<bool>)> answer);

}  // namespace velmor::host::plugins
