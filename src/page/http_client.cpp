/*
 * Performs one HTTP request with libcurl on the calling thread and returns the whole answer in
 * memory, or throws CommandError. http_perform narrows the limits, checks the URL, method and
 * headers, sets up the curl handle and blocks until the transfer ends. Meanwhile the callbacks
 * fill the response and can stop the transfer, sharing one Transfer with http_perform. Afterwards
 * its flags are read before curl's own result code, so that the message names the real cause.
 */
#include "page/http_client.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>

#include "base/curl.hpp"
#include "base/error.hpp"
#include "page/grants.hpp"

namespace velmor::page {

namespace {

// One transfer's state, which the callbacks reach through curl's user pointer. It lives on
// http_perform's stack, and what it points to must outlast curl_easy_perform. http_perform fills
// it by position, so the order of the fields matters. too_large and refused_address record why a
// callback stopped the transfer, which curl's result code alone does not tell.
struct Transfer {
  const std::atomic<bool>* cancelled = nullptr;
  std::size_t max_body = 0;
  bool too_large = false;
  HttpResponse* response = nullptr;
  bool loopback_allowed = false;
  bool refused_address = false;
};

bool v4_non_public(std::uint32_t a, bool loopback_allowed) {
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  if (in(0x7F000000u, 8)) return !loopback_allowed;  // 127/8
  return in(0x00000000u, 8) ||                       // 0/8, "this network"
         in(0x0A000000u, 8) ||                       // 10/8
         in(0xAC100000u, 12) ||                      // 172.16/12
         in(0xC0A80000u, 16) ||                      // 192.168/16
         in(0xA9FE0000u, 16) ||                      // 169.254/16, link-local and cloud metadata
         in(0x64400000u, 10) ||                      // 100.64/10, shared address space
         in(0xE0000000u, 4) ||                       // multicast
         a == 0xFFFFFFFFu;                           // broadcast
}

// Connections to refuse are stopped after connecting and before a byte of
// the request is sent: the address judged is the one reached.
int on_prerequest(void* user, char* primary_ip, char*, int, int) {
  // Installed only for public_only requests. curl calls it for redirected requests too, so a
  // public host that redirects to a private address is stopped as well.
  auto* t = static_cast<Transfer*>(user);
  if (is_non_public_address(primary_ip ? primary_ip : "", t->loopback_allowed)) {
    t->refused_address = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

std::string trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r' || s[b] == '\n')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r' || s[e - 1] == '\n')) --e;
  return std::string(s.substr(b, e - b));
}

// curl passes one header line per call, not zero-terminated, and treats a return value other than
// the full length as a failure.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim 1xx): only the
    // final one's headers reach the page.
    t->response->headers.clear();
    // In "HTTP/1.1 404 Not Found" the spaces are at 8 and 12, which leaves "Not Found" as the
    // status text.
    auto first = line.find(' ');
    auto second = first == std::string_view::npos ? first : line.find(' ', first + 1);
    t->response->status_text = second == std::string_view::npos ? "" : trim(line.substr(second + 1));
    return size * count;
  }
  auto colon = line.find(':');
  // The blank line that ends the headers has no colon and is dropped. Repeated names stay separate
  // entries, in the order received.
  if (colon != std::string_view::npos && colon > 0) {
    t->response->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Checked before appending, so the body never grows past max_body; one of exactly that size
  // passes.
  if (t->response->body.size() + n > t->max_body) {
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  t->response->body.append(data, n);
  return n;
}

// curl also calls this while no data is moving, so a cancel set by another thread ends a stalled
// transfer too. A nonzero result aborts it.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->cancelled->load() ? 1 : 0;
}

bool bad_header_text(std::string_view s) {
  // A line break would let a value start a header of its own, and a zero byte would cut short the
  // C string handed to curl.
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

// Whether curl reads the URL as an http or https address with a host.
bool well_formed(const std::string& url) {
  // curl_url_get hands out strings that must be released with curl_free, which accepts null. Both
  // pointers can thus be freed below even when a failed first call kept the second from being
  // made.
  base::CurlUrl u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  char* scheme = nullptr;
  char* host = nullptr;
  bool ok = curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && host[0] != '\0' &&
            (std::string_view(scheme) == "http" || std::string_view(scheme) == "https");
  curl_free(scheme);
  curl_free(host);
  return ok;
}

}  // namespace

