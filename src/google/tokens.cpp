/*
 * Keeps one Google grant in the credential store and turns it into access tokens on demand.
 * `valid_access_token` reads the stored record, hands back its access token while that has time
 * left, and otherwise posts the refresh token through `form_post` and stores the result. The
 * public load, save and clear functions take the gate's lock and then call the `*_record` helpers,
 * which expect it to be held already.
 */
#include "google/tokens.hpp"

#include <limits>
#include <mutex>

#include "base/file_ops.hpp"
#include "base/json_record.hpp"
#include "base/paths.hpp"
#include "drive/cursor_files.hpp"
#include "drive/http_client.hpp"
#include "drive/request.hpp"
#include "google/client.hpp"

namespace velmor::google {

namespace {

constexpr std::string_view kLabel = "Velmor: Google Drive connection";
// A token with a minute or less left counts as used up, so it does not lapse between this check
// and the Drive request it is fetched for.
constexpr std::uint64_t kRefreshMarginMs = 60'000;
constexpr std::uint64_t kDefaultLifetimeS = 3600;

// One lock for every load, refresh and save of the application's record.
struct TokenGate {
  // Not recursive: code that holds it must call `read_record`, `write_record` or `remove_record`,
  // since `load_tokens`, `save_tokens` and `clear_tokens` would lock it again and hang.
  std::mutex mu;
};

std::shared_ptr<platform::CredentialStore> store_of(App& app) { return app.state<platform::Credentials>().store; }

// A keyring failure and a damaged record both come back as none, so callers see "not connected"
// rather than an error.
std::optional<TokenSet> read_record(App& app) {
  try {
    const auto text = store_of(app)->read(token_item());
    if (!text) return std::nullopt;
    return decode_tokens(*text);
  } catch (const CommandError&) {
    return std::nullopt;
  }
}

// Only a missing store gets the fixed sentence; any other keyring error passes through with its
// own text.
void write_record(App& app, const TokenSet& tokens) {
  try {
    store_of(app)->store(token_item(), std::string(kLabel), encode_tokens(tokens));
  } catch (const platform::CredentialStoreMissing&) {
    throw CommandError(std::string(kNoKeyring));
  }
}

void remove_record(App& app) {
  try {
    store_of(app)->clear(token_item());
  } catch (const platform::CredentialStoreMissing&) {
    throw CommandError(std::string(kNoKeyringToRemove));
  }
}

// Lists the harmless names rather than the secret ones, so a field added to a request later is
// hidden until it is named here.
bool secret_field(const std::string& name) {
  return name != "grant_type" && name != "client_id" && name != "redirect_uri";
}

// The reply as it goes into a message: valid UTF-8, and without the values
// of the request's secret fields should the server echo one.
std::string shown_body(const std::string& body, const FormFields& fields) {
  std::string text = paths::to_utf8_lossy(body);
  for (const auto& [name, value] : fields) {
    // An empty value would be found at every position, and the replacing loop below would never
    // end.
    if (!secret_field(name) || value.empty()) continue;
    for (std::size_t at = text.find(value); at != std::string::npos; at = text.find(value, at)) {
      text.replace(at, value.size(), "[hidden]");
    }
  }
  return text;
}

// The "error" code of a JSON error reply, or empty.
std::string error_code_of(const std::string& body) {
  // With exceptions turned off, a body that is not JSON parses to a discarded value, which fails
  // the object test and gives an empty code.
  const auto v = nlohmann::json::parse(body, nullptr, false);
  if (!v.is_object()) return {};
  const auto it = v.find("error");
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Tests by division before multiplying, so a huge lifetime gives the largest value instead of
// wrapping to a time in the past. A start of 1,000 ms and 3600 s give 3,601,000 ms.
std::uint64_t expiry(std::uint64_t now_ms, std::uint64_t lifetime_s) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  if (lifetime_s > (kMax - now_ms) / 1000) return kMax;
  return now_ms + lifetime_s * 1000;
}

[[noreturn]] void expired() { throw CommandError(std::string(drive::kExpiredConnection)); }

}  // namespace

std::string encode_tokens(const TokenSet& tokens) {
  Json out = Json::object();
  out["refreshToken"] = tokens.refresh_token;
  out["accessToken"] = tokens.access_token;
  out["expiresAtMs"] = tokens.expires_at_ms;
  return out.dump();
}

std::optional<TokenSet> decode_tokens(std::string_view text) {
  try {
    const auto v = base::parse_strict(text);
    // Only ever written as an object; the same fields as a list are not ours.
    if (!v.is_object()) return std::nullopt;
    const base::RecordFields f(v, "a token record", 3);
    return TokenSet{f.required_string("refreshToken", 0), f.required_string("accessToken", 1),
                    f.required_unsigned("expiresAtMs", 2)};
  } catch (const base::RecordError&) {
    return std::nullopt;
  }
}

platform::CredentialAttributes token_item() { return {{"kind", "google-tokens"}}; }

std::optional<TokenSet> load_tokens(App& app) {
  std::lock_guard lock(app.state<TokenGate>().mu);
  return read_record(app);
}

void save_tokens(App& app, const TokenSet& tokens) {
  std::lock_guard lock(app.state<TokenGate>().mu);
  write_record(app, tokens);
}

void clear_tokens(App& app) {
  std::lock_guard lock(app.state<TokenGate>().mu);
  remove_record(app);
}

TokenSet form_post(const drive::GoogleEndpoints& endpoints, const FormFields& fields, std::uint64_t now_ms) {
  std::string body;
  for (const auto& [name, value] : fields) {
    if (!body.empty()) body += '&';
    body += drive::percent_encode(name) + '=' + drive::percent_encode(value);
  }
  drive::HttpClient client(endpoints.loopback);
  drive::HttpRequest request;
  request.method = "POST";
  request.url = endpoints.token;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = std::move(body);
  const drive::HttpOutcome out = client.perform(request);
  // Status 0 and an empty code keep a transport failure from looking like a refusal, so
  // `valid_access_token` leaves the stored connection alone.
  if (!out.reply) throw TokenEndpointError(out.error, 0, {});
  const drive::HttpReply& reply = *out.reply;
  if (!drive::is_success(reply.status)) {
    throw TokenEndpointError("Google token endpoint returned " + drive::status_text(reply.status) + ": " +
                                 shown_body(reply.body, fields),
                             reply.status, error_code_of(reply.body));
  }
  try {
    const auto v = base::parse_strict(reply.body);
    const base::RecordFields f(v, "a token reply", 3);
    TokenSet tokens;
    tokens.access_token = f.required_string("access_token", 0);
    // A reply without a refresh token is not an error here, as a refresh normally brings none; a
    // caller that needs one must test for empty.
    tokens.refresh_token = f.optional_string("refresh_token", 1).value_or("");
    tokens.expires_at_ms = expiry(now_ms, f.optional_unsigned("expires_in", 2).value_or(kDefaultLifetimeS));
    return tokens;
  } catch (const base::RecordError& e) {
    throw TokenEndpointError(std::string("bad token response: ") + e.what(), reply.status, {});
  }
}

std::string valid_access_token(App& app) {
  // Held across the network request as well: a second caller waits, then reads the record the
  // first one stored and returns its token without another refresh.
  std::lock_guard lock(app.state<TokenGate>().mu);
  const std::optional<TokenSet> stored = read_record(app);
  if (!stored || stored->refresh_token.empty()) expired();
  const Clock& clock = app.state<Clock>();
  // With an expiry of 3,600,000 ms the stored token is returned up to 3,539,999 and refreshed from
  // 3,540,000 on.
  if (clock.now_ms() + kRefreshMarginMs < stored->expires_at_ms && !stored->access_token.empty()) {
    return stored->access_token;
  }
  const ClientValues client = client_values(app);
  TokenSet fresh;
  try {
    fresh = form_post(drive::google_endpoints(app),
                      {{"grant_type", "refresh_token"},
                       {"refresh_token", stored->refresh_token},
                       {"client_id", client.desktop_client_id},
                       {"client_secret", client.client_secret}},
                      clock.now_ms());
  } catch (const TokenEndpointError& e) {
    // Decided by what Google answered, never by words in a text: a port or
    // a body may hold "401" without anything having been refused.
    if ((e.status() == 400 || e.status() == 401) && e.error_code() == "invalid_grant") {
      try {
        remove_record(app);
      } catch (const CommandError&) {
        // The refusal is what the user needs to hear.
      }
      expired();
    }
    // A 401 without "invalid_grant" reports the connection as expired but keeps the stored item,
    // so a later call can try the same grant again.
    if (e.status() == 401) expired();
    throw;
  }
  // Google answers a refresh without a new refresh token; one it sends
  // anyway is not taken, so the stored grant stays the one the user gave.
  write_record(app, TokenSet{stored->refresh_token, fresh.access_token, fresh.expires_at_ms});
  // Reached only once the new record is stored; if the keyring fails, the call throws instead of
  // returning the token.
  return fresh.access_token;
}

// Tells only what is stored: a grant withdrawn at Google still counts as connected until a refresh
// is refused.
bool connected(App& app) {
  const auto tokens = load_tokens(app);
  return tokens && !tokens->refresh_token.empty();
}

// The cursors go first, outside the token lock. If the keyring then fails, the exception leaves
// the connection stored with its cursors already removed.
void disconnect(App& app) {
  drive::remove_cursor_files(app, base::FileOps::real());
  clear_tokens(app);
}

}  // namespace velmor::google
