#include "host/schemes.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/glib.hpp"
#include "diagram_editor/scheme.hpp"
#include "host/host_app.hpp"
#include "shell/assets.hpp"
#include "shell/bridge.hpp"

namespace velmor::host {

namespace {

template <class T>
using GPtr = base::GObjectPtr<T>;

struct Reply {
  guint status = 200;
  std::string content_type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  GBytes* body = nullptr;  // owned
};

void finish(WebKitURISchemeRequest* request, Reply reply) {
  if (reply.body == nullptr) reply.body = g_bytes_new(nullptr, 0);
  gsize size = g_bytes_get_size(reply.body);
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(reply.body));
  g_bytes_unref(reply.body);
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), reply.status, nullptr);
  webkit_uri_scheme_response_set_content_type(response.get(), reply.content_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // Once headers are given they are the whole set, so the type goes in too.
  soup_message_headers_replace(headers, "Content-Type", reply.content_type.c_str());
  for (const auto& [name, value] : reply.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

GBytes* text_bytes(const std::string& s) { return g_bytes_new(s.data(), s.size()); }

// The bytes of a string taken over without a copy: the answer's own buffer
// is what travels. A copy of a large answer is not cheap: besides the copying,
// every fresh page it touches is a page fault, and in a virtual machine each
// costs tens of microseconds. The string's terminating NUL is included when
// `with_nul` (a GVariant string needs it).
GBytes* owned_bytes(std::string&& s, bool with_nul = false) {
  auto* owned = new std::string(std::move(s));
  return g_bytes_new_with_free_func(owned->data(), owned->size() + (with_nul ? 1 : 0),
                                    [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
}

void finish_text(WebKitURISchemeRequest* request, guint status, const std::string& text,
                 std::vector<std::pair<std::string, std::string>> headers = {}) {
  Reply r;
  r.status = status;
  r.headers = std::move(headers);
  r.body = text_bytes(text);
  finish(request, std::move(r));
}

std::optional<std::string> header(WebKitURISchemeRequest* request, const char* name) {
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  if (h == nullptr) return std::nullopt;
  const char* v = soup_message_headers_get_one(h, name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// A request body, read whole.
struct Body {
  std::unique_ptr<unsigned char, decltype(&std::free)> data{nullptr, &std::free};
  std::size_t size = 0;
  const unsigned char* begin() const { return data.get(); }
  const unsigned char* end() const { return data.get() + size; }
};

// Grows its buffer with realloc, which moves a large block's pages instead
// of copying them, and writes no byte that does not arrive: in a virtual
// machine every fresh page touched is a costly fault, so a 12 MB body read
// into a vector that doubles and zero-fills cost more than its parsing.
Body read_body(WebKitURISchemeRequest* request) {
  Body out;
  GPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
  if (!body) return out;
  std::size_t capacity = 0;
  for (;;) {
    if (out.size == capacity) {
      capacity = capacity == 0 ? 256 * 1024 : capacity * 2;
      void* grown = std::realloc(out.data.get(), capacity);
      if (grown == nullptr) throw std::bad_alloc();
      out.data.release();
      out.data.reset(static_cast<unsigned char*>(grown));
    }
    gssize n = g_input_stream_read(body.get(), out.data.get() + out.size, capacity - out.size, nullptr, nullptr);
    if (n <= 0) break;
    out.size += static_cast<std::size_t>(n);
  }
  return out;
}

constexpr const char* kRefused = "Refused: only the program's own page may call the core";

Reply answer_reply(Answer&& answer, const std::vector<std::pair<std::string, std::string>>& cors) {
  Reply r;
  r.status = answer.ok ? 200 : 400;
  r.content_type = answer.ok ? "application/json" : "text/plain; charset=utf-8";
  r.headers = cors;
  r.body = owned_bytes(std::move(answer.text));
  return r;
}

// The origin of the program's own page when the view shows it, else empty.
std::string own_page_origin(WebKitWebView* view, const HostApp& host) {
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  std::string origin = bridge::origin_of(uri ? uri : "");
  const auto& allowed = host.context().allowed_origins;
  return std::find(allowed.begin(), allowed.end(), origin) != allowed.end() ? origin : std::string();
}

// The answer in the response body, from its bytes with their NUL.
Reply body_reply(GBytes* with_nul, const std::vector<std::pair<std::string, std::string>>& cors) {
  Reply r;
  r.content_type = "application/json";
  r.headers = cors;
  r.body = g_bytes_new_from_bytes(with_nul, 0, g_bytes_get_size(with_nul) - 1);
  return r;
}

// A large answer crosses in pieces of this size. The script call that
// carries a text converts it on the host's main thread before it returns,
// and again in the web process: a whole 12 MB text held the main loop (the
// window, events, every other call, the test driver) for a third of a
// second, and each process waited for the other. Pieces keep each stop
// short and let the two processes work at once. A multiple of 4, so each
// piece of a base64 text decodes on its own.
constexpr std::size_t kPieceBytes = 1024 * 1024;

struct HandOver {
  WebKitURISchemeRequest* request;  // a reference held
  WebKitWebView* view;
  std::vector<std::pair<std::string, std::string>> cors;
  GBytes* text;  // the answer with its NUL; a reference held
  bool as_value;  // the text is the answer's string value itself, not its JSON
  Reply fallback;  // what settles the call when the page does not take the text
  std::string origin;
  std::string call;
  std::size_t sent = 0;  // bytes of the text given out in pieces so far
  int pieces = 0;
  int in_flight = 0;
  bool sending = true;   // the idle source that sends pieces still runs
  bool refused = false;  // a piece was not taken; the rest are not sent

  std::size_t size() const { return g_bytes_get_size(text) - 1; }
};

// Once every piece is sent and answered: settled as handed over when the
// page took them all, else with the answer in the body as usual.
void settle(HandOver* raw) {
  std::unique_ptr<HandOver> h(raw);
  Reply r;
  if (!h->refused) {
    r.content_type = std::string(bridge::kHandedOverType);
    r.headers = h->cors;
    if (h->fallback.body) g_bytes_unref(h->fallback.body);
  } else {
    r = std::move(h->fallback);
  }
  g_bytes_unref(h->text);
  finish(h->request, std::move(r));
  g_object_unref(h->request);
  g_object_unref(h->view);
}

void piece_taken(GObject* view, GAsyncResult* result, gpointer data) {
  auto* h = static_cast<HandOver*>(data);
  GError* error = nullptr;
  JSCValue* taken = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (taken == nullptr || !jsc_value_is_boolean(taken) || !jsc_value_to_boolean(taken)) h->refused = true;
  if (taken) g_object_unref(taken);
  if (error) g_error_free(error);
  if (--h->in_flight == 0 && !h->sending) settle(h);
}

// Sends the next piece; an idle source until the last has gone. The pieces
// are numbered and the page takes them only in order.
gboolean send_piece(gpointer data) {
  auto* h = static_cast<HandOver*>(data);
  if (h->refused) {
    h->sending = false;
    if (h->in_flight == 0) settle(h);
    return G_SOURCE_REMOVE;
  }
  const std::size_t size = h->size();
  const char* text = static_cast<const char*>(g_bytes_get_data(h->text, nullptr));
  std::size_t end = std::min(size, h->sent + kPieceBytes);
  // A piece ends before a character's first byte, so each is whole UTF-8.
  while (end < size && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  // A GVariant string carries its NUL: the last piece has the text's own, the others a copy.
  GBytes* piece = end == size ? g_bytes_new_from_bytes(h->text, h->sent, size + 1 - h->sent)
                              : owned_bytes(std::string(text + h->sent, end - h->sent), true);
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert_value(&args, "origin", g_variant_new_string(h->origin.c_str()));
  g_variant_dict_insert_value(&args, "call", g_variant_new_string(h->call.c_str()));
  g_variant_dict_insert_value(&args, "index", g_variant_new_double(h->pieces));
  // A number, as the index is: the script call's arguments take no booleans.
  g_variant_dict_insert_value(&args, "asValue", g_variant_new_double(h->as_value ? 1 : 0));
  // Checked as UTF-8 without NUL before, so trusted as a GVariant string.
  g_variant_dict_insert_value(&args, "text", g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, piece, TRUE));
  g_bytes_unref(piece);
  h->sent = end;
  h->pieces++;
  h->in_flight++;
  static constexpr const char* kTake =
      "if (location.origin !== origin) return false;"
      "const ipc = window.__VELMOR_IPC__;"
      "return !!ipc && ipc.__answer(call, index, text, asValue === 1) === true;";
  webkit_web_view_call_async_javascript_function(h->view, kTake, -1, g_variant_dict_end(&args), nullptr, nullptr,
                                                 nullptr, piece_taken, h);
  if (end < size) return G_SOURCE_CONTINUE;
  h->sending = false;
  return G_SOURCE_REMOVE;
}

// Gives the page a large answer through script calls in its main world.
// Only the program's own page takes it (the script checks the origin it runs
// in, in case the view moved on meanwhile), by the call's name; the text
// travels as arguments, never as script source. `bytes` is the text with its
// NUL (taken over): JSON, or with `as_value` a string answer's value itself;
// `fallback` settles the call instead when the page does not take every piece.
void hand_over(WebKitURISchemeRequest* request, const HostApp& host, const std::string& call, GBytes* bytes,
               const std::vector<std::pair<std::string, std::string>>& cors, Reply fallback, bool as_value = false) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  const std::string origin = own_page_origin(view, host);
  if (origin.empty()) {
    finish(request, std::move(fallback));
    g_bytes_unref(bytes);
    g_object_unref(request);
    return;
  }
  auto* h = new HandOver{request, WEBKIT_WEB_VIEW(g_object_ref(view)), cors, bytes, as_value, std::move(fallback),
                         origin, call};
  // At the default priority: the pieces take turns with other work rather
  // than waiting for a quiet moment that drawing may never leave.
  if (send_piece(h) == G_SOURCE_CONTINUE) g_idle_add_full(G_PRIORITY_DEFAULT, send_piece, h, nullptr);
}

// Files larger than this stay streamed: their text would be a third larger
// again, in the host and in the page, all at once.
constexpr goffset kFileHandOverMaxBytes = 256 * 1024 * 1024;
constexpr gsize kFileReadAheadBytes = 1024 * 1024;

// The file's bytes as base64 text, handed to the page's bridge under `call`;
// if the page does not take them, the response carries the bytes themselves.
void hand_over_file(WebKitURISchemeRequest* request, const HostApp& host, const std::string& call,
                    const std::string& path, const std::string& type) {
  std::vector<std::pair<std::string, std::string>> headers = {{"X-Content-Type-Options", "nosniff"},
                                                              {"Cache-Control", "no-cache"}};
  if (auto origin = header(request, "Origin")) headers.emplace_back("Access-Control-Allow-Origin", *origin);
  std::string bytes;
  try {
    bytes = base::read_file(path, base::FileOps::real());
  } catch (const std::exception& e) {
    finish_text(request, 403, e.what(), headers);
    return;
  }
  std::string text = base::base64_encode(bytes);
  Reply fallback;
  fallback.content_type = type;
  fallback.headers = headers;
  fallback.body = owned_bytes(std::move(bytes));
  g_object_ref(request);
  hand_over(request, host, call, owned_bytes(std::move(text), true), headers, std::move(fallback));
}

}  // namespace

void handle_app_request(WebKitURISchemeRequest* request, HostApp& host) {
  // The page's files are the page's: a sandboxed frame or a preview gets none.
  if (!scheme_caller_allowed(CallerScheme::App, header(request, "Origin"), header(request, "Referer"), "", {})) {
    finish_text(request, 403, kRefused);
    return;
  }
  const AssetTable& assets = *host.context().assets;
  const char* path = webkit_uri_scheme_request_get_path(request);
  const AssetEntry* entry = assets.resolve(path ? path : "/");
  if (entry == nullptr) {
    finish_text(request, 404, "Not found");
    return;
  }
  Bytes data = assets.contents(*entry);
  Reply r;
  r.content_type = std::string(mime_for_path(entry->path));
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Cache-Control", "no-cache");
  if (entry->path == bridge::kDiagramRendererAsset) {
    r.headers.emplace_back("Content-Security-Policy", bridge::diagram_renderer_content_security_policy());
  } else if (r.content_type.starts_with("text/html")) {
    r.headers.emplace_back("Content-Security-Policy", bridge::content_security_policy());
  }
  r.body = g_bytes_new(data.data(), data.size());
  finish(request, std::move(r));
}

void handle_ipc_request(WebKitURISchemeRequest* request, HostApp& host) {
  auto origin = header(request, "Origin");
  std::vector<std::pair<std::string, std::string>> cors;
  if (origin && std::find(host.context().allowed_origins.begin(), host.context().allowed_origins.end(),
                          *origin) != host.context().allowed_origins.end()) {
    cors = {{"Access-Control-Allow-Origin", *origin}, {"Vary", "Origin"}, {"Cache-Control", "no-store"}};
  }
  const MethodRule rule = ipc_method_rule(webkit_uri_scheme_request_get_http_method(request));
  if (rule == MethodRule::Preflight) {
    auto headers = cors;
    headers.emplace_back("Access-Control-Allow-Methods", "POST");
    headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    finish_text(request, 204, "", headers);
    return;
  }
  if (!host.request_allowed(request, CallerScheme::Ipc)) {
    finish_text(request, 403, kRefused, cors);
    return;
  }
  auto address = bridge::parse_ipc_uri(webkit_uri_scheme_request_get_uri(request));
  if (!address || rule != MethodRule::Call) {
    finish_text(request, 400, "Not a command call", cors);
    return;
  }

  Body body = read_body(request);
  Payload payload;
  if (address->raw_body) {
    payload = Payload::bytes(Bytes(body.begin(), body.end()));
  } else {
    Json args = body.size == 0 ? Json::object() : Json::parse(body.begin(), body.end(), nullptr, false);
    if (args.is_discarded()) {
      finish_text(request, 400, "The call's arguments are not valid JSON", cors);
      return;
    }
    payload = Payload::json(std::move(args));
  }

  g_object_ref(request);
  auto respond = [request, cors, call = address->call, &host](Answer answer) {
    if (bridge::hand_over_answer(answer.ok, call, answer.text)) {
      GBytes* bytes = owned_bytes(std::move(answer.text), true);
      Reply fallback = body_reply(bytes, cors);
      // A large string (a note's text) goes as it is, when it can travel as
      // a string: the page then has its value without parsing its JSON.
      const bool as_value = answer.string_value && bridge::hand_over_answer(true, call, *answer.string_value);
      if (as_value) {
        g_bytes_unref(bytes);
        bytes = owned_bytes(std::move(*answer.string_value), true);
      }
      // Settles the call and drops the reference.
      hand_over(request, host, call, bytes, cors, std::move(fallback), as_value);
      return;
    }
    finish(request, answer_reply(std::move(answer), cors));
    g_object_unref(request);
  };
  if (host.plugins().dispatch(host, host.executor(), address->command, payload, respond)) return;
  if (!host.commands().dispatch(host, host.executor(), address->command, std::move(payload), respond)) {
    respond(Answer::failure(CommandTable::not_found_message(address->command)));
  }
}

void handle_file_request(WebKitURISchemeRequest* request, HostApp& host) {
  if (!host.request_allowed(request, CallerScheme::File)) {
    finish_text(request, 403, kRefused);
    return;
  }
  // The page reads whole files with fetch, which shows it a failure's reason only under its own origin.
  std::vector<std::pair<std::string, std::string>> cors;
  if (auto origin = header(request, "Origin")) cors.emplace_back("Access-Control-Allow-Origin", *origin);
  auto path = bridge::file_path_from_uri(webkit_uri_scheme_request_get_uri(request));
  if (!path) {
    finish_text(request, 400, "Not a file address", cors);
    return;
  }
  GPtr<GFile> file(g_file_new_for_path(path->c_str()));
  GError* error = nullptr;
  GPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                         G_FILE_QUERY_INFO_NONE, nullptr, &error));
  if (!info || g_file_info_get_file_type(info.get()) != G_FILE_TYPE_REGULAR) {
    if (error) g_error_free(error);
    finish_text(request, 404, "Not found", cors);
    return;
  }
  const std::string type(mime_for_path(*path));
  const goffset size = g_file_info_get_size(info.get());
  // A whole-file read by the page's bridge is handed over as a large answer
  // is: through the stream below it would cross to the page 8 KiB at a time.
  // Only the main view's own page names such reads.
  if (std::string call = bridge::file_call_of(webkit_uri_scheme_request_get_uri(request));
      !call.empty() && webkit_uri_scheme_request_get_web_view(request) == host.main_view() &&
      size >= static_cast<goffset>(bridge::kHandOverMinBytes) && size <= kFileHandOverMaxBytes) {
    hand_over_file(request, host, call, *path, type);
    return;
  }
  GPtr<GFileInputStream> stream(g_file_read(file.get(), nullptr, &error));
  if (!stream) {
    std::string message = error ? error->message : "Cannot read the file";
    if (error) g_error_free(error);
    finish_text(request, 403, message, cors);
    return;
  }
  // A file's stream reads on a worker thread, one hop per read, and the web
  // view reads 8 KiB at a time: a buffer in front makes that one hop per MiB.
  GPtr<GInputStream> buffered(g_buffered_input_stream_new_sized(G_INPUT_STREAM(stream.get()), kFileReadAheadBytes));
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(buffered.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  if (auto origin = header(request, "Origin")) {
    soup_message_headers_append(headers, "Access-Control-Allow-Origin", origin->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void handle_diagram_request(WebKitURISchemeRequest* request, HostApp& host) {
  if (!host.request_allowed(request, CallerScheme::Diagram)) {
    finish_text(request, 403, kRefused);
    return;
  }
  // The method, host and headers do not matter: the files are public, so a
  // POST gets what a GET would, and every request reads the path.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string path = diagram_editor::request_path(uri ? uri : "");
  // The first request reads and opens the whole archive, and entries inflate
  // on the pool: the main loop only hands the answer over.
  g_object_ref(request);
  host.executor().spawn_task([request, path = std::move(path), &host] {
    auto response = std::make_shared<diagram_editor::Response>(host.diagram_editor().serve_path(path));
    host.executor().post_main([request, response] {
      Reply r;
      r.status = response->status;
      r.content_type = response->content_type();
      r.headers.assign(response->headers.begin() + 1, response->headers.end());
      r.body = owned_bytes(std::move(response->body));
      finish(request, std::move(r));
      g_object_unref(request);
    });
  });
}

}  // namespace velmor::host
