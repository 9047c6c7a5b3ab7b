/*
 * Reads and builds the URIs through which the page reaches the program, and decides who may call.
 * parse_ipc_uri splits a command call and file_path_from_uri a file request; both cut the URI at
 * its delimiters before percent_decode runs, so an escaped "?" or "#" stays part of the name.
 * caller_allowed compares origins with a given list, and the last two functions build the content
 * policies. The functions share no mutable state and can be called in any order.
 */
#include "shell/bridge.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace velmor::bridge {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A broken or cut-off escape such
// as "%zz" or "%4" is kept as written, and "+" stays a plus. The result may hold any byte, NUL and
// invalid UTF-8 included, so callers check it themselves.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]);
      int lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

std::string percent_encode_component(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps bytes from 0x80 up positive, so both halves index the digits within 0
  // to 15: "é" is the bytes C3 A9 and becomes "%C3%A9".
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::optional<IpcAddress> parse_ipc_uri(std::string_view uri) {
  if (!uri.starts_with(kIpcBase)) return std::nullopt;
  std::string_view rest = uri.substr(kIpcBase.size());
  std::string_view query;
  // The fragment goes first, since a "?" after "#" belongs to the fragment and must not start a
  // query.
  if (auto h = rest.find('#'); h != std::string_view::npos) rest = rest.substr(0, h);
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (rest.empty()) return std::nullopt;
  IpcAddress out;
  out.command = percent_decode(rest);
  // After the base, "read?body=bytes&call=a1" gives the command "read", raw_body true and call
  // "a1". Unknown parameters and ids that are not valid are skipped, and a later valid call
  // replaces an earlier one.
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view param = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (param == "body=bytes") {
      out.raw_body = true;
    } else if (param.starts_with("call=") && valid_call_id(param.substr(5))) {
      out.call = std::string(param.substr(5));
    }
  }
  return out;
}

// Accepts 1 to 64 ASCII letters, digits, "_" or "-". None of these needs percent-encoding, so ids
// are compared and copied without decoding.
bool valid_call_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// True only for a successful answer with a call id, at least kHandOverMinBytes long, that is valid
// UTF-8 without a NUL. The cheap tests come first, so short answers are never scanned.
bool hand_over_answer(bool ok, std::string_view call, std::string_view text) {
  if (!ok || call.empty() || text.size() < kHandOverMinBytes) return false;
  return text.find('\0') == std::string_view::npos && base::is_valid_utf8(text);
}

std::string origin_of(std::string_view uri) {
  auto sep = uri.find("://");
  if (sep == std::string_view::npos) return {};
  auto end = uri.find_first_of("/?#", sep + 3);
  return std::string(uri.substr(0, end == std::string_view::npos ? uri.size() : end));
}

bool caller_allowed(std::optional<std::string_view> origin, std::string_view page_uri,
                    std::optional<std::string_view> referer,
                    const std::vector<std::string>& allowed) {
  auto is_allowed = [&](std::string_view o) {
    return std::find(allowed.begin(), allowed.end(), o) != allowed.end();
  };
  // The main view itself must still show the program's page.
  if (!is_allowed(origin_of(page_uri))) return false;
  // A sandboxed frame sends "null"; any other page sends its own origin.
  if (origin && !is_allowed(*origin)) return false;
  // A referer can carry a path, so it is cut to its origin before the comparison, while the origin
  // argument is compared whole.
  if (referer && !referer->empty() && !is_allowed(origin_of(*referer))) return false;
  return true;
}

std::optional<std::string> file_path_from_uri(std::string_view uri) {
  if (!uri.starts_with(kFileBase)) return std::nullopt;
  std::string_view rest = uri.substr(kFileBase.size());
  if (auto q = rest.find_first_of("?#"); q != std::string_view::npos) rest = rest.substr(0, q);
  std::string path = percent_decode(rest);
  // These checks must follow the decoding, because "%2F" only then becomes the leading slash and
  // "%00" only then shows as a NUL.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

std::string file_call_of(std::string_view uri) {
  auto q = uri.find('?');
  if (q == std::string_view::npos) return {};
  std::string_view query = uri.substr(q + 1);
  if (auto h = query.find('#'); h != std::string_view::npos) query = query.substr(0, h);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view param = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // The first "call=" decides: if its id is not valid the answer is empty, even when a valid one
    // follows.
    if (param.starts_with("call=")) return valid_call_id(param.substr(5)) ? std::string(param.substr(5)) : std::string();
  }
  return {};
}

// Slashes are encoded too, so "/a b" becomes "%2Fa%20b" after the base; file_path_from_uri turns
// that back into the same path.
std::string file_uri_for_path(std::string_view path) {
  return std::string(kFileBase) + percent_encode_component(path);
}

std::string content_security_policy() {
  const std::string files = std::string(kFileScheme) + ":";
  const std::string ipc = std::string(kIpcScheme) + ":";
  const std::string diagram = std::string(kDiagramScheme) + ":";
  const std::string preview = std::string(kPreviewScheme) + ":";
  // The IPC scheme appears only under connect-src, so it can be fetched but not used as an image
  // or frame. base-uri and form-action do not fall back to default-src and have to be named to be
  // closed.
  return "default-src 'self'; "
         "script-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "img-src 'self' data: blob: " + files + "; "
         "media-src 'self' data: blob: " + files + "; "
         "font-src 'self' data:; "
         "connect-src 'self' data: blob: " + ipc + " " + files + "; "
         "frame-src 'self' blob: data: " + diagram + " " + preview + "; "
         "worker-src 'self' blob:; "
         "object-src 'none'; "
         "base-uri 'none'; "
         "form-action 'none'";
}

std::string diagram_renderer_content_security_policy() {
  const std::string diagram = std::string(kDiagramScheme) + ":";
  // Inline script and eval are allowed here but not in the page's own policy. In exchange
  // everything starts from 'none', and connections can go only to the diagram scheme.
  return "default-src 'none'; script-src 'unsafe-inline' 'unsafe-eval'; style-src 'unsafe-inline'; img-src data: blob: " +
         diagram + "; font-src data:; connect-src " + diagram;
}

}  // namespace velmor::bridge
