/*
 * Answers requests on the preview scheme from stored texts and ends the main view's web process
 * when it stops answering. "show" puts a text in the store and starts a one-second timer whose
 * ticks send the page a trivial script, then measure how long it goes unanswered. Past the limit
 * the key is saved, the store emptied and the process terminated; the termination signal reloads
 * the start page, which can then fetch the key once through "recovered". Commands, timer and
 * signal handlers share one PreviewState kept in the App, and the timer cannot start until
 * watch_previews has run.
 */
#include "host/html_preview.hpp"

#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "base/glib.hpp"
#include "host/host_app.hpp"
#include "host/preview_store.hpp"

namespace velmor::host {

namespace {

// A frozen page gets this long to answer before it is ended.
constexpr gint64 kUnresponsiveLimitUs = 10 * G_USEC_PER_SEC;
// The limit is tested only on a tick, so a frozen page ends roughly 10 to 11 s after its
// unanswered ping, not at exactly 10.
constexpr guint kPingEveryMs = 1000;

struct PreviewState {
  PreviewStore store;
  // The key whose preview was ended with its page, until the page asks.
  std::string recovered;
  // A script dialog (alert, confirm, prompt) holds the page until the user
  // answers: that is waiting, not freezing.
  bool dialog_open = false;
  gint64 ping_sent = 0;  // monotonic time of the unanswered ping, or 0
  unsigned generation = 0;  // raised when the process is ended: older pings count for nothing
  guint timer = 0;
  bool watching = false;
};

PreviewState& state_of(App& app) { return app.state<PreviewState>(); }

// Heap-allocated for each ping and freed by ping_answered. It keeps the generation at sending
// time, for comparison when the answer arrives.
struct Ping {
  HostApp* host;
  unsigned generation;
};

// A script error counts as an answer too: what matters is that the call came back within the same
// generation.
void ping_answered(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Ping> ping(static_cast<Ping*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(ping->host->main_view(), result, &error);
  if (value) g_object_unref(value);
  if (error) g_error_free(error);
  auto& st = state_of(*ping->host);
  // A ping sent in generation 3 may complete after the process was ended and the count became 4;
  // it must not clear the ping_sent of a newer ping.
  if (ping->generation != st.generation) return;
  st.ping_sent = 0;
  st.dialog_open = false;
}

void end_frozen_page(HostApp& host) {
  auto& st = state_of(host);
  // Must be read before the store is cleared. A non-empty value is also what makes the termination
  // handler reload the page.
  st.recovered = st.store.last_key();
  st.store.clear();
  st.ping_sent = 0;
  st.dialog_open = false;
  ++st.generation;
  // The reload follows once the process is gone ("web-process-terminated").
  webkit_web_view_terminate_web_process(host.main_view());
}

gboolean tick(gpointer data) {
  auto& host = *static_cast<HostApp*>(data);
  auto& st = state_of(host);
  WebKitWebView* view = host.main_view();
  // An outstanding ping keeps the timer going even when the store is already empty, so ping_sent
  // is settled before ticking stops. Zeroing the timer id lets start_ticking add a new source
  // later.
  if (view == nullptr || (st.store.empty() && st.ping_sent == 0)) {
    st.timer = 0;
    return G_SOURCE_REMOVE;
  }
  const gint64 now = g_get_monotonic_time();
  if (st.ping_sent == 0) {
    st.ping_sent = now;
    webkit_web_view_evaluate_javascript(view, "0", -1, nullptr, nullptr, nullptr, ping_answered,
                                        new Ping{&host, st.generation});
    return G_SOURCE_CONTINUE;
  }
  // With a ping sent at 5.0 s, a tick at 14.9 s does nothing and one at 15.9 s ends the page. An
  // open dialog suspends the test, though the ping stays outstanding.
  if (!st.store.empty() && !st.dialog_open && now - st.ping_sent >= kUnresponsiveLimitUs) end_frozen_page(host);
  return G_SOURCE_CONTINUE;
}

void start_ticking(HostApp& host) {
  auto& st = state_of(host);
  if (st.timer != 0 || !st.watching) return;
  st.timer = g_timeout_add(kPingEveryMs, tick, &host);
}

}  // namespace

void handle_preview_request(WebKitURISchemeRequest* request, HostApp& host) {
  const bool from_main_view = webkit_uri_scheme_request_get_web_view(request) == host.main_view();
  PreviewReply reply = answer_preview(state_of(host).store, webkit_uri_scheme_request_get_uri(request), from_main_view);
  // The body moves to the heap so that the GBytes can use its buffer without a copy; the free
  // function deletes the string with the last reference.
  auto* body = new std::string(std::move(reply.body));
  GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  base::GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  const gint64 size = static_cast<gint64>(g_bytes_get_size(bytes));
  g_bytes_unref(bytes);
  base::GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), reply.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", reply.content_type.c_str());
  for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  // The response takes ownership of the headers, so they are not unreferenced here.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

Plugin html_preview_plugin() {
  Plugin p;
  p.name = "html-preview";
  p.add(
      "show", Kind::Main,
      [](App& app, std::string key, std::string text) {
        auto& host = static_cast<HostApp&>(app);
        std::string address = state_of(app).store.put(key, std::move(text));
        start_ticking(host);
        return Json(address);
      },
      {"key", "text"});
  p.add(
      "drop", Kind::Main,
      [](App& app, std::string key) {
        // The timer is left alone; a later tick finds the store empty and removes itself.
        state_of(app).store.drop(key);
        return Json(nullptr);
      },
      {"key"});
  p.add("recovered", Kind::Main, [](App& app) {
    auto& st = state_of(app);
    Json answer = st.recovered.empty() ? Json(nullptr) : Json(st.recovered);
    // Clearing makes the answer available once, and also stops a later crash from being taken for
    // a watchdog kill and reloading the page.
    st.recovered.clear();
    return answer;
  });
  return p;
}

// Call it after the main view exists: before that it does nothing and may be called again. Once
// connected, further calls return early, so the handlers are never attached twice.
void watch_previews(HostApp& host) {
  WebKitWebView* view = host.main_view();
  auto& st = state_of(host);
  if (view == nullptr || st.watching) return;
  st.watching = true;
  g_signal_connect(view, "script-dialog", G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*, gpointer data) -> gboolean {
                     state_of(*static_cast<HostApp*>(data)).dialog_open = true;
                     return FALSE;  // the view shows it as usual
                   }),
                   &host);
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* v, WebKitWebProcessTerminationReason, gpointer data) {
                     auto& host = *static_cast<HostApp*>(data);
                     auto& st = state_of(host);
                     // Reached for crashes as well as for end_frozen_page, so the state is reset
                     // here again; raising the generation twice is harmless because only
                     // inequality is tested.
                     st.store.clear();
                     st.ping_sent = 0;
                     ++st.generation;
                     // Only a page this watchdog ended comes back by itself.
                     if (!st.recovered.empty()) webkit_web_view_load_uri(v, host.context().start_url.c_str());
                   }),
                   &host);
}

}  // namespace velmor::host
