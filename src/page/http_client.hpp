#pragma once
// One HTTP exchange for the page, through libcurl: http and https only, on
// the first request and on every redirect; bounded in time and in size.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmor::page {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  HeaderList headers;
  std::optional<std::string> body;
  // The page may ask for a shorter connect time; never a longer one.
  std::optional<std::chrono::milliseconds> connect_timeout;
  // Redirects followed; 0 answers the redirect itself.
  int max_redirects = 10;
  // The page may lower the whole exchange's time and the body's size (a
  // picture has its own limits, smaller than any answer's); it can never
  // raise either above the plugin's limits.
  std::optional<std::chrono::milliseconds> total_timeout;
  std::optional<std::size_t> max_body;
  // Refuses loopback, private, link-local, shared and multicast addresses,
  // judged on the address each connection actually reached, so a name, a
  // redirect or a name that changes its answer cannot lead there. Files the
  // user sends on are built from such answers.
  bool public_only = false;
};

struct HttpResponse {
  long status = 0;
  std::string status_text;  // the reason phrase; empty over HTTP/2
  std::string url;          // where the last redirect led
  HeaderList headers;       // of the final response, in order
  std::string body;
};

struct HttpLimits {
  std::chrono::milliseconds connect_timeout{15000};
  std::chrono::milliseconds total_timeout{120000};
  std::size_t max_body = 100u * 1024u * 1024u;
  // Tests only: lets `public_only` requests reach 127/8 and ::1, where the
  // tests' servers listen.
  bool loopback_for_tests = false;
};

// Whether a numeric address (as libcurl reports it) is one `public_only`
// refuses; unreadable text counts as refused.
bool is_non_public_address(const std::string& ip, bool loopback_allowed = false);

// The limits in force for one request: the plugin's, lowered where the
// request asks for less.
HttpLimits effective_limits(const HttpRequest& request, const HttpLimits& limits);

// Performs the exchange; throws CommandError with a sentence for the page on
// a refused address, a failed connection, a timeout, a body over the limit,
// or when `cancelled` becomes true while it runs.
HttpResponse http_perform(const HttpRequest& request, const std::atomic<bool>& cancelled,
                          const HttpLimits& limits = {});

// Messages the page may compare against.
std::string http_cancelled_message();
std::string http_scope_message(const std::string& url);
std::string http_private_message(const std::string& url);

}  // namespace velmor::page
