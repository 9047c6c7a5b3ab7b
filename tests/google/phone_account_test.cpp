// The account look-up and the phone sign-in, against the fake, and the eight
// commands as the page reaches them.
#include <gtest/gtest.h>

#include "drive/account.hpp"
#include "google/client.hpp"
#include "google/commands.hpp"
#include "google/phone.hpp"
#include "google/pkce.hpp"
#include "google/tokens.hpp"
#include "support/google_rig.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

// What the fake's consent page sends the phone back with for the n-th
// opened address: the whole redirect address.
std::string phone_callback(GoogleRig& rig, std::size_t n) {
  // The callers pass 1 for the first address the rig's browser was given, so n counts openings
  // from one, not from zero.
  const std::string url = rig.browser.nth(n);
  httplib::Client client(rig.google.base());
  // The client is already bound to the fake's base, so only the path and query go into the
  // request. That works because each address opened here begins with that base. httplib does not
  // follow redirects by default, which is why the 302 and its Location can be read here.
  const auto res = client.Get(url.substr(rig.google.base().size()));
  // Throwing ends the test at the cause, before an empty address could reach ios_complete and fail
  // there with a misleading message.
  if (!res || res->status != 302) throw std::runtime_error("the consent page did not answer");
  return res->get_header_value("Location");
}

// Building the address also leaves a pending request in the app, which ios_complete later needs.
// Each further call replaces that request and adds one more address for phone_callback to pick by
// number.
void phone_connect(GoogleRig& rig) { rig.app.state<platform::Desktop>().open_uri(google::ios_auth_url(rig.app)); }

TEST(Account, NamesWhatDriveGives) {
  GoogleRig rig;
  const struct {
    std::optional<fake::User> user;
    drive::Account want;
  } cases[] = {
      {fake::User{fake::kUserEmail, fake::kUserName}, {fake::kUserEmail, fake::kUserName}},
      {fake::User{"only@example.com", std::nullopt}, {"only@example.com", ""}},
      {std::nullopt, {"", ""}},
  };
  // One rig serves all the rows, and set_user swaps the answer between look-ups. A missing name,
  // or no user at all, must come back as empty strings and not as a failure.
  for (const auto& c : cases) {
    rig.google.set_user(c.user);
    EXPECT_EQ(drive::account(rig.google.endpoints(), fake::kToken), c.want);
  }
  // The log's last entry belongs to the row without a user. The query is compared in its encoded
  // form: the parentheses travel as %28 and %29, the comma as %2C.
  const auto logged = rig.google.requests().back();
  EXPECT_EQ(logged.target, "/drive/v3/about?fields=user%28displayName%2CemailAddress%29");
  EXPECT_EQ(logged.header("Authorization"), std::string("Bearer ") + fake::kToken);
  EXPECT_EQ(drive::to_json(drive::Account{"e", "n"}).dump(), R"({"email":"e","name":"n"})");
}

// The look-up uses the token exactly as handed over. The single logged request shows that a 401
// leads to neither a retry nor a refresh at this level; refreshing is the command's work, tested
// next.
TEST(Account, ARefusedTokenIsNamedByItsStatus) {
  GoogleRig rig;
  EXPECT_EQ(failure_of([&] { drive::account(rig.google.endpoints(), "not-a-token"); }), "Drive about 401 Unauthorized");
  EXPECT_EQ(rig.google.request_count(), 1u);
}

TEST(Account, TheCommandRefreshesFirst) {
  GoogleRig rig;
  TestExecutor exec;
  CommandTable table;
  google::register_commands(table);
  // An empty access token with expiry 0 leaves the command nothing to send to Drive, so a
  // successful answer proves that it fetched a token first.
  rig.store({rig.google.issue_refresh_token(), "", 0});
  const Answer a = call(table, rig.app, exec, "google_account");
  EXPECT_EQ(a, Answer::success(Json::parse(R"({"email":"fake.user@example.com","name":"Fake User"})")));
  // Without a connection: the expired message, and nothing asked of Drive.
  google::clear_tokens(rig.app);
  // The first call has already logged its requests. Without this the count of zero below could not
  // be checked.
  rig.google.clear_requests();
  EXPECT_EQ(call(table, rig.app, exec, "google_account"), Answer::failure(std::string(drive::kExpiredConnection)));
  EXPECT_EQ(rig.google.request_count(), 0u);
}

TEST(PhoneSignIn, RedirectAddress) {
  // The address is a custom scheme made from the client id, followed by a single slash and no
  // host.
  EXPECT_EQ(google::ios_redirect_uri(google::loopback_client_values().ios_client_id),
            "com.googleusercontent.apps.123456789012-fakephoneclientforvelmortests000:/oauth2redirect");
}

TEST(PhoneSignIn, CompletesWithFiveFieldsAndNoSecret) {
  GoogleRig rig;
  phone_connect(rig);
  google::ios_complete(rig.app, phone_callback(rig, 1));
  ASSERT_TRUE(google::connected(rig.app));
  // The exchange has to be the last request sent. The target is asserted first so that the loop
  // below never takes another request's body apart.
  const auto sent = rig.google.requests().back();
  ASSERT_EQ(sent.target, "/token");
  std::vector<std::string> names;
  // The body is split by hand because a map would lose the order of the fields and any repeats.
  // For "a=1&b=2" the first piece is "a=1", which gives the name "a", and rest becomes "b=2". With
  // no ampersand left the piece is the whole remainder, and the emptied rest ends the loop.
  for (std::string_view rest = sent.body; !rest.empty();) {
    const auto amp = rest.find('&');
    const auto piece = rest.substr(0, amp);
    names.emplace_back(piece.substr(0, piece.find('=')));
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"grant_type", "code", "redirect_uri", "client_id", "code_verifier"}));
  // The names alone would not show a secret placed inside another field's value, so the whole body
  // is searched for it.
  EXPECT_EQ(sent.body.find(google::loopback_client_values().client_secret), std::string::npos);
}

