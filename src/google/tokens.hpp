#pragma once
// The Google connection kept between runs, and an access token that is valid
// for every Drive request.
//
// The connection is one item of the desktop's Secret Service ("kind" =
// "google-tokens") holding a compact JSON record; it never goes to a file,
// and without a Secret Service the program is simply not connected. Loading,
// refreshing and saving take one lock of the application, so overlapping
// Drive runs and look-ups refresh once and never read a record half
// replaced. A call may wait on the keyring's unlock prompt: none belongs on
// the main thread.
//
// No token, code, verifier or client secret ever reaches a message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "drive/endpoints.hpp"
#include "google/clock.hpp"
#include "platform/credential_store.hpp"
#include "shell/app.hpp"

namespace velmor::google {

struct TokenSet {
  std::string refresh_token;  // empty: not connected
  std::string access_token;   // empty: none usable
  std::uint64_t expires_at_ms = 0;
  bool operator==(const TokenSet&) const = default;
};

// {"refreshToken","accessToken","expiresAtMs"} in that order, no whitespace.
std::string encode_tokens(const TokenSet& tokens);
// The record of a stored text: one JSON object with all three keys, others
// skipped, expiresAtMs a whole number from 0 to 2^64 - 1, nothing after it
// but whitespace. Anything else is no record.
std::optional<TokenSet> decode_tokens(std::string_view text);

// The item's attributes.
platform::CredentialAttributes token_item();

inline constexpr std::string_view kNoKeyring =
    "No keyring (Secret Service) is running, so the Google connection cannot be kept.";
inline constexpr std::string_view kNoKeyringToRemove =
    "No keyring (Secret Service) is running, so the Google connection cannot be removed.";

// The stored record; none when there is none, it does not read, or the
// keyring does not answer.
std::optional<TokenSet> load_tokens(App& app);
// Replaces the stored record. Throws kNoKeyring without a Secret Service,
// else the keyring's own text.
void save_tokens(App& app, const TokenSet& tokens);
// Removes the stored record; none there counts as removed. Throws
// kNoKeyringToRemove or the keyring's text.
void clear_tokens(App& app);

// A failure of the token endpoint: the status it answered (0 when none came)
// and the "error" code of its JSON reply, if it had one.
class TokenEndpointError : public CommandError {
 public:
  TokenEndpointError(const std::string& message, long status, std::string error_code)
      : CommandError(message), status_(status), error_code_(std::move(error_code)) {}
  long status() const { return status_; }
  const std::string& error_code() const { return error_code_; }

 private:
  long status_;
  std::string error_code_;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// One POST of the fields, form-encoded in their order, to the token
// endpoint; redirects are not followed. The record it answers, its expiry
// from `now_ms` (an hour when the reply gives none). Throws
// TokenEndpointError: the transport's text; "Google token endpoint returned
// <status>: <body>" with every secret field's value hidden from the body;
// "bad token response: <reason>" without quoting the reply.
TokenSet form_post(const drive::GoogleEndpoints& endpoints, const FormFields& fields, std::uint64_t now_ms);

// An access token valid for at least the next minute, refreshed and stored
// when it is not. Throws the expired-connection message when there is no
// connection or Google refuses it (a refused grant also removes the stored
// item); any other failure keeps the connection and throws its own text.
std::string valid_access_token(App& app);

// True when a connection is stored; no request is made.
bool connected(App& app);

// Forgets the connection: the stored item and every Drive change cursor.
// Nothing is sent to Google.
void disconnect(App& app);

}  // namespace velmor::google
