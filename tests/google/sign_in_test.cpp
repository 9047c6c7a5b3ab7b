// The desktop sign-in against the fake Google server, with a browser that
// does what a test makes it do: the listener's answers to every kind of
// connection, what the browser is shown, and what is kept.
#include <gtest/gtest.h>

#include <functional>

#include "base/error.hpp"
#include "google/client.hpp"
#include "google/desktop.hpp"
#include "google/pkce.hpp"
#include "google/tokens.hpp"
#include "support/google_rig.hpp"

using namespace velmor;
using namespace velmor::testing;
using fake::Step;

namespace {

// Both helpers build the complete reply, head and body, because request() hands back what came
// over the socket without taking it apart.
std::string success() { return google::page_reply(google::success_page()); }
std::string failure_page(const std::string& text) { return google::page_reply(google::error_page(text)); }

TEST(SignInPages, TheirBytes) {
  // The size pins the success page: an edit that changes its length fails here and has to be made
  // on purpose.
  EXPECT_EQ(google::success_page().size(), 211u);
  EXPECT_EQ(google::error_page("a<b> & \"c\" 'd'"),
            "<!doctype html><meta charset=utf-8><body><p>a&lt;b&gt; &amp; &quot;c&quot; &#39;d&#39;</p>");
  // Content-Length counts the bytes of the body alone: "<p>x</p>" is 3 + 1 + 4 = 8.
  EXPECT_EQ(google::page_reply("<p>x</p>"),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 8\r\nConnection: "
            "close\r\n\r\n<p>x</p>");
}

// One row: what the browser does once the consent page has sent it back,
// and how the attempt ends.
struct Case {
  const char* name;
  // Runs before the attempt starts, so that scripted replies are in place when the exchange asks
  // for them.
  std::function<void(GoogleRig&)> setup;
  // The browser's doing; answers the reply to its last request.
  std::function<std::string(GoogleRig&, const Landing&)> act;
  std::optional<std::string> error;  // the attempt's failure; none: connected
  // An empty string stands for a connection that was closed without a reply.
  std::function<std::string(const Landing&)> page;  // what the last request got back
};

const auto nothing = [](GoogleRig&) {};
// The plain good course: one request for exactly the address the consent page redirected to.
const auto follow = [](GoogleRig&, const Landing& l) { return request(l.port, {get_line(l.target)}); };
const auto no_page = [](const Landing&) { return std::string(); };
const auto success_page = [](const Landing&) { return success(); };

TEST(SignIn, TheListenerAnswersEachConnectionAsItDeserves) {
  const std::string csrf(google::kStateMismatch);
  // The angle brackets are there to tell the two outputs apart. The attempt reports the text as it
  // is, while the page must show it escaped, as failure_page does.
  const std::string denied = google::login_failed("access_denied<b>");
  const Case cases[] = {
      {"the browser comes back with the code", nothing, follow, std::nullopt, success_page},
      {"a favicon request first", nothing,
       [](GoogleRig&, const Landing& l) {
         // A request that is no answer from the consent page gets its connection closed without a
         // byte, and the listener goes on waiting.
         EXPECT_EQ(request(l.port, {get_line("/favicon.ico")}), "");
         return request(l.port, {get_line(l.target)});
       },
       std::nullopt, success_page},
      {"an idle preconnect, then the redirect", nothing,
       [](GoogleRig&, const Landing& l) {
         // The idle connection lives until the lambda returns, so it is still open while the
         // redirect is answered. A listener that read one connection to its end before taking the
         // next would hang here.
         RawConnection idle(l.port);
         EXPECT_TRUE(idle.connected());
         return request(l.port, {get_line(l.target)});
       },
       std::nullopt, success_page},
      {"a request line in two writes", nothing,
       [](GoogleRig&, const Landing& l) {
         const std::string line = get_line(l.target);
         // The cut falls inside the request line, so the listener has to collect bytes until the
         // line is complete and not judge the first read.
         return request(l.port, {line.substr(0, 12), line.substr(12)});
       },
       std::nullopt, success_page},
      {"a code without a state, then the redirect", nothing,
       [](GoogleRig&, const Landing& l) {
         // Without a state the request cannot be tied to this attempt, so even the genuine code is
         // passed over. The full redirect then still succeeds, so the code was not spent.
         EXPECT_EQ(request(l.port, {get_line("/?code=" + l.code)}), "");
         return request(l.port, {get_line(l.target)});
       },
       std::nullopt, success_page},
      {"an error without a state, then the redirect", nothing,
       [](GoogleRig&, const Landing& l) {
         EXPECT_EQ(request(l.port, {get_line("/?error=access_denied")}), "");
         return request(l.port, {get_line(l.target)});
       },
       std::nullopt, success_page},
      {"another state without a code or an error, then the redirect", nothing,
       [](GoogleRig&, const Landing& l) {
         // A foreign state alone is ignored. Only together with a code or an error does it end the
         // attempt, as two rows further down show.
         EXPECT_EQ(request(l.port, {get_line("/?state=x" + l.state)}), "");
         return request(l.port, {get_line(l.target)});
       },
       std::nullopt, success_page},
      {"an error with this attempt's state", nothing,
       [](GoogleRig&, const Landing& l) {
         // The escapes decode to the brackets in denied. With the right state the refusal counts
         // as the real answer, so the browser is shown why the sign-in ended.
         return request(l.port, {get_line("/?error=access_denied%3Cb%3E&state=" + l.state)});
       },
       denied, [&](const Landing&) { return failure_page(denied); }},
      {"an error with another state", nothing,
       [](GoogleRig&, const Landing& l) { return request(l.port, {get_line("/?error=access_denied&state=x" + l.state)}); },
       csrf, no_page},
      {"a code with another state", nothing,
       [](GoogleRig&, const Landing& l) {
         return request(l.port, {get_line("/?code=" + l.code + "&state=x" + l.state)});
       },
       csrf, no_page},
      {"cancel while an idle connection is open", nothing,
       [](GoogleRig& rig, const Landing& l) {
         RawConnection idle(l.port);
         EXPECT_TRUE(idle.connected());
         // The reply is read after the cancel. It comes back empty because ending the attempt also
         // closes connections that never sent anything.
         google::cancel_connect(rig.app);
         return idle.reply();
       },
       std::string(google::kCancelled), no_page},
      {"the deadline passes", nothing,
       [](GoogleRig& rig, const Landing& l) {
         RawConnection idle(l.port);
         // The rig's monotonic clock is moved one millisecond past the limit, so the test does not
         // sit out the real deadline.
         rig.advance_monotonic(google::kSignInDeadline + std::chrono::milliseconds(1));
         return idle.reply();
       },
       std::string(google::kTimedOut), no_page},
      {"no refresh token in the reply",
       [](GoogleRig& rig) {
         // The reply is valid and has a lifetime; only the refresh token is missing. An access
         // token alone must not count as a connection.
         rig.google.script(fake::route::kTokenEndpoint, {Step::reply(200, R"({"access_token":"a1","expires_in":3600})")});
       },
       follow, std::string(google::kNoRefreshToken),
       [](const Landing&) { return failure_page(std::string(google::kNoRefreshToken)); }},
      {"the exchange fails",
       [](GoogleRig& rig) { rig.google.script(fake::route::kTokenEndpoint, {Step::reply(500, "backend down")}); },
       follow, "Google token endpoint returned 500 Internal Server Error: backend down",
       [](const Landing&) {
         return failure_page("Google token endpoint returned 500 Internal Server Error: backend down");
       }},
  };
  // Each row gets its own rig. The order matters: the consent page can be answered only once the
  // attempt has opened its address, and the attempt ends only after act has played the browser.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GoogleRig rig;
    c.setup(rig);
    auto attempt = rig.start_connect();
    const Landing landing = rig.consent();
    const std::string got = c.act(rig, landing);
    EXPECT_EQ(attempt.get(), c.error);
    EXPECT_EQ(got, c.page(landing));
    // One use: whatever the outcome, nothing listens any more.
    EXPECT_FALSE(listening(landing.port));
    const auto stored = rig.stored();
    // Tokens are stored exactly when the attempt reports no error; a failed row must leave the
    // keyring empty.
    EXPECT_EQ(stored.has_value(), !c.error.has_value());
    if (stored) {
      const auto tokens = google::decode_tokens(*stored);
      ASSERT_TRUE(tokens);
      EXPECT_TRUE(tokens->refresh_token.starts_with("fake-refresh-"));
      EXPECT_TRUE(tokens->access_token.starts_with("fake-access-"));
      // The expiry is kept as an absolute time in milliseconds: the rig's clock plus 3,599
      // seconds.
      EXPECT_EQ(tokens->expires_at_ms, rig.now_ms.load() + 3'599'000);
    }
  }
}

