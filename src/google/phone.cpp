#include "google/phone.hpp"

#include <mutex>
#include <optional>

#include "base/error.hpp"
#include "drive/endpoints.hpp"
#include "google/client.hpp"
#include "google/clock.hpp"
#include "google/pkce.hpp"
#include "google/tokens.hpp"

namespace velmor::google {

namespace {

// What Google prescribes before the client's own part.
constexpr std::string_view kReversedPrefix = "com.googleusercontent.apps.";
// The client identifier's own part, before Google's domain suffix.
constexpr std::size_t kClientPart = 45;

struct Pending {
  std::string verifier;
  std::string state;
};

// At most one phone sign-in waits. A C++ mutex is not poisoned by a thread
// that failed while holding it, so there is no "poisoned" state to report.
struct PendingSlot {
  std::mutex mu;
  std::optional<Pending> pending;
};

}  // namespace

std::string ios_redirect_uri(std::string_view ios_client_id) {
  return std::string(kReversedPrefix) + std::string(ios_client_id.substr(0, kClientPart)) + ":/oauth2redirect";
}

std::string ios_auth_url(App& app) {
  const ClientValues client = client_values(app);
  if (client.ios_client_id.empty()) throw CommandError(std::string(kNotConfigured));
  const Pkce pkce = Pkce::make();
  std::string url = auth_url(drive::google_endpoints(app).authorization, client.ios_client_id, pkce.challenge,
                             pkce.state, ios_redirect_uri(client.ios_client_id));
  auto& slot = app.state<PendingSlot>();
  std::lock_guard lock(slot.mu);
  slot.pending = Pending{pkce.verifier, pkce.state};
  return url;
}

void ios_complete(App& app, std::string_view callback_url) {
  const auto query = parse_redirect_query(callback_url);
  if (auto error = query.find("error"); error != query.end()) throw CommandError(login_failed(error->second));
  const auto code = query.find("code");
  if (code == query.end()) throw CommandError(std::string(kNoCode));
  const auto state = query.find("state");
  if (state == query.end()) throw CommandError(std::string(kNoState));

  std::optional<Pending> pending;
  {
    auto& slot = app.state<PendingSlot>();
    std::lock_guard lock(slot.mu);
    pending = std::exchange(slot.pending, std::nullopt);
  }
  if (!pending) throw CommandError(std::string(kNothingPending));
  if (state->second != pending->state) throw CommandError(std::string(kStateMismatch));

  const ClientValues client = client_values(app);
  // A phone client has no secret: none is sent.
  const TokenSet tokens = form_post(drive::google_endpoints(app),
                                    {{"grant_type", "authorization_code"},
                                     {"code", code->second},
                                     {"redirect_uri", ios_redirect_uri(client.ios_client_id)},
                                     {"client_id", client.ios_client_id},
                                     {"code_verifier", pending->verifier}},
                                    app.state<Clock>().now_ms());
  if (tokens.refresh_token.empty()) throw CommandError(std::string(kNoRefreshToken));
  save_tokens(app, tokens);
}

}  // namespace velmor::google
