#pragma once
// The values that name the program to Google's sign-in: a desktop client
// (with its secret, which Google does not treat as one for an installed
// program) and a phone client. They come with each build, never from the
// sources: a build without them offers no sign-in.
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace velmor::google {

struct ClientValues {
  std::string desktop_client_id;
  std::string client_secret;  // desktop exchange and refresh only
  std::string ios_client_id;
  bool operator==(const ClientValues&) const = default;
};

// What this build was configured with; empty values unless the build set
// them.
ClientValues built_client_values();

// The local stand-in's own values, in Google's forms. A development build
// pointed at the stand-in signs in with these, so it needs no real client.
ClientValues loopback_client_values();

// The values the application signs in with: the stand-in's with the
// stand-in's endpoints, the build's otherwise.
ClientValues client_values(App& app);

// A sign-in asked of a build without the client it needs.
inline constexpr std::string_view kNotConfigured = "Google sign-in is not available in this build.";

}  // namespace velmor::google