TEST(SignIn, TheExchangeCarriesWhatTheConsentPageWasGiven) {
  GoogleRig rig;
  auto attempt = rig.start_connect();
  const Landing landing = rig.consent();
  ASSERT_EQ(request(landing.port, {get_line(landing.target)}), success());
  ASSERT_EQ(attempt.get(), std::nullopt);

  // The reader looks only at what follows the question mark, so it takes a whole address as well
  // as a bare target.
  const auto consent = google::parse_redirect_query(rig.browser.nth(1));
  const std::string redirect = "http://127.0.0.1:" + std::to_string(landing.port);
  EXPECT_EQ(consent.at("redirect_uri"), redirect);
  // The fields of every token request are gathered in one list, so a second exchange would raise
  // the count to 12 and fail the check for six.
  std::vector<std::pair<std::string, std::string>> sent;
  for (const auto& r : rig.google.requests()) {
    if (r.target != "/token") continue;
    // A form body has the shape of a query without its question mark. Putting one in front lets
    // the same reader split and decode it.
    for (const auto& [k, v] : google::parse_redirect_query("?" + r.body)) sent.emplace_back(k, v);
  }
  const auto client = google::loopback_client_values();
  ASSERT_EQ(sent.size(), 6u);
  std::map<std::string, std::string> fields(sent.begin(), sent.end());
  EXPECT_EQ(fields["grant_type"], "authorization_code");
  EXPECT_EQ(fields["code"], landing.code);
  EXPECT_EQ(fields["redirect_uri"], redirect);
  EXPECT_EQ(fields["client_id"], client.desktop_client_id);
  EXPECT_EQ(fields["client_secret"], client.client_secret);
  // The consent page only ever saw the challenge. Hashing the verifier sent later must give that
  // same value, or Google would refuse the exchange.
  EXPECT_EQ(google::code_challenge(fields["code_verifier"]), consent.at("code_challenge"));
}

