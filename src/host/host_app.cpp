#include "host/host_app.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "backup/temp_file.hpp"
#include "diagram_editor/commands.hpp"
#include "export/print_jobs.hpp"
#include "host/bridge_script.hpp"
#include "host/clipboard.hpp"
#include "host/html_preview.hpp"
#include "host/print_view.hpp"
#include "host/plugins/plugins.hpp"
#include "host/schemes.hpp"
#include "shell/app_dirs.hpp"
#include "shell/bridge.hpp"
#include "sync/runs.hpp"
#include "app/commands.hpp"
#include "app/open_state.hpp"
#include "app/session.hpp"
#include "page/grants.hpp"
#include "plugins/export_share/iosexport.hpp"
#include "plugins/folder_bookmarks/fsbookmark.hpp"

namespace velmor::host {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kContextStack = 8u * 1024u * 1024u;

// The context is made on a thread of its own with a large stack, as the
// framework's generated context may need one; the main thread waits for it.
AppContext build_context_on_thread(const StartOptions& options) {
  struct Job {
    const StartOptions* options;
    std::optional<AppContext> result;
    std::string error;
  } job{&options, std::nullopt, {}};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        pthread_setname_np(pthread_self(), "velmor-context");
        try {
          j->result = build_context(*j->options);
        } catch (const std::exception& e) {
          j->error = e.what();
        }
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    throw std::runtime_error(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  }
  pthread_join(thread, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "the application context failed during its creation: %s\n", job.error.c_str());
    std::exit(101);
  }
  return std::move(*job.result);
}

// The window's own icon comes from the page's logo inside the executable, so
// a build that is not installed still shows it.
void set_window_icon(GtkWindow* window, const AssetTable& assets) {
  const AssetEntry* logo = assets.find("logo.png");
  if (logo == nullptr) return;
  Bytes png = assets.contents(*logo);
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  if (gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) && gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, pixbuf);
  }
  g_object_unref(loader);
}

bool has_flag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], flag) == 0) return true;
  }
  return false;
}

}  // namespace

// A sync run's thread still going when the application quits: the process
// ends at once, as a kill would end it. The crash-safe writer leaves no torn
// file, and the journal lets the next run recognise the copies that landed.
// Waiting instead could take as long as the run, and letting the process wind
// down would destroy what the run is still using.
void end_live_sync_runs_on_shutdown(GApplication* app) {
  auto end_now = +[](GApplication*, gpointer) {
    if (sync::live_sync_runs() == 0) return;
    std::fflush(nullptr);
    ::_exit(0);
  };
  g_signal_connect(app, "shutdown", G_CALLBACK(end_now), nullptr);
}

HostApp::HostApp(AppContext ctx, Builder builder)
    : App(ctx.paths),
      ctx_(std::move(ctx)),
      builder_(std::move(builder)),
      diagram_editor_([this] { return diagram_editor::archive_path(*this, base::FileOps::real()); }) {}

HostApp::~HostApp() {
  if (web_context_) g_object_unref(web_context_);
  if (gtk_app_) g_object_unref(gtk_app_);
}

int HostApp::run(int argc, char** argv) {
  GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  // A driven copy answers under an id of its own, so it never hands itself
  // over to, or takes over from, a copy the user is running.
  std::string id = ctx_.automation ? ctx_.identifier + ".Automation" : ctx_.identifier;
  gtk_app_ = gtk_application_new(id.c_str(), flags);
  g_signal_connect(gtk_app_, "startup", G_CALLBACK(on_startup), this);
  g_signal_connect(gtk_app_, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(gtk_app_, "command-line", G_CALLBACK(on_command_line), this);
  end_live_sync_runs_on_shutdown(G_APPLICATION(gtk_app_));
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(gtk_app_), nullptr, &error)) {
    std::fprintf(stderr, "error while running markdown editor: %s\n", error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return 1;
  }
  return g_application_run(G_APPLICATION(gtk_app_), argc, argv);
}

