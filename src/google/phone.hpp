#pragma once
// The sign-in of the phone builds, where no loopback listener can be used:
// the consent page sends the browser back to the program's own link scheme,
// and the phone hands that address to `ios_complete`. This build answers the
// two commands like any other; no screen of it starts them.
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace velmor::google {

inline constexpr std::string_view kNoCode = "No authorization code in the redirect";
inline constexpr std::string_view kNoState = "No state in the redirect";
inline constexpr std::string_view kNothingPending = "No Google sign-in is in progress";

// The phone client's identifier in Google's reversed form, followed by
// ":/oauth2redirect".
std::string ios_redirect_uri(std::string_view ios_client_id);

// The consent page's address for a new phone sign-in, which replaces any
// that was pending. Throws kNotConfigured without a phone client.
std::string ios_auth_url(App& app);

// Finishes the pending sign-in from the address the phone came back with.
// An error, or a missing code or state, leaves the pending sign-in for a
// later, correct address; anything past that uses it up. Throws
// CommandError.
void ios_complete(App& app, std::string_view callback_url);

}  // namespace velmor::google
