#pragma once
// The rules every Drive request follows: the two base addresses, the bearer
// credential, query values percent-encoded and names escaped for Drive's
// query language, one retry policy, and failure texts that carry the status
// with its reason phrase and Google's own explanation.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "drive/endpoints.hpp"
#include "drive/http_client.hpp"
#include "sync/clock.hpp"

namespace velmor::drive {

// What one run's requests share: where they go, the client, the access
// token (fixed for the run) and the clock the retry waits go through.
struct Session {
  GoogleEndpoints endpoints;
  std::shared_ptr<HttpClient> client;
  std::string access_token;
  const sync::Clock* clock = &sync::Clock::real();

  // A session with a client of its own for these endpoints.
  static Session make(GoogleEndpoints endpoints, std::string access_token, HttpLimits limits = {},
                      const sync::Clock& clock = sync::Clock::real());
};

// Every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX" (upper-case
// hex); a blank is %20.
std::string percent_encode(std::string_view text);

// A name ready to stand between single quotes in a query: "\" doubled, then
// "'" preceded by "\".
std::string quote_drive_name(std::string_view name);

// "404 Not Found": the code and its standard reason phrase from our own
// table (HTTP/2 sends none), "<unknown status code>" for a code without one.
std::string status_text(long status);

// One request as the retry policy sends it again and again.
struct DriveRequest {
  std::string method = "GET";
  std::string url;
  std::optional<std::string> content_type;
  std::optional<std::string> body;
};

// Sends once with the bearer credential: the reply, or the transport's
// error text.
HttpOutcome send_once(const Session& session, const DriveRequest& request);

// Up to four attempts: a transport failure, a 429 or a 5xx is tried again
// after 0.5 s, 1 s and 2 s (on the session's clock); any other reply, and any
// reply of the fourth attempt, is answered as it is. Four transport failures
// throw CommandError "Drive request failed after retries: <the fourth's
// text>". A 403, rate limit or not, comes back at once: Retry-After is not
// read, and the run fails with Google's text.
HttpReply send_retry(const Session& session, const DriveRequest& request);

// The reply body as it goes into a message: valid UTF-8, and never holding
// the access token should a server echo it.
std::string body_text(const Session& session, const HttpReply& reply);

// "<op> failed (<status text>): <body>".
std::string failed(const Session& session, std::string_view op, const HttpReply& reply);

bool is_success(long status);
// 429 and 5xx: worth another attempt.
bool is_retried_status(long status);

// What a listing reports on 401, and the token store for a missing or
// refused connection.
inline constexpr std::string_view kExpiredConnection =
    "Your Google Drive connection has expired. Connect Google Drive again in Settings, Sync.";

// The waits between attempts, shared with the creation's own loop.
inline constexpr int kAttempts = 4;
std::chrono::milliseconds retry_wait(int attempt);

}  // namespace velmor::drive