std::string http_cancelled_message() { return "The request was cancelled."; }

std::string http_private_message(const std::string& url) {
  return "The address " + url + " leads to this computer or a private network, which is not allowed here.";
}

bool is_non_public_address(const std::string& ip, bool loopback_allowed) {
  in_addr v4{};
  if (inet_pton(AF_INET, ip.c_str(), &v4) == 1) return v4_non_public(ntohl(v4.s_addr), loopback_allowed);
  in6_addr v6{};
  // Text that is neither an IPv4 nor an IPv6 address counts as non-public, so an address that
  // cannot be judged is refused.
  if (inet_pton(AF_INET6, ip.c_str(), &v6) != 1) return true;
  const std::uint8_t* b = v6.s6_addr;
  static constexpr std::array<std::uint8_t, 16> unspecified{};
  std::array<std::uint8_t, 16> loopback{};
  loopback[15] = 1;
  if (std::memcmp(b, loopback.data(), 16) == 0) return !loopback_allowed;
  if (std::memcmp(b, unspecified.data(), 16) == 0) return true;
  // An IPv4 address written as IPv6 (::ffff:a.b.c.d) is judged as IPv4.
  static constexpr std::array<std::uint8_t, 12> mapped{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, mapped.data(), 12) == 0) {
    std::uint32_t a = (std::uint32_t{b[12]} << 24) | (std::uint32_t{b[13]} << 16) | (std::uint32_t{b[14]} << 8) | b[15];
    return v4_non_public(a, loopback_allowed);
  }
  // The masks keep only the prefix bits: 0xFD & 0xFE is 0xFC, so fd00:: is caught, and 0xBF & 0xC0
  // is 0x80, so febf:: is too.
  return (b[0] & 0xFE) == 0xFC ||                   // fc00::/7, unique local
         (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) ||  // fe80::/10, link-local
         b[0] == 0xFF;                               // multicast
}

std::string http_scope_message(const std::string& url) {
  return "The address " + url + " is not allowed: only http:// and https:// addresses can be fetched.";
}

// A request can only tighten the plugin's limits: with 30 s allowed, asking for 10 s gives 10 s
// and asking for 60 s leaves 30 s. Timeouts of zero or less are ignored, because curl does not
// read 0 as an immediate timeout. A max_body of 0 does count and refuses any non-empty body.
HttpLimits effective_limits(const HttpRequest& request, const HttpLimits& limits) {
  HttpLimits out = limits;
  using std::chrono::milliseconds;
  if (request.connect_timeout && *request.connect_timeout > milliseconds(0)) {
    out.connect_timeout = std::min(out.connect_timeout, *request.connect_timeout);
  }
  if (request.total_timeout && *request.total_timeout > milliseconds(0)) {
    out.total_timeout = std::min(out.total_timeout, *request.total_timeout);
  }
  if (request.max_body) out.max_body = std::min(out.max_body, *request.max_body);
  return out;
}

