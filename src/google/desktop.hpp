#pragma once
// The sign-in on the desktop (OAuth 2.0 with PKCE and a loopback redirect):
// the browser opens Google's consent page, Google sends it back to a
// one-off listener on 127.0.0.1 with a code, and the code is exchanged for
// the tokens the token store keeps.
//
// The listener's side is built for a browser that is not always polite:
// - every open connection is waited on at once with poll, so a preconnect
//   that sends nothing, or a request line in several pieces, holds nothing
//   up; a connection is read up to its line feed, 8 KiB, or 2 s of silence;
// - cancel and the deadline are looked at at least every 150 ms throughout;
// - every answer's state is checked, an error's included: an answer naming
//   another attempt ends this one without a page, one naming none is closed
//   and the wait goes on, so no other local page or process can finish or
//   end a sign-in with a made-up answer;
// - the matching answer closes the listener, and its connection stays open
//   through the exchange and the save, so the browser shows how it really
//   ended.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "shell/app.hpp"

namespace velmor::google {

inline constexpr std::chrono::seconds kSignInDeadline{180};
inline constexpr std::chrono::seconds kSilence{2};
inline constexpr std::size_t kLineLimit = 8192;
inline constexpr std::chrono::milliseconds kTick{150};

inline constexpr std::string_view kTimedOut = "Timed out waiting for Google sign-in.";
inline constexpr std::string_view kCancelled = "Sign-in cancelled.";

// The page the browser shows after a sign-in that worked (211 bytes).
std::string_view success_page();
// The page that names why it did not, HTML-escaped.
std::string error_page(std::string_view message);
// The whole HTTP reply that carries a page.
std::string page_reply(std::string_view page);

// One desktop attempt, to its end: returns once the tokens are stored, or
// throws CommandError with why not. Opens the browser through the
// application's desktop seam; waits on the application's clock.
void connect_blocking(App& app);

// Ends the attempt that is waiting, if any (a newer attempt does the same).
// An attempt past its wait, exchanging the code, runs to its end.
void cancel_connect(App& app);

}  // namespace velmor::google
