#pragma once
// The running program: one GtkApplication, the window "main" with its web
// view, the schemes that serve the page and carry commands, and the
// application object the command bodies see.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <vector>

#include "diagram_editor/scheme.hpp"
#include "host/context.hpp"
#include "host/gtk_executor.hpp"
#include "host/preview_store.hpp"
#include "platform/color_scheme.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"
#include "shell/plugin.hpp"

namespace velmor::host {

// What the application is assembled from, in order: plugins start in the
// order they are registered; the command table answers last.
struct Builder {
  PluginRouter plugins;
  std::vector<std::function<void(App&)>> setup_hooks;
  CommandTable commands;
};

class HostApp : public App {
 public:
  HostApp(AppContext ctx, Builder builder);
  ~HostApp() override;

  // Runs the event loop; returns the process's exit status.
  int run(int argc, char** argv);

  void emit(std::string_view event, const Json& payload) override;
  void present_main_window() override;

  const AppContext& context() const { return ctx_; }
  GtkExecutor& executor() { return exec_; }
  const CommandTable& commands() const { return builder_.commands; }
  const PluginRouter& plugins() const { return builder_.plugins; }
  WebKitWebView* main_view() const { return view_; }
  diagram_editor::Editor& diagram_editor() { return diagram_editor_; }

  // Whether a request that arrived on one of our schemes comes from the
  // program's own page in the main view (rules in preview_store.hpp).
  bool request_allowed(WebKitURISchemeRequest* request, CallerScheme scheme) const;
  // Whether `uri` is on the program page's own origin.
  bool own_page_address(std::string_view uri) const;

 private:
  static void on_startup(GApplication* app, gpointer self);
  static void on_activate(GApplication* app, gpointer self);
  static int on_command_line(GApplication* app, GApplicationCommandLine* cmd, gpointer self);

  void create_main_window();
  void register_schemes(WebKitWebContext* context);
  // What a frame of the main view may navigate to besides the page's own origin.
  static bool frame_may_load(std::string_view uri);

  AppContext ctx_;
  Builder builder_;
  GtkExecutor exec_;
  GtkApplication* gtk_app_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  bool set_up_ = false;
  // Given to the page's top frame only; its local-file addresses carry it.
  std::string file_key_ = fresh_file_key();
  // Loaded by the first request on the diagram scheme.
  diagram_editor::Editor diagram_editor_;
  // The desktop's light-or-dark choice, followed into GTK's dark flag, which
  // the web view answers "prefers-color-scheme" from.
  std::unique_ptr<platform::ColorSchemeWatch> color_scheme_;
};

// Ends the process at once when `app` shuts down while a sync run's thread is
// still going.
void end_live_sync_runs_on_shutdown(GApplication* app);

// The executable's entry: assembles the application and runs it.
int run(int argc, char** argv);

}  // namespace velmor::host
