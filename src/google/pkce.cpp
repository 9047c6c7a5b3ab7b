/*
 * Makes both ends of a browser sign-in: the secrets and consent address that go out, and the query
 * that comes back. `Pkce::make` draws one attempt's values, `auth_url` puts the challenge and
 * state into the address, and `parse_redirect_query` turns the answer into a map. Nothing is kept
 * here between calls, so the caller has to hold the verifier and state until the answer arrives.
 */
#include "google/pkce.hpp"

#include "base/base64.hpp"
#include "base/text.hpp"
#include "crypto/primitives.hpp"
#include "drive/request.hpp"
#include "shell/bridge.hpp"

namespace velmor::google {

std::string login_failed(std::string_view error) {
  return "Google login was cancelled or failed: " + std::string(error);
}

std::string random_token(std::size_t bytes) { return base::base64url_encode(crypto::random_bytes(bytes)); }

std::string code_challenge(std::string_view verifier) {
  const auto digest = crypto::sha256(std::span(reinterpret_cast<const std::uint8_t*>(verifier.data()), verifier.size()));
  return base::base64url_encode(digest);
}

Pkce Pkce::make() {
  Pkce p;
  p.verifier = random_token(32);
  p.challenge = code_challenge(p.verifier);
  p.state = random_token(16);
  return p;
}

std::string auth_url(std::string_view endpoint, std::string_view client_id, std::string_view challenge,
                     std::string_view state, std::string_view redirect_uri) {
  // `access_type=offline` with `prompt=consent` asks Google for a refresh token even when the
  // account has agreed before.
  const std::pair<const char*, std::string_view> pairs[] = {
      {"client_id", client_id},
      {"redirect_uri", redirect_uri},
      {"response_type", "code"},
      {"scope", kDriveFileScope},
      {"code_challenge", challenge},
      {"code_challenge_method", "S256"},
      {"access_type", "offline"},
      {"prompt", "consent"},
      {"state", state},
  };
  std::string url(endpoint);
  char join = '?';
  for (const auto& [name, value] : pairs) {
    url += join;
    url += name;
    url += '=';
    url += drive::percent_encode(value);
    join = '&';
  }
  return url;
}

std::map<std::string, std::string> parse_redirect_query(std::string_view text) {
  std::map<std::string, std::string> out;
  const std::size_t q = text.find('?');
  if (q == std::string_view::npos) return out;
  std::string_view query = text.substr(q + 1);
  query = query.substr(0, query.find('?'));
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    // A piece without "=" is a key with an empty value: "a=1&&b" gives a → "1" and b → "".
    const std::string_view raw = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    std::string value = bridge::percent_decode(raw);
    // "%FF" decodes to a lone byte that is not UTF-8, so the text "%FF" is kept instead.
    if (!base::is_valid_utf8(value)) value = std::string(raw);
    out[std::string(key)] = std::move(value);
  }
  return out;
}

}  // namespace velmor::google
