/*
 * Sends one HTTP request at a time per calling thread through libcurl and returns either a reply
 * or an error text. A request is checked first, then gets an easy handle from the idle pool, has
 * its options set afresh, and is driven by a transfer loop of its own. Curl's callbacks write into
 * a Progress record on the caller's stack, which the loop reads to notice a stall. Connections,
 * DNS results and TLS sessions live in a share object common to the client's handles, so they
 * outlast the single transfer. The idle pool has its own mutex, and the share has one for each
 * kind of data.
 */
#include "drive/http_client.hpp"

#include <algorithm>
#include <array>

#include "base/error.hpp"

namespace velmor::drive {

namespace {

// Limits only what is kept between requests, not how many run at once: a ninth handle coming back
// to a full pool is freed.
constexpr std::size_t kMaxIdleHandles = 8;

using Clock = std::chrono::steady_clock;

// What one transfer has seen move, for the stall bound.
struct Progress {
  std::chrono::milliseconds stall{};
  // Stays false while curl resolves and connects, which keeps the stall bound out of that phase.
  bool connected = false;
  Clock::time_point last_move = Clock::now();
  curl_off_t up = 0, down = 0;
  bool stalled = false;
  HttpReply* reply = nullptr;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* p = static_cast<Progress*>(user);
  // Curl delivers a body in pieces, so each is appended. Returning a count other than the one
  // received would make curl abort the transfer.
  p->reply->body.append(data, size * count);
  p->last_move = Clock::now();
  return size * count;
}

size_t on_header(char*, size_t size, size_t count, void* user) {
  static_cast<Progress*>(user)->last_move = Clock::now();
  return size * count;
}

// Called once the connection stands, new or reused, before the request goes.
int on_connected(void* user, char*, char*, int, int) {
  auto* p = static_cast<Progress*>(user);
  p->connected = true;
  // Restarts the stall clock, which has been running since Progress was made. Without this a
  // connect of 10 s would already use up a third of a 30 s bound.
  p->last_move = Clock::now();
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* p = static_cast<Progress*>(user);
  // Curl also calls this when nothing has moved, so only a changed counter may count as movement.
  // This is what keeps a long upload alive, since no reply bytes arrive during it.
  if (dlnow != p->down || ulnow != p->up) {
    p->up = ulnow;
    p->down = dlnow;
    p->last_move = Clock::now();
  }
  return 0;
}

// How often the transfer loop wakes to look for a stall, whatever curl's own
// timers say: its idle wait can be a whole second.
std::chrono::milliseconds tick_for(std::chrono::milliseconds stall) {
  // A bound of 30000 ms gives 7500, cut to 250 ms; one of 100 ms gives 25 ms. The floor of 5 ms
  // keeps a tiny bound from turning the loop into a busy spin.
  return std::clamp(stall / 4, std::chrono::milliseconds(5), std::chrono::milliseconds(250));
}

// Runs one transfer to its end, or until nothing has moved for the stall
// bound once the connection stood. Connecting keeps curl's own bound.
CURLcode run_transfer(CURL* e, Progress& progress, std::string& error) {
  // Made for this one transfer. The multi interface is used because it hands control back between
  // steps, so the loop can give up by its own clock.
  base::CurlMulti multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), e) != CURLM_OK) {
    error = "The request could not be prepared.";
    return CURLE_OUT_OF_MEMORY;
  }
  const auto tick = static_cast<int>(tick_for(progress.stall).count());
  CURLcode result = CURLE_OK;
  for (;;) {
    int running = 0;
    const CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) {
      error = curl_multi_strerror(mc);
      result = CURLE_RECV_ERROR;
      break;
    }
    bool done = false;
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) {
        // The transfer's own result arrives only in this message; the code from curl_multi_perform
        // tells just whether the loop itself worked.
        result = msg->data.result;
        done = true;
      }
    }
    if (done || running == 0) break;
    if (progress.connected && Clock::now() - progress.last_move >= progress.stall) {
      // The result is still CURLE_OK on this way out, so the caller has to test the stalled flag
      // before it looks at the code.
      progress.stalled = true;
      break;
    }
    curl_multi_poll(multi.get(), nullptr, 0, tick, nullptr);
  }
  // Every way out of the loop passes here, as the easy handle must leave the multi before the
  // multi is freed and the handle is used again.
  curl_multi_remove_handle(multi.get(), e);
  return result;
}

std::string duration_text(std::chrono::milliseconds d) {
  // 30000 ms reads "30 s", while 1500 ms stays "1500 ms" rather than being rounded.
  if (d.count() % 1000 == 0) return std::to_string(d.count() / 1000) + " s";
  return std::to_string(d.count()) + " ms";
}

// A line break would end the header line early and start another, and a zero byte would cut the
// text short once it is passed as a C string.
bool bad_header_text(std::string_view s) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> refused_address(const std::string& url, bool allow_loopback_http) {
  const std::string why = "Refused to send a Google request to " + url;
  base::CurlUrl u(curl_url());
  // Curl's own parser splits the address, so the check does not rest on a second reading of it.
  // With no flags set, an address without a scheme fails here.
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return why + ": not an address.";
  char* scheme = nullptr;
  char* host = nullptr;
  curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(u.get(), CURLUPART_HOST, &host, 0);
  const std::string s = scheme ? scheme : "", h = host ? host : "";
  curl_free(scheme);
  curl_free(host);
  if (s == "https" && !h.empty()) return std::nullopt;
  if (s == "http" && allow_loopback_http && h == "127.0.0.1") return std::nullopt;
  return why + ": only https addresses are allowed.";
}

