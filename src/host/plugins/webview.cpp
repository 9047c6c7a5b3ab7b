// The web view module of the framework's core: files dragged from other
// programs onto the window reach the page as paths ("enter", "over",
// "leave", "drop"). Drags inside the page, and drags of text or links from
// elsewhere, are left to the web view itself.
#include <optional>
#include <string>
#include <vector>

#include "host/plugins/main_window.hpp"
#include "host/plugins/plugins.hpp"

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
  return p;
}

}  // namespace velmor::host::plugins
