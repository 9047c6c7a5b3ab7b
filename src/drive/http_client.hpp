#pragma once
// The blocking HTTP client of every Google request. A libcurl handle serves
// one thread at a time, so the client keeps a small pool of handles over one
// shared connection cache: the copy threads of a run send at once and still
// reuse each other's connections.
//
// Rules that hold for every request, whatever the caller asks:
//  - redirects are never followed: a 3xx is answered as it came, so the
//    bearer credential never travels to another address;
//  - https only, with the peer's certificate and host name verified; plain
//    http only when the client was made for the loopback stand-in, and then
//    only to 127.0.0.1;
//  - connecting is bounded, and so is each stretch without progress in
//    either direction: a large file that keeps moving is never cut, a reply
//    that never comes is.
// Nothing here logs, and no error text holds a header.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/curl.hpp"

namespace velmor::drive {

struct HttpLimits {
  std::chrono::milliseconds connect{30000};
  // The longest stretch in which no byte moves either way.
  std::chrono::milliseconds stall{30000};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpReply {
  long status = 0;
  std::string content_type;
  std::string body;
};

// A reply, or the transport's error text when none came.
struct HttpOutcome {
  std::optional<HttpReply> reply;
  std::string error;
};

class HttpClient {
 public:
  explicit HttpClient(bool allow_loopback_http, HttpLimits limits = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends one request. Throws CommandError, sending nothing, for an address
  // the client may not reach; every failure on the way is the outcome's
  // error.
  HttpOutcome perform(const HttpRequest& request);

  const HttpLimits& limits() const { return limits_; }

 private:
  base::CurlEasy take();
  void give_back(base::CurlEasy handle);

  const bool allow_loopback_http_;
  const HttpLimits limits_;
  struct Share;
  std::unique_ptr<Share> share_;
  std::mutex idle_mu_;
  std::vector<base::CurlEasy> idle_;
};

// "Refused to send a Google request to <url>: ..." when `url` is not one the
// client may reach; nullopt when it is.
std::optional<std::string> refused_address(const std::string& url, bool allow_loopback_http);

}  // namespace velmor::drive
