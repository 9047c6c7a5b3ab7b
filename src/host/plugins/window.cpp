// The window module of the framework's core: the main window's full screen,
// showing and focusing it, and its close request, which the page may cancel.
#include <optional>
#include <vector>

#include "host/plugins/main_window.hpp"
#include "host/plugins/plugins.hpp"
#include "lib/args.hpp"

namespace velmor::host::plugins {

namespace {

// How long a full-screen change may take before the call answers anyway.
constexpr unsigned kFullscreenWaitMs = 2000;
// How long the page may take to say whether it listens for close requests.
constexpr unsigned kCloseAskMs = 2000;

struct FullscreenWait {
  bool target = false;
  CommandTable::Resolver resolve;
};

struct WindowModule {
  bool asking_close = false;
  std::vector<std::shared_ptr<FullscreenWait>> fullscreen_waits;
};

bool is_fullscreen(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN) != 0;
}

GtkWindow* need_window(App& app) {
  GtkWindow* w = main_window(app);
  if (w == nullptr) throw CommandError("The window main does not exist yet.");
  return w;
}

void answer_fullscreen_waits(App& app, bool now) {
  auto& m = app.state<WindowModule>();
  std::vector<std::shared_ptr<FullscreenWait>> done;
  std::erase_if(m.fullscreen_waits, [&](const std::shared_ptr<FullscreenWait>& w) {
    if (w->target != now) return false;
    done.push_back(w);
    return true;
  });
  for (auto& w : done) {
    if (w->resolve) std::exchange(w->resolve, nullptr)(Answer::success(nullptr));
  }
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& app = *static_cast<App*>(data);
  auto& m = app.state<WindowModule>();
  if (m.asking_close) return TRUE;
  m.asking_close = true;
  // A page that listens decides (it may keep the window, or end it through
  // "destroy"); a page that does not, or that no longer answers, is closed.
  ask_page(main_view(app),
           "const ipc = window.__VELMOR_IPC__;"
           "return !!(ipc && ipc.__has && ipc.__has(\"velmor://close-requested\"));",
           kCloseAskMs, [&app](std::optional<bool> listens) {
             app.state<WindowModule>().asking_close = false;
             if (listens.value_or(false)) {
               app.emit(kCloseRequestedEvent, Json::object());
             } else {
               end_after_last_save(app);
             }
           });
  return TRUE;
}

}  // namespace

Plugin window_module() {
  Plugin p;
  p.name = "window";
  p.setup = [](App& app) {
    when_main_window(app, [&app](GtkWindow* window, WebKitWebView* view) {
      g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &app);
      g_signal_connect(window, "window-state-event",
                       G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
                         if (e->changed_mask & GDK_WINDOW_STATE_FULLSCREEN) {
                           answer_fullscreen_waits(*static_cast<App*>(data),
                                                   (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
                         }
                         return FALSE;
                       }),
                       &app);
      // The window's title is the page's title; an untitled page shows the
      // product's name.
      g_signal_connect(view, "notify::title", G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer data) {
                         auto& app = *static_cast<App*>(data);
                         GtkWindow* w = main_window(app);
                         if (w == nullptr) return;
                         const char* title = webkit_web_view_get_title(v);
                         const std::string& product = host_of(app).context().product_name;
                         gtk_window_set_title(w, title != nullptr && title[0] != '\0' ? title : product.c_str());
                       }),
                       &app);
    });
  };

  p.commands["is_fullscreen"] = [](App& app, const Payload&, CommandTable::Resolver resolve) {
    resolve(Answer::success(is_fullscreen(need_window(app))));
  };
  p.commands["set_fullscreen"] = [](App& app, const Payload& payload, CommandTable::Resolver resolve) {
    bool value = ArgReader("plugin:window|set_fullscreen", payload).get<bool>("value");
    GtkWindow* window = need_window(app);
    if (is_fullscreen(window) == value) {
      resolve(Answer::success(nullptr));
      return;
    }
    // Answered once the window manager has made the change, so a query that
    // follows sees it.
    auto wait = std::make_shared<FullscreenWait>(FullscreenWait{value, std::move(resolve)});
    app.state<WindowModule>().fullscreen_waits.push_back(wait);
    auto* keep = new std::pair<App*, std::shared_ptr<FullscreenWait>>(&app, wait);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kFullscreenWaitMs,
        [](gpointer data) -> gboolean {
          auto& [app, w] = *static_cast<std::pair<App*, std::shared_ptr<FullscreenWait>>*>(data);
          std::erase(app->state<WindowModule>().fullscreen_waits, w);
          if (w->resolve) std::exchange(w->resolve, nullptr)(Answer::success(nullptr));
          return G_SOURCE_REMOVE;
        },
        keep, [](gpointer data) { delete static_cast<std::pair<App*, std::shared_ptr<FullscreenWait>>*>(data); });
    if (value) {
      gtk_window_fullscreen(window);
    } else {
      gtk_window_unfullscreen(window);
    }
  };
  p.commands["show"] = [](App& app, const Payload&, CommandTable::Resolver resolve) {
    gtk_widget_show(GTK_WIDGET(need_window(app)));
    resolve(Answer::success(nullptr));
  };
  p.commands["unminimize"] = [](App& app, const Payload&, CommandTable::Resolver resolve) {
    gtk_window_deiconify(need_window(app));
    resolve(Answer::success(nullptr));
  };
  p.commands["set_focus"] = [](App& app, const Payload&, CommandTable::Resolver resolve) {
    GtkWindow* window = need_window(app);
    gtk_window_present(window);
    if (WebKitWebView* view = main_view(app)) gtk_widget_grab_focus(GTK_WIDGET(view));
    resolve(Answer::success(nullptr));
  };
  // A close request, as if the user had closed the window: the page hears it
  // and may cancel.
  p.commands["close"] = [](App& app, const Payload&, CommandTable::Resolver resolve) {
    gtk_window_close(need_window(app));
    resolve(Answer::success(nullptr));
  };
  p.commands["destroy"] = [](App& app, const Payload&, CommandTable::Resolver resolve) {
    need_window(app);
    // Answered first: the page's own call must not be what the ending waits for.
    resolve(Answer::success(nullptr));
    end_after_last_save(app);
  };
  return p;
}

}  // namespace velmor::host::plugins
