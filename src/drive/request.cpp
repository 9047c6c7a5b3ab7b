/*
 * Sends Drive requests with the session's credential and turns their replies into message text.
 * Both send functions build the outgoing request through with_bearer(); send_once() hands back
 * whatever came of a single try, while send_retry() loops with the waits from retry_wait().
 * Neither treats an error status as an exception, so callers test the reply with is_success() and
 * word a failure with failed(), which joins status_text() and body_text(). The session is only
 * read here, apart from make(), which builds it.
 */
#include "drive/request.hpp"

#include <thread>

#include "base/error.hpp"
#include "base/paths.hpp"
#include "shell/bridge.hpp"

namespace velmor::drive {

namespace {

// Null for a code outside the table; status_text() puts its own wording there.
const char* reason_phrase(long status) {
  switch (status) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 102: return "Processing";
    case 103: return "Early Hints";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 207: return "Multi-Status";
    case 208: return "Already Reported";
    case 226: return "IM Used";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 305: return "Use Proxy";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 418: return "I'm a teapot";
    case 421: return "Misdirected Request";
    case 422: return "Unprocessable Entity";
    case 423: return "Locked";
    case 424: return "Failed Dependency";
    case 426: return "Upgrade Required";
    case 428: return "Precondition Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 451: return "Unavailable For Legal Reasons";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 506: return "Variant Also Negotiates";
    case 507: return "Insufficient Storage";
    case 508: return "Loop Detected";
    case 510: return "Not Extended";
    case 511: return "Network Authentication Required";
    default: return nullptr;
  }
}

// The one place the token enters a request, so a DriveRequest can be built and passed around
// without it. Content-Type is sent only when the request names one.
HttpRequest with_bearer(const Session& session, const DriveRequest& request) {
  HttpRequest out;
  out.method = request.method;
  out.url = request.url;
  out.headers.emplace_back("Authorization", "Bearer " + session.access_token);
  if (request.content_type) out.headers.emplace_back("Content-Type", *request.content_type);
  out.body = request.body;
  return out;
}

}  // namespace

Session Session::make(GoogleEndpoints endpoints, std::string access_token, HttpLimits limits, const sync::Clock& clock) {
  Session s;
  // The loopback setting must be read before the next line moves the endpoints away.
  s.client = std::make_shared<HttpClient>(endpoints.loopback, limits);
  s.endpoints = std::move(endpoints);
  s.access_token = std::move(access_token);
  // Kept as a pointer, so the clock must outlive the session and its copies.
  s.clock = &clock;
  return s;
}

std::string percent_encode(std::string_view text) { return bridge::percent_encode_component(text); }

// Handles each byte once, so a backslash added for a quote is not doubled again: it's becomes
// it\'s, and a\b becomes a\\b. Bytes of multi-byte UTF-8 characters never equal either sign and
// pass unchanged.
std::string quote_drive_name(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  for (char c : name) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\'') {
      out += "\\'";
    } else {
      out += c;
    }
  }
  return out;
}

std::string status_text(long status) {
  const char* reason = reason_phrase(status);
  return std::to_string(status) + " " + (reason ? reason : "<unknown status code>");
}

bool is_success(long status) { return status >= 200 && status <= 299; }

bool is_retried_status(long status) { return status == 429 || (status >= 500 && status <= 599); }

// Takes the number of the attempt that just failed, counted from 1. With four attempts the waits
// add up to at most 3.5 s.
std::chrono::milliseconds retry_wait(int attempt) {
  switch (attempt) {
    case 1: return std::chrono::milliseconds(500);
    case 2: return std::chrono::milliseconds(1000);
    default: return std::chrono::milliseconds(2000);
  }
}

HttpOutcome send_once(const Session& session, const DriveRequest& request) {
  return session.client->perform(with_bearer(session, request));
}

HttpReply send_retry(const Session& session, const DriveRequest& request) {
  // Built once, so every attempt sends the same headers and body.
  const HttpRequest built = with_bearer(session, request);
  for (int attempt = 1;; ++attempt) {
    HttpOutcome out = session.client->perform(built);
    if (!out.reply) {
      // Only the last attempt's transport error is reported; earlier ones are dropped.
      if (attempt == kAttempts) throw CommandError("Drive request failed after retries: " + out.error);
    } else if (!is_retried_status(out.reply->status) || attempt == kAttempts) {
      return std::move(*out.reply);
    }
    // Not reached on the last attempt, which has returned or thrown above, so no time is spent
    // waiting before a failure is reported.
    session.clock->sleep(retry_wait(attempt));
  }
}

std::string body_text(const Session& session, const HttpReply& reply) {
  std::string text = paths::to_utf8_lossy(reply.body);
  const std::string& token = session.access_token;
  // An empty token would match at every position and the loop below would never end.
  if (token.empty()) return text;
  for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at)) {
    text.replace(at, token.size(), "[access token]");
  }
  return text;
}

// A 404 with the body "gone" and the operation "Listing" reads "Listing failed (404 Not Found):
// gone". The body goes in through body_text(), so the token is replaced before the text can reach
// a message.
std::string failed(const Session& session, std::string_view op, const HttpReply& reply) {
  return std::string(op) + " failed (" + status_text(reply.status) + "): " + body_text(session, reply);
}

}  // namespace velmor::drive
