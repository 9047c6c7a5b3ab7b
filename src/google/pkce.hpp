#pragma once
// What both sign-ins share: the PKCE values (RFC 7636, method S256), the
// address of Google's consent page, and the reading of the query the browser
// comes back with.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace velmor::google {

// Google Drive's per-file scope: the program sees only the files it made.
inline constexpr std::string_view kDriveFileScope = "https://www.googleapis.com/auth/drive.file";

// Sentences both sign-ins end with.
inline constexpr std::string_view kStateMismatch =
    "The sign-in reply did not match this request, so it was stopped (possible CSRF).";
inline constexpr std::string_view kNoRefreshToken =
    "Google did not return a refresh token (try removing app access and reconnecting).";
// "Google login was cancelled or failed: <error>", the error as Google sent it.
std::string login_failed(std::string_view error);

// `bytes` bytes of the system's random source as unpadded base64url.
std::string random_token(std::size_t bytes);

// Unpadded base64url of the SHA-256 of the verifier's characters.
std::string code_challenge(std::string_view verifier);

// One attempt's secrets: the verifier (43 characters), its challenge and the
// state (22 characters) that ties the browser's answer to this attempt.
struct Pkce {
  std::string verifier;
  std::string challenge;
  std::string state;
  static Pkce make();
};

// The consent page's address at `endpoint`: client_id, redirect_uri,
// response_type, scope, code_challenge, code_challenge_method, access_type,
// prompt and state in that order, each value percent-encoded.
std::string auth_url(std::string_view endpoint, std::string_view client_id, std::string_view challenge,
                     std::string_view state, std::string_view redirect_uri);

// The query between the text's first "?" and the next one (none: empty),
// split at "&" with empty pieces skipped, each at its first "=". Keys stay as
// they are; a value is percent-decoded ("+" stays "+", a "%" without two hex
// digits stays) unless that would give bytes that are not UTF-8. A later key
// replaces an earlier one.
std::map<std::string, std::string> parse_redirect_query(std::string_view text);

}  // namespace velmor::google
