/*
 * Decides which Google addresses the program uses and keeps the choice with the application.
 * endpoints_for picks them from the executable and a base address; google_endpoints does this when
 * nothing is stored yet and otherwise returns the stored value, which set_google_endpoints
 * replaces. The slot's lock guards both.
 */
#include "drive/endpoints.hpp"

#include <cstdlib>
#include <mutex>

#include "shell/app_dirs.hpp"

namespace velmor::drive {

namespace {

struct EndpointsSlot {
  std::mutex mu;
  std::optional<GoogleEndpoints> value;
};

}  // namespace

GoogleEndpoints GoogleEndpoints::on_loopback(std::uint16_t port) {
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  GoogleEndpoints e;
  e.authorization = base + "/o/oauth2/v2/auth";
  e.token = base + "/token";
  e.api_base = base + "/drive/v3";
  e.upload_base = base + "/upload/drive/v3";
  e.loopback = true;
  return e;
}

std::optional<std::uint16_t> loopback_port(std::string_view base) {
  constexpr std::string_view kPrefix = "http://127.0.0.1:";
  if (!base.starts_with(kPrefix)) return std::nullopt;
  std::string_view digits = base.substr(kPrefix.size());
  if (digits.ends_with('/')) digits.remove_suffix(1);
  // At most five digits keep port at 99999 or less, so the sum cannot overflow before the range
  // check; refusing a leading zero rules out port 0 and spellings such as "080".
  if (digits.empty() || digits.size() > 5 || digits.front() == '0') return std::nullopt;
  unsigned port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

GoogleEndpoints endpoints_for(const std::filesystem::path& executable, const char* base) {
  // The null test has to precede loopback_port, whose string_view must not be built from null.
  if (base == nullptr || !is_development_build(executable)) return GoogleEndpoints::google();
  if (auto port = loopback_port(base)) return GoogleEndpoints::on_loopback(*port);
  return GoogleEndpoints::google();
}

GoogleEndpoints google_endpoints(App& app) {
  auto& slot = app.state<EndpointsSlot>();
  std::lock_guard lock(slot.mu);
  if (!slot.value) {
    slot.value = endpoints_for(app.paths().executable, std::getenv(std::string(kGoogleBaseVariable).c_str()));
  }
  return *slot.value;
}

void set_google_endpoints(App& app, GoogleEndpoints endpoints) {
  auto& slot = app.state<EndpointsSlot>();
  std::lock_guard lock(slot.mu);
  slot.value = std::move(endpoints);
}

}  // namespace velmor::drive