// GTK reads its dark flag from the theme settings alone; the desktop's own
// choice lives in the settings portal. "No preference" gives back whatever
// GTK had at start (a dark theme named by the user stays dark).
static void follow_desktop_color_scheme(std::unique_ptr<platform::ColorSchemeWatch>& watch) {
  GtkSettings* settings = gtk_settings_get_default();
  if (settings == nullptr) return;
  gboolean own = FALSE;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &own, nullptr);
  watch = platform::follow_color_scheme([settings, own](std::optional<bool> dark) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark.has_value() ? gboolean(*dark) : own, nullptr);
  });
}

void HostApp::on_startup(GApplication*, gpointer self) {
  auto* host = static_cast<HostApp*>(self);
  // The stored session's first screen is read while the web process starts,
  // which takes far longer: the page's first request finds it ready.
  read_session_start_ahead(*host, host->executor());
  follow_desktop_color_scheme(host->color_scheme_);
  // Plain copies of sealed backups that a process killed half-way left behind.
  backup::sweep_work_folder(host->paths().cache_dir, base::FileOps::real());
  // Plugins start in the order they were registered.
  for (auto& plugin : host->builder_.plugins.plugins()) {
    if (plugin.setup) plugin.setup(*host);
  }
}

int HostApp::on_command_line(GApplication* app, GApplicationCommandLine* cmd, gpointer self) {
  auto* host = static_cast<HostApp*>(self);
  if (!g_application_command_line_get_is_remote(cmd)) {
    g_application_activate(app);
    return 0;
  }
  // A second launch: its arguments are files or links opened from outside;
  // the window comes forward when a file arrives after the page is ready.
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmd, &argc);
  std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cmd);
  if (host->window_ == nullptr) host->create_main_window();
  route_forwarded_arguments(*host, args, cwd ? fs::path(cwd) : fs::current_path());
  return 0;
}

void HostApp::on_activate(GApplication*, gpointer self) {
  auto* host = static_cast<HostApp*>(self);
  if (host->window_ == nullptr) {
    host->create_main_window();
  } else {
    host->present_main_window();
  }
}

void HostApp::register_schemes(WebKitWebContext* context) {
  auto reg = [&](std::string_view scheme, void (*handler)(WebKitURISchemeRequest*, HostApp&)) {
    struct Binding {
      HostApp* host;
      void (*handler)(WebKitURISchemeRequest*, HostApp&);
    };
    webkit_web_context_register_uri_scheme(
        context, std::string(scheme).c_str(),
        [](WebKitURISchemeRequest* request, gpointer data) {
          auto* b = static_cast<Binding*>(data);
          b->handler(request, *b->host);
        },
        new Binding{this, handler}, [](gpointer data) { delete static_cast<Binding*>(data); });
  };
  reg(bridge::kAppScheme, handle_app_request);
  reg(bridge::kIpcScheme, handle_ipc_request);
  reg(bridge::kFileScheme, handle_file_request);
  reg(bridge::kDiagramScheme, handle_diagram_request);
  reg(bridge::kPreviewScheme, handle_preview_request);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (auto scheme : {bridge::kAppScheme, bridge::kIpcScheme, bridge::kFileScheme, bridge::kDiagramScheme,
                      bridge::kPreviewScheme}) {
    // Secure, so the page keeps crypto.subtle, randomUUID and the clipboard.
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(scheme).c_str());
  }
  // The page's own scheme too: module scripts load in CORS mode.
  for (auto scheme : {bridge::kAppScheme, bridge::kIpcScheme, bridge::kFileScheme, bridge::kDiagramScheme}) {
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(scheme).c_str());
  }
}

bool HostApp::own_page_address(std::string_view uri) const {
  const std::string origin = bridge::origin_of(uri);
  return std::find(ctx_.allowed_origins.begin(), ctx_.allowed_origins.end(), origin) != ctx_.allowed_origins.end();
}

