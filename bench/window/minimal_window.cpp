// The peer of the start-up bench (bench/ipc_roundtrip.mjs): the least a
// WebKitGTK program does to show a page. A window, a web view, one line of
// text; the page reports its first paint and the program prints it as
// milliseconds since the epoch, then ends. The bench reads the process's
// start from /proc, as it does for the program itself.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>

namespace {

constexpr const char* kPage =
    "<!doctype html><title>minimal</title><p>A minimal page.</p>"
    "<script>new PerformanceObserver(function (list) {"
    "  var e = list.getEntries()[0];"
    "  window.webkit.messageHandlers.paint.postMessage(String(performance.timeOrigin + e.startTime));"
    "}).observe({ type: 'paint', buffered: true });</script>";

void on_paint(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_to_string(value);
  std::printf("first paint epoch ms %s\n", text);
  std::fflush(stdout);
  g_free(text);
  gtk_main_quit();
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::paint", G_CALLBACK(on_paint), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "paint");
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1200, 800);
  GtkWidget* view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), kPage, "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
