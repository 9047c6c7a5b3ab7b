// The window module of the framework's core: the main window's full screen
// and maximized state, showing and focusing it, its close request, which the
// page may cancel, and what the page may ask about the window and the
// screens it is on. Sizes and positions are in physical pixels: the
// toolkit's logical ones times the scale factor.
#include <glib-unix.h>

#include <cctype>
#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/plugins/main_window.hpp"
#include "host/plugins/plugins.hpp"
#include "shell/args.hpp"

namespace velmor::host::plugins {
namespace {

// A screen coordinate from the page, whole or not.
struct Coordinate {
  double value = 0;
};

}  // namespace
}  // namespace velmor::host::plugins

namespace velmor {

template <>
struct ArgDecoder<host::plugins::Coordinate> {
  static constexpr std::string_view json_type = "number";
  static host::plugins::Coordinate decode(const Json& v) {
    if (!v.is_number()) type_mismatch(v, "a number");
    return {v.get<double>()};
  }
};

}  // namespace velmor

namespace velmor::host::plugins {

namespace {

// How long a full-screen or maximize change may take before the call
// answers anyway.
constexpr unsigned kStateWaitMs = 2000;
// How long the page may take to say whether it listens for close requests.
constexpr unsigned kCloseAskMs = 2000;
// How long a close waits for key presses still on their way to a page that
// answers (a large note takes its letters slowly), and how often it looks.
// A question the page is too busy to answer in time is asked again while the
// web process still counts as responsive; a hung page ends the wait at once.
constexpr gint64 kKeysWaitUs = 5 * 1000 * 1000;
constexpr unsigned kKeysPollMs = 10;

struct StateWait {
  GdkWindowState flag{};
  bool target = false;
  Reply resolve;
};

struct WindowModule {
  bool asking_close = false;
  int end_signals = 0;
  // Key presses passed on to the web view; the page counts those it got.
  std::uint64_t keys_passed = 0;
  std::vector<std::shared_ptr<StateWait>> state_waits;
};

bool has_state(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr && (gdk_window_get_state(gdk) & flag) != 0;
}

bool is_fullscreen(GtkWindow* window) { return has_state(window, GDK_WINDOW_STATE_FULLSCREEN); }

GtkWindow* need_window(App& app) {
  GtkWindow* w = main_window(app);
  if (w == nullptr) throw CommandError("The window main does not exist yet.");
  return w;
}

// The window a query names by its optional "label": the one window, "main".
GtkWindow* labelled_window(App& app, const std::optional<std::string>& label) {
  if (label && *label != kMainWindow) {
    throw CommandError("Window not found: there is no window labelled " + Json(*label).dump() + ".");
  }
  return need_window(app);
}

void answer_state_waits(App& app, GdkWindowState changed, GdkWindowState now) {
  auto& m = app.state<WindowModule>();
  std::vector<std::shared_ptr<StateWait>> done;
  std::erase_if(m.state_waits, [&](const std::shared_ptr<StateWait>& w) {
    if ((changed & w->flag) == 0 || ((now & w->flag) != 0) != w->target) return false;
    done.push_back(w);
    return true;
  });
  for (auto& w : done) {
    if (w->resolve) std::exchange(w->resolve, nullptr)(Answer::success(nullptr));
  }
}

// Answers once the window manager has made the change, so a query that
// follows sees it; a manager that never does still gets an answer.
void answer_when_state(App& app, GdkWindowState flag, bool target, Reply resolve) {
  auto wait = std::make_shared<StateWait>(StateWait{flag, target, std::move(resolve)});
  app.state<WindowModule>().state_waits.push_back(wait);
  auto* keep = new std::pair<App*, std::shared_ptr<StateWait>>(&app, wait);
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, kStateWaitMs,
      [](gpointer data) -> gboolean {
        auto& [app, w] = *static_cast<std::pair<App*, std::shared_ptr<StateWait>>*>(data);
        std::erase(app->state<WindowModule>().state_waits, w);
        if (w->resolve) std::exchange(w->resolve, nullptr)(Answer::success(nullptr));
        return G_SOURCE_REMOVE;
      },
      keep, [](gpointer data) { delete static_cast<std::pair<App*, std::shared_ptr<StateWait>>*>(data); });
}

int scale_of(GtkWindow* window) { return gtk_widget_get_scale_factor(GTK_WIDGET(window)); }

Json point(int x, int y) { return {{"x", x}, {"y", y}}; }
Json size(int width, int height) { return {{"width", width}, {"height", height}}; }

GdkWindow* need_on_screen(GtkWindow* window) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk == nullptr) throw CommandError("The window main is not on screen yet.");
  return gdk;
}

