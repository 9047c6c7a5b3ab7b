#include "host/plugins/main_window.hpp"

#include <memory>
#include <optional>
#include <vector>

namespace velmor::host::plugins {

namespace {

struct MainWindowState {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  bool watching = false;
  std::vector<std::function<void(GtkWindow*, WebKitWebView*)>> waiting;
  // The ending under way, if any.
  bool ending = false;
  bool asked = false;     // the page was asked to let go at least once
  bool unloaded = false;  // the page let go ("close" came)
  bool finished = false;
  bool close_hooked = false;
  std::function<void()> then;
};

// How long the ending waits for the page at each step before it goes on
// anyway: a page that hangs must not keep the program alive for ever.
constexpr unsigned kUnloadLimitMs = 5000;
constexpr unsigned kSettleLimitMs = 10000;

void finish_ending(App& app) {
  auto& st = app.state<MainWindowState>();
  if (st.finished) return;
  st.finished = true;
  if (st.then) st.then();
  st.then = nullptr;
  // The window is hidden rather than destroyed: the host and the plugins
  // keep using its widgets until the process is gone, and an event sent
  // meanwhile must find a live view.
  if (st.window) gtk_widget_hide(GTK_WIDGET(st.window));
  if (GApplication* g = g_application_get_default()) g_application_quit(g);
}

// Waits for every command the page has sent to be answered.
void settle_then_finish(App& app) {
  auto& st = app.state<MainWindowState>();
  ask_page(st.view,
           "const ipc = window.__VELMOR_IPC__; if (ipc && ipc.__settled) await ipc.__settled(); return true;",
           kSettleLimitMs, [&app](std::optional<bool>) { finish_ending(app); });
}

struct AskJob {
  std::function<void(std::optional<bool>)> answer;
  guint timer = 0;
  bool done = false;
};

}  // namespace

HostApp& host_of(App& app) { return static_cast<HostApp&>(app); }

GtkWindow* main_window(App& app) { return app.state<MainWindowState>().window; }
WebKitWebView* main_view(App& app) { return app.state<MainWindowState>().view; }

void when_main_window(App& app, std::function<void(GtkWindow*, WebKitWebView*)> ready) {
  auto& st = app.state<MainWindowState>();
  if (st.window) {
    ready(st.window, st.view);
    return;
  }
  st.waiting.push_back(std::move(ready));
  if (st.watching) return;
  st.watching = true;
  GApplication* g = g_application_get_default();
  if (g == nullptr) return;
  g_signal_connect(g, "window-added", G_CALLBACK(+[](GtkApplication*, GtkWindow* window, gpointer data) {
                     auto& app = *static_cast<App*>(data);
                     auto& st = app.state<MainWindowState>();
                     // The program makes exactly one window; its view exists
                     // before the window is made.
                     if (st.window != nullptr) return;
                     st.window = window;
                     st.view = host_of(app).main_view();
                     auto waiting = std::move(st.waiting);
                     st.waiting.clear();
                     for (auto& f : waiting) f(st.window, st.view);
                   }),
                   &app);
}

void ask_page(WebKitWebView* view, const char* body, unsigned limit_ms,
              std::function<void(std::optional<bool>)> answer) {
  if (view == nullptr) {
    answer(std::nullopt);
    return;
  }
  // Shared by the reply and the timer; whichever comes first answers.
  auto* job = new std::shared_ptr<AskJob>(std::make_shared<AskJob>());
  (*job)->answer = std::move(answer);
  auto* for_timer = new std::shared_ptr<AskJob>(*job);
  (*job)->timer = g_timeout_add_full(
      G_PRIORITY_DEFAULT, limit_ms,
      [](gpointer data) -> gboolean {
        auto& j = *static_cast<std::shared_ptr<AskJob>*>(data);
        j->timer = 0;
        if (!j->done) {
          j->done = true;
          j->answer(std::nullopt);
        }
        return G_SOURCE_REMOVE;
      },
      for_timer, [](gpointer data) { delete static_cast<std::shared_ptr<AskJob>*>(data); });
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<AskJob>> holder(static_cast<std::shared_ptr<AskJob>*>(data));
        auto& j = *holder;
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::optional<bool> out;
        if (value != nullptr) {
          out = jsc_value_is_boolean(value) ? std::optional<bool>(jsc_value_to_boolean(value)) : std::nullopt;
          g_object_unref(value);
        }
        if (error) g_error_free(error);
        if (j->done) return;
        j->done = true;
        if (j->timer) {
          g_source_remove(j->timer);
          j->timer = 0;
        }
        j->answer(out);
      },
      job);
}

void end_after_last_save(App& app, std::function<void()> then) {
  auto& st = app.state<MainWindowState>();
  if (st.ending) return;
  st.ending = true;
  st.then = std::move(then);
  if (st.view == nullptr) {
    finish_ending(app);
    return;
  }
  // "close" follows once the page has run its "beforeunload" handlers; the
  // page's save is then under way, and settling waits for its answer.
  if (!st.close_hooked) {
    st.close_hooked = true;
    g_signal_connect(st.view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                       auto& app = *static_cast<App*>(data);
                       auto& st = app.state<MainWindowState>();
                       // A page's own window.close() ends nothing; a late
                       // "leave" from the page's own question still does.
                       if (!st.asked || st.unloaded) return;
                       st.ending = true;
                       st.unloaded = true;
                       settle_then_finish(app);
                     }),
                     &app);
  }
  st.asked = true;
  webkit_web_view_try_close(st.view);
  g_timeout_add(kUnloadLimitMs, [](gpointer data) -> gboolean {
    auto& app = *static_cast<App*>(data);
    auto& st = app.state<MainWindowState>();
    if (!st.ending || st.unloaded || st.finished) return G_SOURCE_REMOVE;
    if (st.view && webkit_web_view_get_is_web_process_responsive(st.view)) {
      // The page is alive and asked the user to stay, who did: no ending.
      st.ending = false;
      st.then = nullptr;
      return G_SOURCE_REMOVE;
    }
    // A hung page still lets the program end.
    finish_ending(app);
    return G_SOURCE_REMOVE;
  }, &app);
}

}  // namespace velmor::host::plugins