TEST(PhoneSignIn, OnlyTheNewestRequestCompletes) {
  GoogleRig rig;
  phone_connect(rig);
  const std::string first = phone_callback(rig, 1);
  phone_connect(rig);
  // The second connect replaced the pending request, so the first answer carries a state that no
  // longer matches.
  EXPECT_EQ(failure_of([&] { google::ios_complete(rig.app, first); }), std::string(google::kStateMismatch));
  // That used the pending request up.
  const std::string second = phone_callback(rig, 2);
  // This answer has the right state, yet it comes too late: the mismatch before it consumed the
  // request.
  EXPECT_EQ(failure_of([&] { google::ios_complete(rig.app, second); }), std::string(google::kNothingPending));
  EXPECT_FALSE(google::connected(rig.app));
}

TEST(PhoneSignIn, EarlyFailuresKeepTheRequestForALaterAnswer) {
  GoogleRig rig;
  phone_connect(rig);
  const std::string good = phone_callback(rig, 1);
  const std::string redirect = google::ios_redirect_uri(google::loopback_client_values().ios_client_id);
  // The state comes from the genuine answer, so the refusal row below matches the pending request
  // and still must not use it up.
  const std::string state = google::parse_redirect_query(good).at("state");
  // The bare redirect lacks both code and state and is reported as lacking the code, so the code
  // is looked for first.
  const struct {
    std::string url;
    std::string error;
  } early[] = {
      {redirect + "?error=access_denied&state=" + state, google::login_failed("access_denied")},
      {redirect, std::string(google::kNoCode)},
      {redirect + "?state=" + state, std::string(google::kNoCode)},
      {redirect + "?code=c", std::string(google::kNoState)},
  };
  // The rows run in turn against the same pending request. Had one of them consumed it, the good
  // answer after the loop would fail.
  for (const auto& c : early) EXPECT_EQ(failure_of([&] { google::ios_complete(rig.app, c.url); }), c.error) << c.url;
  google::ios_complete(rig.app, good);
  EXPECT_TRUE(google::connected(rig.app));
}

TEST(PhoneSignIn, NothingPending) {
  GoogleRig rig;
  // Both code and state are present, so neither kNoCode nor kNoState can be the reason for the
  // failure.
  EXPECT_EQ(failure_of([&] { google::ios_complete(rig.app, "x:/oauth2redirect?code=c&state=s"); }),
            std::string(google::kNothingPending));
}

TEST(PhoneSignIn, NoRefreshTokenStoresNothing) {
  GoogleRig rig;
  // Only the token endpoint is scripted. The consent page keeps its own behaviour, so the failure
  // arises in the exchange.
  rig.google.script(fake::route::kTokenEndpoint, {fake::Step::reply(200, R"({"access_token":"a"})")});
  phone_connect(rig);
  EXPECT_EQ(failure_of([&] { google::ios_complete(rig.app, phone_callback(rig, 1)); }),
            std::string(google::kNoRefreshToken));
  EXPECT_FALSE(rig.stored());
}

TEST(GoogleCommands, AsThePageReachesThem) {
  GoogleRig rig;
  TestExecutor exec;
  CommandTable table;
  google::register_commands(table);
  auto answer = [&](std::string_view name, Json args = Json::object()) {
    return call(table, rig.app, exec, name, std::move(args));
  };
  // The stand-in's endpoints bring its client; Google's, this build's (none).
  EXPECT_EQ(answer("google_configured"), Answer::success(true));
  EXPECT_EQ(answer("google_status"), Answer::success(false));
  // Expiry 5 is long past, yet the status is true: being connected depends on the refresh token,
  // not on a fresh access token.
  rig.store({"r", "a", 5});
  EXPECT_EQ(answer("google_status"), Answer::success(true));
  EXPECT_EQ(answer("google_disconnect"), Answer::success(nullptr));
  // The second call finds nothing to remove and must still succeed.
  EXPECT_EQ(answer("google_disconnect"), Answer::success(nullptr));
  EXPECT_EQ(answer("google_status"), Answer::success(false));

  EXPECT_EQ(answer("google_ios_connect"), Answer::success(nullptr));
  // The connect command opened the first address of this rig, hence number 1. The page passes the
  // whole redirect address under callbackUrl.
  EXPECT_EQ(answer("google_ios_complete", Json{{"callbackUrl", phone_callback(rig, 1)}}), Answer::success(nullptr));
  EXPECT_EQ(answer("google_status"), Answer::success(true));
  // The request is used up by now and no callbackUrl is passed, so only the failure is checked,
  // not its wording.
  EXPECT_FALSE(answer("google_ios_complete").ok);
  // No desktop attempt is waiting in this test; cancelling then is a success and not an error.
  EXPECT_EQ(answer("google_cancel_connect"), Answer::success(nullptr));

  // From here the rig's own server is out of play, so this has to come last. The connection stored
  // above does not make up for the missing client.
  drive::set_google_endpoints(rig.app, drive::GoogleEndpoints::google());
  EXPECT_EQ(answer("google_configured"), Answer::success(false));
  EXPECT_EQ(answer("google_ios_connect"), Answer::failure(std::string(google::kNotConfigured)));
}

}  // namespace