// The window's frame, decorations included, in logical screen pixels.
GdkRectangle outer_rect(GtkWindow* window) {
  GdkRectangle r{};
  gdk_window_get_frame_extents(need_on_screen(window), &r);
  return r;
}

// The window's content: the area its child fills, without any decoration the
// toolkit draws itself, in logical screen pixels.
GdkRectangle inner_rect(GtkWindow* window) {
  GdkWindow* gdk = need_on_screen(window);
  GdkRectangle r{};
  gdk_window_get_origin(gdk, &r.x, &r.y);
  GtkWidget* child = gtk_bin_get_child(GTK_BIN(window));
  if (child == nullptr) {
    r.width = gdk_window_get_width(gdk);
    r.height = gdk_window_get_height(gdk);
    return r;
  }
  int dx = 0, dy = 0;
  gtk_widget_translate_coordinates(child, GTK_WIDGET(window), 0, 0, &dx, &dy);
  r.x += dx;
  r.y += dy;
  r.width = gtk_widget_get_allocated_width(child);
  r.height = gtk_widget_get_allocated_height(child);
  return r;
}

Json monitor_json(GdkMonitor* monitor) {
  if (monitor == nullptr) return nullptr;
  GdkRectangle g{}, work{};
  gdk_monitor_get_geometry(monitor, &g);
  gdk_monitor_get_workarea(monitor, &work);
  const int s = gdk_monitor_get_scale_factor(monitor);
  // The toolkit names a monitor by its model; on X11 that is the output's name.
  const char* name = gdk_monitor_get_model(monitor);
  return {
      {"name", name != nullptr ? Json(std::string(name)) : Json(nullptr)},
      {"size", size(g.width * s, g.height * s)},
      {"position", point(g.x * s, g.y * s)},
      {"scaleFactor", s},
      {"workArea", {{"position", point(work.x * s, work.y * s)}, {"size", size(work.width * s, work.height * s)}}},
  };
}

// The monitor whose area holds the physical point, if any. The toolkit's own
// look-up answers the nearest monitor even for a point outside them all.
GdkMonitor* monitor_at(GdkDisplay* display, double x, double y) {
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(display, i);
    GdkRectangle g{};
    gdk_monitor_get_geometry(m, &g);
    const double s = gdk_monitor_get_scale_factor(m);
    if (x >= g.x * s && x < (g.x + g.width) * s && y >= g.y * s && y < (g.y + g.height) * s) return m;
  }
  return nullptr;
}

// "dark" when the application asks for the dark variant or the theme is a
// dark one by name; "light" for any other named theme; null when there is none.
Json theme_of(GtkWindow* window) {
  GtkSettings* settings = gtk_widget_get_settings(GTK_WIDGET(window));
  if (settings == nullptr) return nullptr;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string theme = name != nullptr ? name : "";
  g_free(name);
  if (prefer_dark) return "dark";
  if (theme.empty()) return nullptr;
  for (auto& c : theme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return theme.ends_with("-dark") ? "dark" : "light";
}

// The web view hands key presses to the page one at a time, each after the
// page has taken the one before; letters typed just before a close may still
// be waiting. `then` runs once the page has seen every press passed on so
// far, or after a few seconds at most (keys that went into a frame of its
// own are never counted), or at once when the page no longer answers.
void ask_close(App& app, gint64 deadline);

// Busy, not hung: WebKit marks a page unresponsive after a few seconds
// without an answer, while a page taking a large note's letters one by one
// only answers late.
bool page_busy(App& app) {
  WebKitWebView* view = main_view(app);
  return view != nullptr && webkit_web_view_get_is_web_process_responsive(view);
}

struct KeysWait {
  App* app = nullptr;
  std::uint64_t target = 0;
  gint64 deadline = 0;
  std::function<void()> then;
};

void poll_keys(std::shared_ptr<KeysWait> w) {
  const std::string body = "const ipc = window.__VELMOR_IPC__;"
                           "return !(ipc && ipc.__keysSeen) || ipc.__keysSeen() >= " +
                           std::to_string(w->target) + ";";
  ask_page(main_view(*w->app), body.c_str(), kCloseAskMs, [w](std::optional<bool> seen) {
    const bool done = seen.has_value() ? *seen : !page_busy(*w->app);
    if (done || g_get_monotonic_time() >= w->deadline) {
      std::exchange(w->then, nullptr)();
      return;
    }
    auto* keep = new std::shared_ptr<KeysWait>(w);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kKeysPollMs,
        [](gpointer data) -> gboolean {
          poll_keys(*static_cast<std::shared_ptr<KeysWait>*>(data));
          return G_SOURCE_REMOVE;
        },
        keep, [](gpointer data) { delete static_cast<std::shared_ptr<KeysWait>*>(data); });
  });
}

