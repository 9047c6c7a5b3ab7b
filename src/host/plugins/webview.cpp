// The web view module of the framework's core: files dragged from other
// programs onto the window reach the page as paths ("enter", "over",
// "leave", "drop"). Drags inside the page, and drags of text or links from
// elsewhere, are left to the web view itself. The page may also ask where
// its view is, in physical pixels, and a build meant for developers may open
// the web inspector.
#include <optional>
#include <string>
#include <vector>

#include "host/plugins/main_window.hpp"
#include "host/plugins/plugins.hpp"
#include "shell/app_dirs.hpp"

namespace velmor::host::plugins {

namespace {

struct DropState {
  bool inside = false;     // an outside file drag is over the view
  bool dropping = false;   // its data has been asked for on a drop
  guint leave_source = 0;  // a "leave" waiting to see whether a drop follows
  int drop_x = 0, drop_y = 0;
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag of files from another program.
bool is_outside_file_drag(GtkWidget* widget, GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list_atom()) return true;
  }
  return false;
}

Json position(int x, int y) { return {{"x", x}, {"y", y}}; }

void emit_drop_event(App& app, const char* type, Json extra = Json::object()) {
  Json payload = std::move(extra);
  payload["type"] = type;
  app.emit(kDragDropEvent, payload);
}

gboolean on_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& app = *static_cast<App*>(data);
  if (!is_outside_file_drag(widget, context)) return FALSE;
  auto& st = app.state<DropState>();
  if (st.leave_source) {
    // Back in before the pending "leave" went out: it never happened.
    g_source_remove(st.leave_source);
    st.leave_source = 0;
  }
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  if (!st.inside) {
    st.inside = true;
    emit_drop_event(app, "enter", {{"paths", Json::array()}, {"position", position(x, y)}});
  }
  emit_drop_event(app, "over", {{"position", position(x, y)}});
  return TRUE;
}

void on_leave(GtkWidget* widget, GdkDragContext* context, guint, gpointer data) {
  auto& app = *static_cast<App*>(data);
  auto& st = app.state<DropState>();
  if (!st.inside) return;
  g_signal_stop_emission_by_name(widget, "drag-leave");
  // The toolkit sends "leave" just before a drop too; the page hears it only
  // when no drop follows.
  if (st.leave_source) g_source_remove(st.leave_source);
  st.leave_source = g_idle_add(
      [](gpointer data) -> gboolean {
        auto& app = *static_cast<App*>(data);
        auto& st = app.state<DropState>();
        st.leave_source = 0;
        if (st.dropping) return G_SOURCE_REMOVE;
        st.inside = false;
        emit_drop_event(app, "leave");
        return G_SOURCE_REMOVE;
      },
      &app);
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer data) {
  auto& app = *static_cast<App*>(data);
  if (!is_outside_file_drag(widget, context)) return FALSE;
  auto& st = app.state<DropState>();
  st.dropping = true;
  st.drop_x = x;
  st.drop_y = y;
  gtk_drag_get_data(widget, context, uri_list_atom(), time);
  return TRUE;
}

void on_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
             guint time, gpointer data) {
  auto& app = *static_cast<App*>(data);
  auto& st = app.state<DropState>();
  if (!st.dropping) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  st.dropping = false;
  st.inside = false;
  if (st.leave_source) {
    g_source_remove(st.leave_source);
    st.leave_source = 0;
  }
  Json paths = Json::array();
  if (gchar** uris = gtk_selection_data_get_uris(selection)) {
    for (gchar** u = uris; *u != nullptr; ++u) {
      // Only local files have a path; other addresses are not files.
      gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
      if (path != nullptr) {
        paths.push_back(std::string(path));
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  emit_drop_event(app, "drop", {{"paths", paths}, {"position", position(st.drop_x, st.drop_y)}});
}

// The view a call names by its optional "label": the one view, "main".
WebKitWebView* labelled_view(App& app, const std::optional<std::string>& label) {
  if (label && *label != kMainWindow) {
    throw CommandError("Web view not found: there is no web view labelled " + Json(*label).dump() + ".");
  }
  WebKitWebView* view = main_view(app);
  if (view == nullptr) throw CommandError("The web view main does not exist yet.");
  return view;
}

int scale_of(WebKitWebView* view) { return gtk_widget_get_scale_factor(GTK_WIDGET(view)); }

// The inspector lets anyone read and change the page and call every command
// the page may call; a user's copy never offers it. Developers get it in a
// development build, and a driven copy so its tests can reach it.
bool inspector_allowed(App& app) {
  return host_of(app).context().automation || is_development_build(app.paths().executable);
}

}  // namespace

Plugin webview_module() {
  Plugin p;
  p.name = "webview";
  p.setup = [](App& app) {
    if (!host_of(app).context().window.drag_drop) return;
    when_main_window(app, [&app](GtkWindow*, WebKitWebView* view) {
      g_signal_connect(view, "drag-motion", G_CALLBACK(on_motion), &app);
      g_signal_connect(view, "drag-leave", G_CALLBACK(on_leave), &app);
      g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), &app);
      g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data), &app);
    });
  };

  using Label = std::optional<std::string>;
  p.add("get_all_webviews", Kind::Main, [](App& app) {
    Json views = Json::array();
    if (main_view(app) != nullptr) views.push_back({{"label", kMainWindow}, {"windowLabel", kMainWindow}});
    return views;
  });
  // Where the view sits in the window's content area.
  p.add("webview_position", Kind::Main, [](App& app, Label label) {
    WebKitWebView* view = labelled_view(app, label);
    GtkWidget* content = nullptr;
    if (GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view)); GTK_IS_BIN(top)) {
      content = gtk_bin_get_child(GTK_BIN(top));
    }
    int x = 0, y = 0;
    if (content != nullptr && content != GTK_WIDGET(view)) {
      gtk_widget_translate_coordinates(GTK_WIDGET(view), content, 0, 0, &x, &y);
    }
    const int s = scale_of(view);
    return Json{{"x", x * s}, {"y", y * s}};
  }, {"label"});
  p.add("webview_size", Kind::Main, [](App& app, Label label) {
    WebKitWebView* view = labelled_view(app, label);
    const int s = scale_of(view);
    return Json{{"width", gtk_widget_get_allocated_width(GTK_WIDGET(view)) * s},
                {"height", gtk_widget_get_allocated_height(GTK_WIDGET(view)) * s}};
  }, {"label"});
  p.add("internal_toggle_devtools", Kind::Main, [](App& app, Label label) {
    WebKitWebView* view = labelled_view(app, label);
    if (!inspector_allowed(app)) {
      throw CommandError(
          "The developer tools are available only in a development build or a copy started for automated tests.");
    }
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    if (!webkit_settings_get_enable_developer_extras(settings)) {
      webkit_settings_set_enable_developer_extras(settings, TRUE);
    }
    WebKitWebInspector* inspector = webkit_web_view_get_inspector(view);
    // The inspector has a view of its own only while it is open.
    if (webkit_web_inspector_get_web_view(inspector) != nullptr) {
      webkit_web_inspector_close(inspector);
    } else {
      webkit_web_inspector_show(inspector);
    }
  }, {"label"});
  return p;
}

}  // namespace velmor::host::plugins
