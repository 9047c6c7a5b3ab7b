#include "google/client.hpp"

#include "drive/endpoints.hpp"

// The build passes these as CMake cache values (empty by default).
#ifndef VELMOR_GOOGLE_DESKTOP_CLIENT_ID
#define VELMOR_GOOGLE_DESKTOP_CLIENT_ID ""
#endif
#ifndef VELMOR_GOOGLE_CLIENT_SECRET
#define VELMOR_GOOGLE_CLIENT_SECRET ""
#endif
#ifndef VELMOR_GOOGLE_IOS_CLIENT_ID
#define VELMOR_GOOGLE_IOS_CLIENT_ID ""
#endif

namespace velmor::google {

namespace {

// Twelve digits, "-", 32 lower-case letters and digits, then Google's domain
// suffix: the form the phone redirect is cut from.
constexpr std::string_view kLoopbackDesktop = "123456789012-fakedesktopclientforvelmortests0.apps.googleusercontent.com";
constexpr std::string_view kLoopbackPhone = "123456789012-fakephoneclientforvelmortests000.apps.googleusercontent.com";
constexpr std::string_view kLoopbackSecret = "GOCSPX-fake-client-secret-for-tests";
static_assert(kLoopbackDesktop.size() == 72 && kLoopbackPhone.size() == 72 && kLoopbackSecret.size() == 35);

}  // namespace

ClientValues built_client_values() {
  return {VELMOR_GOOGLE_DESKTOP_CLIENT_ID, VELMOR_GOOGLE_CLIENT_SECRET, VELMOR_GOOGLE_IOS_CLIENT_ID};
}

ClientValues loopback_client_values() {
  return {std::string(kLoopbackDesktop), std::string(kLoopbackSecret), std::string(kLoopbackPhone)};
}

ClientValues client_values(App& app) {
  return drive::google_endpoints(app).loopback ? loopback_client_values() : built_client_values();
}

}  // namespace velmor::google