bool HostApp::frame_may_load(std::string_view uri) {
  // The page's own frames draw from blobs and data; a preview and what it links to.
  // The diagram editor's frame shows its own scheme's page.
  return uri.starts_with("blob:") || uri.starts_with("data:") || uri == "about:srcdoc" ||
         uri.starts_with(std::string(bridge::kDiagramScheme) + "://") || preview_frame_may_load(uri);
}

bool HostApp::request_allowed(WebKitURISchemeRequest* request, CallerScheme scheme) const {
  if (view_ == nullptr || webkit_uri_scheme_request_get_web_view(request) != view_) return false;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  auto get = [&](const char* name) -> std::optional<std::string_view> {
    const char* v = h ? soup_message_headers_get_one(h, name) : nullptr;
    if (v == nullptr) return std::nullopt;
    return std::string_view(v);
  };
  const char* page = webkit_web_view_get_uri(view_);
  const bool carries_key =
      scheme == CallerScheme::File && file_address_carries_key(webkit_uri_scheme_request_get_uri(request), file_key_);
  return scheme_caller_allowed(scheme, get("Origin"), get("Referer"), page ? page : "", ctx_.allowed_origins,
                               carries_key);
}

void HostApp::create_main_window() {
  const WindowConfig& w = ctx_.window;

  // Local storage lives under the application data folder and survives
  // restarts; a development build keeps its own, beside the installed one's.
  fs::path state = state_folder(paths().data_dir, paths().executable, paths().identifier);
  std::string data_dir = (state / "webview").string();
  std::string cache_dir = (paths().cache_dir / "webview").string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  register_schemes(web_context_);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = bridge_script(ctx_.allowed_origins, file_key_);
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);

  if (ctx_.automation) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* host = static_cast<HostApp*>(self);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, host->ctx_.product_name.c_str());
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       // The driver works on the one main view; it gets no other.
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer s) -> WebKitWebView* {
                                          return static_cast<HostApp*>(s)->view_;
                                        }),
                                        self);
                     }),
                     this);
  }

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content, "is-controlled-by-automation", ctx_.automation ? TRUE : FALSE,
                                       nullptr));
  g_object_unref(content);

  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, is_development_build(paths().executable));
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  if (g_getenv("VELMOR_CONSOLE") != nullptr) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // A driven copy may be zoomed, so a flow can reach the layouts of a viewport
  // smaller than the window's least size (the phone's one-pane layout).
  // Ignored without --automation: a user's window is never zoomed by it.
  if (ctx_.automation) {
    if (const char* zoom = g_getenv("VELMOR_AUTOMATION_ZOOM")) {
      const double z = g_ascii_strtod(zoom, nullptr);
      if (z >= 0.5 && z <= 4.0) webkit_web_view_set_zoom_level(view_, z);
    }
  }

  // Page content never opens windows of the program.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* {
                     return nullptr;
                   }),
                   nullptr);
  // The main frame never leaves the program's own page; links leave through
  // the program's open-external command instead. The policy signal does not
  // tell which frame navigates, so it lets through what any frame may show
  // (the page's own frames, a preview and the web a preview links to) and the
  // main frame's own loads are checked again as they start.
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) -> gboolean {
                     auto* host = static_cast<HostApp*>(self);
                     if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
                       webkit_policy_decision_ignore(decision);
                       return TRUE;
                     }
                     if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                     auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
                     WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
                     WebKitURIRequest* req = webkit_navigation_action_get_request(action);
                     const char* uri = webkit_uri_request_get_uri(req);
                     // A driven copy may be sent to a test page; that page still gets
                     // no bridge and no command, which go by origin.
                     if (host->ctx_.automation || host->own_page_address(uri ? uri : "") ||
                         frame_may_load(uri ? uri : "")) {
                       return FALSE;
                     }
                     webkit_policy_decision_ignore(decision);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
                     auto* host = static_cast<HostApp*>(self);
                     if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED) return;
                     const char* uri = webkit_web_view_get_uri(view);
                     const std::string_view address = uri ? uri : "";
                     if (host->own_page_address(address)) return;
                     // A driven copy may be sent to a test page served on this machine.
                     if (host->ctx_.automation && (address.starts_with("http://127.0.0.1:") ||
                                                   address.starts_with("http://localhost:"))) {
                       return;
                     }
                     webkit_web_view_stop_loading(view);
                   }),
                   this);

  // The page starts loading before the window is built: its web process takes
  // longer to start than the window to show, and now starts first.
  watch_previews(*this);
  webkit_web_view_load_uri(view_, ctx_.start_url.c_str());

  window_ = gtk_application_window_new(gtk_app_);
  set_window_icon(GTK_WINDOW(window_), *ctx_.assets);
  gtk_widget_set_name(window_, w.label.c_str());
  gtk_window_set_title(GTK_WINDOW(window_), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), w.width, w.height);
  GdkGeometry hints{};
  hints.min_width = w.min_width;
  hints.min_height = w.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window_), w.resizable);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  if (w.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  gtk_widget_show_all(window_);
  gtk_widget_grab_focus(GTK_WIDGET(view_));

  if (!set_up_) {
    set_up_ = true;
    for (auto& hook : builder_.setup_hooks) hook(*this);
  }
}

