#pragma once
// Where Google's services are reached. The installed program always talks to
// Google; a development build may be pointed at a local stand-in (the fake
// server of the tests and end-to-end flows) by VELMOR_GOOGLE_BASE, and only
// at http://127.0.0.1:<port>, so no setting can send a token anywhere else.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace velmor::drive {

// The environment variable a development build reads.
inline constexpr std::string_view kGoogleBaseVariable = "VELMOR_GOOGLE_BASE";

struct GoogleEndpoints {
  std::string authorization = "https://accounts.google.com/o/oauth2/v2/auth";
  std::string token = "https://oauth2.googleapis.com/token";
  std::string api_base = "https://www.googleapis.com/drive/v3";
  std::string upload_base = "https://www.googleapis.com/upload/drive/v3";
  // Plain http is allowed only for the loopback stand-in; every other
  // request must be https with the peer and its host name verified.
  bool loopback = false;

  // Google's own addresses.
  static GoogleEndpoints google() { return {}; }
  // Google's paths under http://127.0.0.1:<port>.
  static GoogleEndpoints on_loopback(std::uint16_t port);

  bool operator==(const GoogleEndpoints&) const = default;
};

// The port of a base address of the one accepted form, "http://127.0.0.1:"
// followed by a port from 1 to 65535 (a "/" after it is allowed).
std::optional<std::uint16_t> loopback_port(std::string_view base);

// What a program at `executable` uses when the variable holds `base` (null
// when it is not set): the stand-in only for a development build and a base
// of the accepted form, Google otherwise.
GoogleEndpoints endpoints_for(const std::filesystem::path& executable, const char* base);

// The application's value, taken from the environment on first use.
GoogleEndpoints google_endpoints(App& app);
// Replaces the application's value (tests point it at their fake).
void set_google_endpoints(App& app, GoogleEndpoints endpoints);

}  // namespace velmor::drive