TEST(SignIn, ANewAttemptEndsTheOneWaiting) {
  GoogleRig rig;
  auto first = rig.start_connect();
  const Landing old = rig.consent(1);
  auto second = rig.start_connect();
  // Waiting for the first result makes sure that the old attempt has fully ended before its port
  // is probed.
  EXPECT_EQ(first.get(), std::string(google::kCancelled));
  EXPECT_FALSE(listening(old.port));

  const Landing fresh = rig.consent(2);
  // A port and a state of its own keep a late answer to the old attempt from being taken for the
  // new one's.
  EXPECT_NE(fresh.port, old.port);
  EXPECT_NE(fresh.state, old.state);
  EXPECT_EQ(request(fresh.port, {get_line(fresh.target)}), success());
  EXPECT_EQ(second.get(), std::nullopt);
}

TEST(SignIn, CancelAfterTheAnswerDoesNotStopTheExchange) {
  GoogleRig rig;
  // The delay holds the exchange open long enough for the cancel to arrive in the middle of it.
  rig.google.set_latency(std::chrono::milliseconds(300));
  auto attempt = rig.start_connect();
  const Landing landing = rig.consent();
  RawConnection browser(landing.port);
  browser.send(get_line(landing.target));
  // The answer is in; the exchange waits on the fake's latency.
  ASSERT_TRUE(eventually([&] { return rig.google.request_count() >= 2; }));
  google::cancel_connect(rig.app);
  // Once the code is accepted the attempt is past cancelling: the browser gets the success page
  // and the tokens are stored.
  EXPECT_EQ(browser.reply(), success());
  EXPECT_EQ(attempt.get(), std::nullopt);
  EXPECT_TRUE(rig.stored());
}

TEST(SignIn, ABuildWithoutAClientOffersNone) {
  GoogleRig rig;
  // Google's own endpoints: the build's values, which this build leaves empty.
  drive::set_google_endpoints(rig.app, drive::GoogleEndpoints::google());
  // A build that does carry a client would not give the expected failure, so this precondition is
  // asserted first.
  ASSERT_TRUE(google::built_client_values().desktop_client_id.empty());
  // The result is awaited without playing the browser, so the failure has to come before any
  // answer is needed.
  EXPECT_EQ(rig.start_connect().get(), std::string(google::kNotConfigured));
}

TEST(SignIn, WithoutAKeyringTheBrowserIsToldSo) {
  GoogleRig rig;
  // The keyring is missing from the start, yet the attempt runs through consent. The failure shows
  // up when the tokens are to be stored, in time for the waiting browser to get the sentence.
  rig.keyring->set_missing("The name org.freedesktop.secrets was not provided by any .service files");
  auto attempt = rig.start_connect();
  const Landing landing = rig.consent();
  const std::string sentence(google::kNoKeyring);
  EXPECT_EQ(request(landing.port, {get_line(landing.target)}), failure_page(sentence));
  EXPECT_EQ(attempt.get(), sentence);
}

}  // namespace