HttpResponse http_perform(const HttpRequest& request, const std::atomic<bool>& cancelled,
                          const HttpLimits& plugin_limits) {
  const HttpLimits limits = effective_limits(request, plugin_limits);
  // The scope sees only this first URL; redirects are held to http and https by the curl options
  // below.
  if (!http_scope().allows(request.url) || !well_formed(request.url)) {
    throw CommandError(http_scope_message(request.url));
  }
  if (request.method.empty() || bad_header_text(request.method) || request.method.find(' ') != std::string::npos) {
    throw CommandError("The request method is not valid.");
  }
  base::curl_global_once();
  base::CurlEasy h(curl_easy_init());
  if (!h) throw CommandError("The request could not be prepared.");

  HttpResponse response;
  Transfer t{&cancelled, limits.max_body, false, &response, plugin_limits.loopback_for_tests, false};

  base::CurlList headers;
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || bad_header_text(name) || bad_header_text(value) || name.find(':') != std::string::npos) {
      throw CommandError("The request header \"" + name + "\" is not valid.");
    }
    // "Name;" is curl's way of sending a header with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    if (!base::curl_list_append(headers, line.c_str())) throw CommandError("The request could not be prepared.");
  }

  // curl's own defaults that the page did not ask for: a form type on a body
  // and a wait for "100 Continue" before a large one.
  auto has_header = [&](std::string_view wanted) {
    // wanted must already be in lower case, as only the request's own name is lowered.
    for (const auto& [name, value] : request.headers) {
      if (name.size() == wanted.size() &&
          std::equal(name.begin(), name.end(), wanted.begin(),
                     [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; })) {
        return true;
      }
    }
    return false;
  };
  // A list entry with nothing after its colon tells curl to leave out the header it would add
  // itself. A header the request sets is kept.
  for (const char* removal : {"Content-Type:", "Expect:"}) {
    std::string_view name(removal, std::string_view(removal).size() - 1);
    std::string lower(name);
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (has_header(lower)) continue;
    if (!base::curl_list_append(headers, removal)) throw CommandError("The request could not be prepared.");
  }

  const auto connect = limits.connect_timeout;

  char errbuf[CURL_ERROR_SIZE] = {0};
  CURL* e = h.get();
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  // Only the web's own schemes, first and after every redirect: a redirect
  // to file:, ftp: or anything else fails instead of being followed.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // With no redirects allowed, a 3xx answer is returned to the caller as it is; otherwise going
  // past the limit makes the transfer fail.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, request.max_redirects > 0 ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
  // Keeps curl from using signals for its timeouts, which do not suit a program with several
  // threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  // curl calls the progress callback only while this is 0, and cancelling depends on that
  // callback.
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (request.public_only) {
    curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_prerequest);
    curl_easy_setopt(e, CURLOPT_PREREQDATA, &t);
    // A proxy from the environment would be the address judged, not the host.
    curl_easy_setopt(e, CURLOPT_PROXY, "");
  }

  // A body goes with every method but GET and HEAD, as in the page's own
  // fetch. POST is left to curl so a 303 turns into a GET as browsers do.
  const bool bodiless = request.method == "GET" || request.method == "HEAD";
  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (request.method != "POST") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (!bodiless && (request.body || request.method == "POST")) {
    // curl keeps only a pointer to the body, so the bytes must outlast curl_easy_perform; the
    // static string serves a POST without a body. The explicit size lets a body contain zero
    // bytes.
    static const std::string empty;
    const std::string& body = request.body ? *request.body : empty;
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
  }

  CURLcode rc = curl_easy_perform(e);
  // A stop by a callback also leaves an error in rc, so the causes are tested before it. A cancel
  // that arrives just as the transfer ends still wins over the finished response.
  if (cancelled.load()) throw CommandError(http_cancelled_message());
  if (t.refused_address) throw CommandError(http_private_message(request.url));
  if (t.too_large) {
    constexpr std::size_t mb = 1024 * 1024;
    std::string limit = limits.max_body % mb == 0 ? std::to_string(limits.max_body / mb) + " MB"
                                                  : std::to_string(limits.max_body) + " bytes";
    throw CommandError("The answer from " + request.url + " is larger than " + limit + ".");
  }
  if (rc != CURLE_OK) {
    std::string detail = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    if (rc == CURLE_OPERATION_TIMEDOUT) throw CommandError("The request to " + request.url + " timed out.");
    if (rc == CURLE_UNSUPPORTED_PROTOCOL) {
      throw CommandError("The request to " + request.url +
                         " was redirected to an address that is not http:// or https://.");
    }
    throw CommandError("The request to " + request.url + " failed: " + detail);
  }
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &response.status);
  char* effective = nullptr;
  // After redirects this is the last address reached. The string belongs to the curl handle, so it
  // is copied into the response before the handle is released.
  curl_easy_getinfo(e, CURLINFO_EFFECTIVE_URL, &effective);
  response.url = effective ? effective : request.url;
  return response;
}

}  // namespace velmor::page