void after_keys_delivered(App& app, std::function<void()> then) {
  auto w = std::make_shared<KeysWait>();
  w->app = &app;
  w->target = app.state<WindowModule>().keys_passed;
  w->deadline = g_get_monotonic_time() + kKeysWaitUs;
  w->then = std::move(then);
  poll_keys(std::move(w));
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto& app = *static_cast<App*>(data);
  auto& m = app.state<WindowModule>();
  if (m.asking_close) return TRUE;
  m.asking_close = true;
  after_keys_delivered(app, [&app] { ask_close(app, g_get_monotonic_time() + kKeysWaitUs); });
  return TRUE;
}

void ask_close(App& app, gint64 deadline) {
  // A page that listens decides (it may keep the window, or end it through
  // "destroy"); a page that does not, or that no longer answers, is closed.
  // Closing a page that is only busy would skip its save of the last letters.
  ask_page(main_view(app),
           "const ipc = window.__VELMOR_IPC__;"
           "return !!(ipc && ipc.__has && ipc.__has(\"velmor://close-requested\"));",
           kCloseAskMs, [&app, deadline](std::optional<bool> listens) {
             if (!listens.has_value() && page_busy(app) && g_get_monotonic_time() < deadline) {
               ask_close(app, deadline);
               return;
             }
             app.state<WindowModule>().asking_close = false;
             if (listens.value_or(false)) {
               app.emit(kCloseRequestedEvent, Json::object());
             } else {
               end_after_last_save(app);
             }
           });
}

// A logout, a shutdown or a plain kill asks the program to end with SIGTERM
// or SIGHUP. Dying at once would lose the text typed since the last session
// save, the only copy of unsaved notes; so the signal takes the way of a
// window close, page hooks and last save included. A second signal no
// longer waits for the page's own hold (a backup being finished), but still
// lets the page's last save land.
void end_on_signal(App& app) {
  GtkWindow* window = main_window(app);
  if (window == nullptr) {
    if (GApplication* g = g_application_get_default()) g_application_quit(g);
  } else if (app.state<WindowModule>().end_signals++ == 0) {
    gtk_window_close(window);
  } else {
    end_after_last_save(app);
  }
}

// Keys pressed before the signal may still be with the window system or in
// the toolkit's queue: a round trip brings them in, and the ending waits
// until no new press has been passed on for a moment (a second at most), so
// they count among the presses the close then waits for.
constexpr unsigned kSignalQuietMs = 50;
constexpr gint64 kSignalQuietLimitUs = 1000 * 1000;

struct SignalQuiet {
  App* app = nullptr;
  std::uint64_t seen = 0;
  gint64 deadline = 0;
};

