#include "host/schemes.hpp"

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <memory>
#include <string>

#include "base/glib.hpp"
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

Bytes read_body(WebKitURISchemeRequest* request) {
  Bytes out;
  GPtr<GInputStream> body(webkit_uri_scheme_request_get_http_body(request));
  if (!body) return out;
  char buf[64 * 1024];
  for (;;) {
    gssize n = g_input_stream_read(body.get(), buf, sizeof buf, nullptr, nullptr);
    if (n <= 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

constexpr const char* kRefused = "Refused: only the program's own page may call the core";

}  // namespace

void handle_app_request(WebKitURISchemeRequest* request, HostApp& host) {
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
  if (r.content_type.starts_with("text/html")) {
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
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method != nullptr && std::string_view(method) == "OPTIONS") {
    auto headers = cors;
    headers.emplace_back("Access-Control-Allow-Methods", "POST");
    headers.emplace_back("Access-Control-Allow-Headers", "Content-Type");
    finish_text(request, 204, "", headers);
    return;
  }
  if (!host.request_allowed(request) || !origin) {
    finish_text(request, 403, kRefused, cors);
    return;
  }
  auto address = bridge::parse_ipc_uri(webkit_uri_scheme_request_get_uri(request));
  if (!address || method == nullptr || std::string_view(method) != "POST") {
    finish_text(request, 400, "Not a command call", cors);
    return;
  }

  Bytes body = read_body(request);
  Payload payload;
  if (address->raw_body) {
    payload = Payload::bytes(std::move(body));
  } else {
    Json args = body.empty() ? Json::object() : Json::parse(body.begin(), body.end(), nullptr, false);
    if (args.is_discarded()) {
      finish_text(request, 400, "The call's arguments are not valid JSON", cors);
      return;
    }
    payload = Payload::json(std::move(args));
  }

  g_object_ref(request);
  auto respond = [request, cors](Answer answer) {
    Reply r;
    r.status = answer.ok ? 200 : 400;
    r.content_type = answer.ok ? "application/json" : "text/plain; charset=utf-8";
    r.headers = cors;
    r.body = text_bytes(answer.text);
    finish(request, std::move(r));
    g_object_unref(request);
  };
  if (host.plugins().dispatch(host, host.executor(), address->command, payload, respond)) return;
  if (!host.commands().dispatch(host, host.executor(), address->command, std::move(payload), respond)) {
    respond(Answer::failure(CommandTable::not_found_message(address->command)));
  }
}

void handle_file_request(WebKitURISchemeRequest* request, HostApp& host) {
  if (!host.request_allowed(request)) {
    finish_text(request, 403, kRefused);
    return;
  }
  auto path = bridge::file_path_from_uri(webkit_uri_scheme_request_get_uri(request));
  if (!path) {
    finish_text(request, 400, "Not a file address");
    return;
  }
  GPtr<GFile> file(g_file_new_for_path(path->c_str()));
  GError* error = nullptr;
  GPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                                         G_FILE_QUERY_INFO_NONE, nullptr, &error));
  if (!info || g_file_info_get_file_type(info.get()) != G_FILE_TYPE_REGULAR) {
    if (error) g_error_free(error);
    finish_text(request, 404, "Not found");
    return;
  }
  GPtr<GFileInputStream> stream(g_file_read(file.get(), nullptr, &error));
  if (!stream) {
    std::string message = error ? error->message : "Cannot read the file";
    if (error) g_error_free(error);
    finish_text(request, 403, message);
    return;
  }
  GPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(G_INPUT_STREAM(stream.get()), g_file_info_get_size(info.get())));
  const std::string type(mime_for_path(*path));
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

void handle_diagram_request(WebKitURISchemeRequest* request, HostApp&) {
  finish_text(request, 404, "The diagram editor is not part of this build.",
              {{"Access-Control-Allow-Origin", "*"}, {"X-Content-Type-Options", "nosniff"}});
}

}  // namespace velmor::host