void HostApp::emit(std::string_view event, const Json& payload) {
  std::string script = "window.__VELMOR_IPC__&&window.__VELMOR_IPC__.__emit(" + Json(std::string(event)).dump() +
                       "," + payload.dump() + ");";
  exec_.post_main([this, script = std::move(script)] {
    if (view_ == nullptr) return;
    const char* uri = webkit_web_view_get_uri(view_);
    std::string origin = bridge::origin_of(uri ? uri : "");
    // Events go only to the program's own page.
    const auto& allowed = ctx_.allowed_origins;
    if (std::find(allowed.begin(), allowed.end(), origin) == allowed.end()) return;
    webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
}

void HostApp::present_main_window() {
  exec_.post_main([this] {
    if (window_ == nullptr) return;
    gtk_window_deiconify(GTK_WINDOW(window_));
    gtk_window_present(GTK_WINDOW(window_));
    if (view_) gtk_widget_grab_focus(GTK_WIDGET(view_));
  });
}

int run(int argc, char** argv) {
  StartOptions options;
  options.automation = has_flag(argc, argv, "--automation");

  // The registrations, in the order the application starts them.
  std::vector<std::string> args(argv, argv + argc);
  Builder builder;
  builder.plugins.add(plugins::app_module());
  builder.plugins.add(plugins::window_module());
  builder.plugins.add(plugins::webview_module());
  builder.plugins.add(plugins::path_module());
  builder.plugins.add(plugins::global_shortcut_plugin());
  builder.plugins.add(plugins::updater_plugin());
  builder.plugins.add(plugins::process_plugin());
  builder.plugins.add(plugins::clipboard_plugin());
  builder.plugins.add(plugins::http_plugin());
  builder.plugins.add(plugins::deep_link_plugin());
  builder.plugins.add(plugins::opener_plugin());
  builder.plugins.add(plugins::dialog_plugin());
  builder.plugins.add(plugins::fs_plugin());
  builder.plugins.add(fsbookmark::init());
  builder.plugins.add(iosexport::init());
  builder.plugins.add(html_preview_plugin());
  for (auto command : {"show", "drop", "recovered"}) {
    builder.plugins.grant(std::string("plugin:html-preview|") + command);
  }
  page::grant_page_commands(builder.plugins);
  // Capture links given at start wait for the page like any other arrival.
  builder.setup_hooks.push_back([args](App& app) { route_start_arguments(app, args); });
  register_all_commands(builder.commands);

  AppContext context;
  try {
    context = build_context_on_thread(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  HostApp app(std::move(context), std::move(builder));
  app.state<ProcessArgs>().args = args;
  install_clipboard_reader(app);
  app.state<exports::PrintJobs>().set_backend(make_print_backend([&app]() -> GtkWindow* {
    if (app.main_view() == nullptr) return nullptr;
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(app.main_view()));
    return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
  }));
  return app.run(argc, argv);
}

}  // namespace velmor::host