gboolean on_end_signal(gpointer data) {
  auto& app = *static_cast<App*>(data);
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_sync(display);
  auto* quiet = new SignalQuiet{&app, app.state<WindowModule>().keys_passed, g_get_monotonic_time() + kSignalQuietLimitUs};
  g_timeout_add_full(
      G_PRIORITY_LOW, kSignalQuietMs,
      [](gpointer data) -> gboolean {
        auto& q = *static_cast<SignalQuiet*>(data);
        const std::uint64_t now = q.app->state<WindowModule>().keys_passed;
        if (now != q.seen && g_get_monotonic_time() < q.deadline) {
          q.seen = now;
          return G_SOURCE_CONTINUE;
        }
        end_on_signal(*q.app);
        return G_SOURCE_REMOVE;
      },
      quiet, [](gpointer data) { delete static_cast<SignalQuiet*>(data); });
  return G_SOURCE_CONTINUE;
}

}  // namespace

Plugin window_module() {
  Plugin p;
  p.name = "window";
  p.setup = [](App& app) {
    g_unix_signal_add(SIGTERM, on_end_signal, &app);
    g_unix_signal_add(SIGHUP, on_end_signal, &app);
    when_main_window(app, [&app](GtkWindow* window, WebKitWebView* view) {
      g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &app);
      g_signal_connect(view, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey*, gpointer data) -> gboolean {
                         ++static_cast<App*>(data)->state<WindowModule>().keys_passed;
                         return FALSE;
                       }),
                       &app);
      g_signal_connect(window, "window-state-event",
                       G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* e, gpointer data) -> gboolean {
                         answer_state_waits(*static_cast<App*>(data), e->changed_mask, e->new_window_state);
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

  p.add("is_fullscreen", Kind::Main, [](App& app) { return is_fullscreen(need_window(app)); });
  p.add("set_fullscreen", Kind::Main, [](App& app, bool value, Reply resolve) {
    GtkWindow* window = need_window(app);
    if (is_fullscreen(window) == value) {
      resolve(Answer::success(nullptr));
      return;
    }
    answer_when_state(app, GDK_WINDOW_STATE_FULLSCREEN, value, std::move(resolve));
    if (value) {
      gtk_window_fullscreen(window);
    } else {
      gtk_window_unfullscreen(window);
    }
  }, {"value"});
  p.add("show", Kind::Main, [](App& app) { gtk_widget_show(GTK_WIDGET(need_window(app))); });
  p.add("unminimize", Kind::Main, [](App& app) { gtk_window_deiconify(need_window(app)); });
  p.add("set_focus", Kind::Main, [](App& app) {
    GtkWindow* window = need_window(app);
    gtk_window_present(window);
    if (WebKitWebView* view = main_view(app)) gtk_widget_grab_focus(GTK_WIDGET(view));
  });
  // A close request, as if the user had closed the window: the page hears it
  // and may cancel.
  p.add("close", Kind::Main, [](App& app) { gtk_window_close(need_window(app)); });
  p.add("destroy", Kind::Main, [](App& app, Reply resolve) {
    need_window(app);
    // Answered first: the page's own call must not be what the ending waits for.
    resolve(Answer::success(nullptr));
    end_after_last_save(app);
  });

  p.add("get_all_windows", Kind::Main, [](App& app) {
    Json labels = Json::array();
    if (main_window(app) != nullptr) labels.push_back(kMainWindow);
    return labels;
  });

  // The read-only queries: each names its window by an optional "label".
  using Label = std::optional<std::string>;
  auto query = [&p](const char* name, Json (*body)(App&, GtkWindow*)) {
    p.add(name, Kind::Main, [body](App& app, Label label) { return body(app, labelled_window(app, label)); },
          {"label"});
  };
  query("scale_factor", [](App&, GtkWindow* w) -> Json { return scale_of(w); });
  query("inner_position", [](App&, GtkWindow* w) -> Json {
    GdkRectangle r = inner_rect(w);
    return point(r.x * scale_of(w), r.y * scale_of(w));
  });
  query("outer_position", [](App&, GtkWindow* w) -> Json {
    GdkRectangle r = outer_rect(w);
    return point(r.x * scale_of(w), r.y * scale_of(w));
  });
  query("inner_size", [](App&, GtkWindow* w) -> Json {
    GdkRectangle r = inner_rect(w);
    return size(r.width * scale_of(w), r.height * scale_of(w));
  });
  query("outer_size", [](App&, GtkWindow* w) -> Json {
    GdkRectangle r = outer_rect(w);
    return size(r.width * scale_of(w), r.height * scale_of(w));
  });
  query("is_minimized", [](App&, GtkWindow* w) -> Json { return has_state(w, GDK_WINDOW_STATE_ICONIFIED); });
  // From the window system's state, which is current as soon as the change
  // is reported (the toolkit's own flag follows a moment later).
  query("is_maximized", [](App&, GtkWindow* w) -> Json { return has_state(w, GDK_WINDOW_STATE_MAXIMIZED); });
  query("is_focused", [](App&, GtkWindow* w) -> Json { return gtk_window_is_active(w) != FALSE; });
  query("is_decorated", [](App&, GtkWindow* w) -> Json { return gtk_window_get_decorated(w) != FALSE; });
  query("is_resizable", [](App&, GtkWindow* w) -> Json { return gtk_window_get_resizable(w) != FALSE; });
  // The toolkit offers maximizing exactly for resizable windows, and
  // minimizing for every normal window; the program restricts neither.
  query("is_maximizable", [](App&, GtkWindow* w) -> Json { return gtk_window_get_resizable(w) != FALSE; });
  query("is_minimizable", [](App&, GtkWindow*) -> Json { return true; });
  query("is_closable", [](App&, GtkWindow* w) -> Json { return gtk_window_get_deletable(w) != FALSE; });
  query("is_visible", [](App&, GtkWindow* w) -> Json { return gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE; });
  query("is_enabled", [](App&, GtkWindow* w) -> Json { return gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE; });
  query("title", [](App&, GtkWindow* w) -> Json {
    const char* title = gtk_window_get_title(w);
    return std::string(title != nullptr ? title : "");
  });
  query("current_monitor", [](App&, GtkWindow* w) -> Json {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
    if (gdk == nullptr) return nullptr;
    return monitor_json(gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(w)), gdk));
  });
  query("primary_monitor", [](App&, GtkWindow* w) -> Json {
    return monitor_json(gdk_display_get_primary_monitor(gtk_widget_get_display(GTK_WIDGET(w))));
  });
  query("available_monitors", [](App&, GtkWindow* w) -> Json {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
    Json all = Json::array();
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      all.push_back(monitor_json(gdk_display_get_monitor(display, i)));
    }
    return all;
  });
  query("cursor_position", [](App&, GtkWindow* w) -> Json {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(w)));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) throw CommandError("There is no pointer on this display.");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return point(x * scale_of(w), y * scale_of(w));
  });
  query("theme", [](App&, GtkWindow* w) -> Json { return theme_of(w); });
  // Only the window manager can put the window above others here; the
  // program itself never asks for it.
  query("is_always_on_top", [](App&, GtkWindow* w) -> Json { return has_state(w, GDK_WINDOW_STATE_ABOVE); });
  query("activity_name", [](App&, GtkWindow*) -> Json {
    throw CommandError("activity_name exists only on phones; this program runs on the desktop.");
  });
  query("scene_identifier", [](App&, GtkWindow*) -> Json {
    throw CommandError("scene_identifier exists only on phones; this program runs on the desktop.");
  });

  p.add(
      "monitor_from_point", Kind::Main,
      [](App& app, Label label, Coordinate x, Coordinate y) {
        GtkWindow* w = labelled_window(app, label);
        return monitor_json(monitor_at(gtk_widget_get_display(GTK_WIDGET(w)), x.value, y.value));
      },
      {"label", "x", "y"});
  // A window that may not be resized is neither maximized nor restored.
  p.add("internal_toggle_maximize", Kind::Main, [](App& app, Label label, Reply resolve) {
    GtkWindow* w = labelled_window(app, label);
    if (!gtk_window_get_resizable(w)) {
      resolve(Answer::success(nullptr));
      return;
    }
    const bool maximize = !has_state(w, GDK_WINDOW_STATE_MAXIMIZED);
    answer_when_state(app, GDK_WINDOW_STATE_MAXIMIZED, maximize, std::move(resolve));
    if (maximize) {
      gtk_window_maximize(w);
    } else {
      gtk_window_unmaximize(w);
    }
  }, {"label"});
  return p;
}

}  // namespace velmor::host::plugins