struct HttpClient::Share {
  base::CurlShare handle;
  // Indexed by curl's lock kind, so a thread using the DNS cache does not hold up one using the
  // TLS sessions.
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Share*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }
};

HttpClient::HttpClient(bool allow_loopback_http, HttpLimits limits)
    : allow_loopback_http_(allow_loopback_http), limits_(limits), share_(std::make_unique<Share>()) {
  base::curl_global_once();
  share_->handle.reset(curl_share_init());
  if (CURLSH* s = share_->handle.get()) {
    curl_share_setopt(s, CURLSHOPT_LOCKFUNC, &Share::lock);
    curl_share_setopt(s, CURLSHOPT_UNLOCKFUNC, &Share::unlock);
    // Curl hands this pointer back to the lock callbacks. Share is allocated on its own, so its
    // address holds for the client's life.
    curl_share_setopt(s, CURLSHOPT_USERDATA, share_.get());
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(s, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

HttpClient::~HttpClient() {
  // The handles leave the share before the share goes.
  idle_.clear();
}

base::CurlEasy HttpClient::take() {
  {
    std::lock_guard lock(idle_mu_);
    if (!idle_.empty()) {
      base::CurlEasy h = std::move(idle_.back());
      idle_.pop_back();
      // Clears the last request's options, among them pointers into a stack frame that is gone.
      // Every option must therefore be set again for each request.
      curl_easy_reset(h.get());
      return h;
    }
  }
  return base::CurlEasy(curl_easy_init());
}

void HttpClient::give_back(base::CurlEasy handle) {
  std::lock_guard lock(idle_mu_);
  if (idle_.size() < kMaxIdleHandles) idle_.push_back(std::move(handle));
}

HttpOutcome HttpClient::perform(const HttpRequest& request) {
  if (auto why = refused_address(request.url, allow_loopback_http_)) throw CommandError(*why);
  if (request.method.empty() || bad_header_text(request.method) || request.method.find(' ') != std::string::npos) {
    throw CommandError("The request method is not valid.");
  }
  base::CurlEasy h = take();
  if (!h) return {std::nullopt, "The request could not be prepared."};
  CURL* e = h.get();

  base::CurlList headers;
  for (const auto& [name, value] : request.headers) {
    if (bad_header_text(name) || bad_header_text(value)) throw CommandError("A request header is not valid.");
    const std::string line = name + ": " + value;
    if (!base::curl_list_append(headers, line.c_str())) return {std::nullopt, "The request could not be prepared."};
  }
  // No wait for "100 Continue" before a large body, and no form type that
  // nobody asked for.
  for (const char* removal : {"Expect:", "Content-Type:"}) {
    bool given = false;
    for (const auto& [name, value] : request.headers) {
      // The length leaves out the colon, so "Expect:" is compared over 6 characters, ignoring
      // case. A header line with nothing after its colon tells curl to leave that header out.
      given = given || curl_strnequal(name.c_str(), removal, std::string_view(removal).size() - 1) != 0;
    }
    if (!given && !base::curl_list_append(headers, removal)) return {std::nullopt, "The request could not be prepared."};
  }

  // Filled by the body callback during the transfer and moved into the outcome only on success, so
  // a partly received body never reaches the caller.
  HttpReply reply;
  Progress progress;
  progress.stall = limits_.stall;
  progress.reply = &reply;
  char errbuf[CURL_ERROR_SIZE] = {0};

  // If the share could not be made this is null, and curl then works without sharing.
  curl_easy_setopt(e, CURLOPT_SHARE, share_->handle.get());
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, allow_loopback_http_ ? "http,https" : "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits_.connect.count()));
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  // Listings are large and repetitive; gzip is what Google's servers send.
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "gzip");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &progress);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &progress);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &progress);
  curl_easy_setopt(e, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(e, CURLOPT_PREREQDATA, &progress);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (request.method != "POST") {
    // Replaces only the method word. With a body, the POST options below still shape the request,
    // and this makes it go out as, say, PATCH.
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (request.body || request.method == "POST") {
    static const std::string empty;
    const std::string& body = request.body ? *request.body : empty;
    // The size is given explicitly because a body may hold zero bytes. Curl does not copy the
    // data, so the body must stay in place until the transfer ends; a POST without one points at
    // the static empty string.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, body.data());
  }

  std::string loop_error;
  const CURLcode rc = run_transfer(e, progress, loop_error);
  HttpOutcome out;
  // Order matters: a stall and a loop failure are told apart first, since neither is described by
  // curl's code for the transfer.
  if (progress.stalled) {
    out.error = "The connection stalled: nothing moved for " + duration_text(limits_.stall) + ".";
  } else if (!loop_error.empty()) {
    out.error = loop_error;
  } else if (rc != CURLE_OK) {
    out.error = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
  } else {
    // Any HTTP status counts as a reply, so a 404 or 503 is left to the caller to judge.
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &reply.status);
    char* type = nullptr;
    // The text belongs to the handle, so it is copied before the handle goes back. It is null when
    // the reply named no type.
    if (curl_easy_getinfo(e, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) reply.content_type = type;
    out.reply = std::move(reply);
  }
  // The handle's options point into this frame: drop them before it is kept.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, nullptr);
  // From here another thread may take the handle, so nothing below may use it.
  give_back(std::move(h));
  return out;
}

}  // namespace velmor::drive
