// The kept connection and the access token every Drive request gets: the
// record's strict reading, when a token is refreshed, what each answer of the
// token endpoint does to the connection, and that no secret reaches a message.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <fstream>
#include <future>
#include <latch>
#include <set>

#include "drive/request.hpp"
#include "google/client.hpp"
#include "google/tokens.hpp"
#include "support/google_rig.hpp"

using namespace velmor;
using namespace velmor::testing;
using fake::Step;

namespace {

const std::string kExpired(drive::kExpiredConnection);

// A free port whose number holds "401", kept bound without listening, so a
// connection to it is refused.
class RefusingPort {
 public:
  // Tries ten ports from each base, such as 14010 to 14019, which all contain the digits 401. The
  // highest, 54019, still fits in 16 bits.
  RefusingPort() {
    for (int base : {4010, 14010, 24010, 34010, 44010, 54010}) {
      for (int port = base; port < base + 10; ++port) {
        // Every try takes a new socket, and one that could not be bound is closed before the next.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        // A socket that is bound but never listens makes the system refuse connections, while the
        // binding keeps other programs from listening there during the test.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
          port_ = static_cast<std::uint16_t>(port);
          return;
        }
        ::close(fd_);
      }
    }
    // Every socket tried has been closed by now, which matters because a constructor that throws
    // gets no destructor call.
    throw std::runtime_error("no free port holding 401");
  }
  ~RefusingPort() { ::close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(TokenRecord, WrittenCompactInItsOrder) {
  // The expiry is a plain number of milliseconds, here too large for 32 bits. The text is compared
  // byte for byte, so spaces or another order of keys would fail.
  EXPECT_EQ(google::encode_tokens({"r-1", "a-1", 1714000000000}),
            R"({"refreshToken":"r-1","accessToken":"a-1","expiresAtMs":1714000000000})");
}

TEST(TokenRecord, ReadStrictly) {
  const google::TokenSet full{"r", "a", 5};
  // Unknown fields, any order and trailing white space are accepted. A missing, repeated or
  // wrongly typed field, or text after the object, makes the whole record unreadable. The expiry
  // spans all of 64 unsigned bits: 18446744073709551615 reads, one more does not.
  const struct {
    const char* text;
    std::optional<google::TokenSet> want;
  } cases[] = {
      {R"({"refreshToken":"r","accessToken":"a","expiresAtMs":5})", full},
      {R"({"extra":[1],"expiresAtMs":5,"accessToken":"a","refreshToken":"r"})", full},
      {"{\"refreshToken\":\"r\",\"accessToken\":\"a\",\"expiresAtMs\":5}\n \t", full},
      {R"({"refreshToken":"r","accessToken":"a","expiresAtMs":18446744073709551615})",
       google::TokenSet{"r", "a", 18446744073709551615ull}},
      {R"({"refreshToken":"r","accessToken":"a"})", std::nullopt},
      {R"({"refreshToken":"r","accessToken":"a","expiresAtMs":-1})", std::nullopt},
      {R"({"refreshToken":"r","accessToken":"a","expiresAtMs":5.5})", std::nullopt},
      {R"({"refreshToken":"r","accessToken":"a","expiresAtMs":18446744073709551616})", std::nullopt},
      {R"({"refreshToken":"r","accessToken":"a","expiresAtMs":"5"})", std::nullopt},
      {R"({"refreshToken":null,"accessToken":"a","expiresAtMs":5})", std::nullopt},
      {R"({"refreshToken":"r","refreshToken":"q","accessToken":"a","expiresAtMs":5})", std::nullopt},
      {R"({"refreshToken":"r","accessToken":"a","expiresAtMs":5} x)", std::nullopt},
      {R"({"refreshToken":"r","accessToken":"a","expiresAtMs":5)", std::nullopt},
      {R"(["r","a",5])", std::nullopt},
      {"", std::nullopt},
  };
  // Failure is an empty optional and not an exception, so a damaged record can be treated like a
  // missing one.
  for (const auto& c : cases) EXPECT_EQ(google::decode_tokens(c.text), c.want) << c.text;
}

TEST(TokenStore, KeptInTheKeyringOnly) {
  GoogleRig rig;
  EXPECT_FALSE(google::connected(rig.app));
  google::save_tokens(rig.app, {"r-1", "a-1", 7});
  EXPECT_TRUE(google::connected(rig.app));
  EXPECT_EQ(google::load_tokens(rig.app), (google::TokenSet{"r-1", "a-1", 7}));
  const auto items = rig.keyring->items();
  // A single item holds all three values, so they are replaced together.
  ASSERT_EQ(items.size(), 1u);
  // The attributes are what the item is found by, so a changed one would leave an existing
  // connection undiscovered.
  EXPECT_EQ(items.begin()->first, (platform::CredentialAttributes{{"kind", "google-tokens"}}));
  // Checks that no token file appears in the config folder beside the keyring item.
  EXPECT_FALSE(std::filesystem::exists(rig.home / "config" / "google-token.json"));

  // A record with an empty refresh token is no connection.
  google::save_tokens(rig.app, {"", "a-1", 7});
  EXPECT_FALSE(google::connected(rig.app));
  // Nor is one that does not read.
  rig.keyring->store(google::token_item(), "x", "{\"refreshToken\":\"r\"}");
  EXPECT_FALSE(google::connected(rig.app));
}

TEST(TokenStore, WithoutAKeyringNothingIsKept) {
  GoogleRig rig;
  // Stored while the keyring still works, so the failures below come from the keyring and not from
  // a missing record.
  google::save_tokens(rig.app, {"r-1", "a-1", 7});
  rig.keyring->set_missing("The name org.freedesktop.secrets was not provided by any .service files");
  EXPECT_FALSE(google::connected(rig.app));
  // The same missing keyring gives each caller its own message: saving and disconnecting name the
  // keyring, while asking for a token reports an expired connection.
  EXPECT_EQ(failure_of([&] { google::save_tokens(rig.app, {"r-2", "a-2", 8}); }), std::string(google::kNoKeyring));
  EXPECT_EQ(failure_of([&] { google::valid_access_token(rig.app); }), kExpired);
  EXPECT_EQ(failure_of([&] { google::disconnect(rig.app); }), std::string(google::kNoKeyringToRemove));
  // A keyring that answers but refuses (a dismissed unlock) says so itself.
  rig.keyring->set_missing(std::nullopt);
  rig.keyring->set_failing("Cannot unlock the keyring");
  EXPECT_EQ(failure_of([&] { google::save_tokens(rig.app, {"r-2", "a-2", 8}); }), "Cannot unlock the keyring");
  // The record saved at the start is still not reachable, and the status answers false instead of
  // passing the keyring's error on.
  EXPECT_FALSE(google::connected(rig.app));
}

TEST(AccessToken, RefreshedOnceLessThanAMinuteIsLeft) {
  const struct {
    const char* name;
    // Signed, because one row lies in the past.
    std::int64_t ahead_ms;
    const char* access;
    bool refreshed;
  } cases[] = {
      {"60,001 ms left", 60'001, "a-old", false},
      {"exactly 60,000 ms left", 60'000, "a-old", true},
      {"long past", -5'000'000, "a-old", true},
      {"far ahead but no access token", 86'400'000, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GoogleRig rig;
    const std::string refresh = rig.google.issue_refresh_token();
    // For the negative row the sum lands 5,000 seconds before the rig's present time.
    const std::uint64_t expires = rig.now_ms.load() + c.ahead_ms;
    rig.store({refresh, c.access, expires});
    const std::string token = google::valid_access_token(rig.app);
    const auto stored = google::load_tokens(rig.app);
    ASSERT_TRUE(stored);
    // The limit itself counts as too late: with 60,000 ms left the token is refreshed, with 60,001
    // ms it is used as it is.
    if (c.refreshed) {
      EXPECT_TRUE(token.starts_with("fake-access-"));
      // The refresh replaces the access token and the expiry, keeps the refresh token, and returns
      // the very token it stored.
      EXPECT_EQ(*stored, (google::TokenSet{refresh, token, rig.now_ms.load() + 3'599'000}));
    } else {
      EXPECT_EQ(token, c.access);
      // A token that still has time left must be served from the store without any request.
      EXPECT_EQ(rig.google.request_count(), 0u);
    }
  }
}

TEST(AccessToken, WhatARefreshReplyLeavesStored) {
  GoogleRig rig;
  // An empty access token forces the refresh whatever the expiry says.
  rig.store({"r-kept", "", 0});
  // Google sends no new refresh token; one sent anyway is not taken. Without
  // a lifetime the token lives an hour.
  rig.google.script(fake::route::kTokenEndpoint,
                    {Step::reply(200, R"({"access_token":"a-new","refresh_token":"r-other"})")});
  EXPECT_EQ(google::valid_access_token(rig.app), "a-new");
  // The rig's clock plus 3,600 seconds is the assumed lifetime, and the refresh token from before
  // is still in place.
  EXPECT_EQ(google::load_tokens(rig.app), (google::TokenSet{"r-kept", "a-new", rig.now_ms.load() + 3'600'000}));
  // The refresh sends exactly these fields.
  const auto sent = rig.google.requests().back();
  const auto client = google::loopback_client_values();
  // Comparing the whole body pins the order and rules out extra fields. Unlike the phone's
  // exchange, this one carries the client secret.
  EXPECT_EQ(sent.body, "grant_type=refresh_token&refresh_token=r-kept&client_id=" + client.desktop_client_id +
                           "&client_secret=" + client.client_secret);
  EXPECT_EQ(sent.header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST(AccessToken, NoConnectionIsExpired) {
  GoogleRig rig;
  EXPECT_EQ(failure_of([&] { google::valid_access_token(rig.app); }), kExpired);
  // An access token without a refresh token is no connection either. Nothing could be sent to
  // renew it, so both cases fail before any request.
  rig.store({"", "a", 0});
  EXPECT_EQ(failure_of([&] { google::valid_access_token(rig.app); }), kExpired);
  EXPECT_EQ(rig.google.request_count(), 0u);
}

TEST(AccessToken, ARefusalIsDecidedByTheStatusNotByWordsInTheText) {
  // Declared outside the loop so that its port stays bound for all the rows and the message check
  // can name it.
  RefusingPort refusing;
  // A 401 always reads as an expired connection, a 400 only when its error is invalid_grant. The
  // stored record is dropped for invalid_grant under either status, but kept for any other 401.
  // The same words inside a 500 change nothing.
  const struct {
    const char* name;
    std::vector<Step> replies;  // none: the fake's own answer
    bool refused_port;
    std::optional<std::string> error;  // none: the test's own check below
    bool kept;
  } cases[] = {
      {"400 invalid_grant (a revoked token)", {}, false, kExpired, false},
      {"401 invalid_grant", {Step::reply(401, R"({"error":"invalid_grant"})")}, false, kExpired, false},
      {"401 for anything else", {Step::reply(401, R"({"error":"invalid_client"})")}, false, kExpired, true},
      {"500 whose body says 401 invalid_grant", {Step::reply(500, "401 invalid_grant")}, false,
       "Google token endpoint returned 500 Internal Server Error: 401 invalid_grant", true},
      {"400 for anything else", {Step::reply(400, R"({"error":"invalid_request"})")}, false,
       R"(Google token endpoint returned 400 Bad Request: {"error":"invalid_request"})", true},
      {"a refused connection to a port holding 401", {}, true, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GoogleRig rig;
    // A refresh token the fake never issued is refused as revoked.
    const std::string refresh = c.replies.empty() && !c.refused_port ? "r-revoked" : rig.google.issue_refresh_token();
    // Expiry 0 makes each row go through a refresh, although an access token is stored.
    rig.store({refresh, "a-old", 0});
    if (!c.replies.empty()) rig.google.script(fake::route::kTokenEndpoint, c.replies);
    // Swapped in after the rig is set up, so the refresh meets the closed port and not the fake.
    if (c.refused_port) drive::set_google_endpoints(rig.app, drive::GoogleEndpoints::on_loopback(refusing.port()));

    const auto error = failure_of([&] { google::valid_access_token(rig.app); });
    ASSERT_TRUE(error);
    if (c.error) {
      EXPECT_EQ(*error, *c.error);
    } else {
      // The transport's own words, which name the port: not a refusal.
      EXPECT_NE(*error, kExpired);
      // The port is part of the message, so the text does contain 401. Code that searched the text
      // for the status would take this failure for a refusal and drop a good connection.
      EXPECT_NE(error->find(std::to_string(refusing.port())), std::string::npos) << *error;
    }
    // The raw item and the status are checked separately: a kept record must also still count as a
    // connection.
    EXPECT_EQ(rig.stored().has_value(), c.kept);
    EXPECT_EQ(google::connected(rig.app), c.kept);
  }
}

TEST(AccessToken, ARedirectIsNotFollowed) {
  GoogleRig rig;
  // A second server whose only task is to count requests; one that arrived would show that the
  // redirect had been followed.
  fake::FakeGoogle elsewhere;
  rig.store({rig.google.issue_refresh_token(), "", 0});
  // A 307 asks for the same method and body again, so following it would send the refresh token
  // and the client secret to another address.
  rig.google.script(fake::route::kTokenEndpoint, {Step::reply(307, "", {{"Location", elsewhere.base() + "/token"}})});
  // The scripted body is empty, so the message ends right after the colon and the space.
  EXPECT_EQ(failure_of([&] { google::valid_access_token(rig.app); }),
            "Google token endpoint returned 307 Temporary Redirect: ");
  EXPECT_EQ(elsewhere.request_count(), 0u);
  EXPECT_TRUE(rig.stored());
}

TEST(AccessToken, NoSecretReachesAMessage) {
  const std::string secret = google::loopback_client_values().client_secret;
  const struct {
    // The cut-off body is 30 characters long, so the parser stops at column 31. Its usual message
    // goes on to quote the last text it read, which here would be the token, so the wanted text
    // ends before that. The wrong type is reported by field name and kind, without the value.
    const char* name;
    int status;
    std::string body;
    std::string want;
  } cases[] = {
      {"a reply the reader stops in", 200, R"({"access_token":"SECRET-ACCESS)",
       "bad token response: [json.exception.parse_error.101] parse error at line 1, column 31: syntax error while "
       "parsing value - invalid string: missing closing quote"},
      {"a field of the wrong type", 200, R"({"access_token":"SECRET-ACCESS","expires_in":"soon"})",
       "bad token response: invalid type string for \"expires_in\", expected a non-negative integer in a token reply"},
      {"an error that echoes the request", 400, "refused r-echoed with " + secret + " for client",
       "Google token endpoint returned 400 Bad Request: refused [hidden] with [hidden] for client"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GoogleRig rig;
    // This is the token the last row's body echoes; it and the client secret must both come out as
    // [hidden].
    rig.store({"r-echoed", "", 0});
    rig.google.script(fake::route::kTokenEndpoint, {Step::reply(c.status, c.body)});
    const auto error = failure_of([&] { google::valid_access_token(rig.app); });
    EXPECT_EQ(error, c.want);
    // None of these replies is a refusal of the connection, so the record survives them all.
    EXPECT_TRUE(rig.stored());
  }
}

TEST(AccessToken, OverlappingCallersRefreshOnce) {
  GoogleRig rig;
  rig.store({rig.google.issue_refresh_token(), "a-old", 0});
  // Slow enough that every caller arrives while the first refresh is out.
  rig.google.set_latency(std::chrono::milliseconds(200));
  // The latch opens once all eight threads have reached it, so that their calls overlap.
  std::latch start(8);
  std::vector<std::future<std::string>> callers;
  for (int i = 0; i < 8; ++i) {
    // The launch policy is needed: a deferred task would run only inside get(), and the first one
    // would then wait at the latch for seven others that never start.
    callers.push_back(std::async(std::launch::async, [&] {
      start.arrive_and_wait();
      return google::valid_access_token(rig.app);
    }));
  }
  std::set<std::string> tokens;
  for (auto& c : callers) tokens.insert(c.get());
  // All callers get the token of the one refresh. Those who waited must read the store again and
  // not start a refresh of their own.
  EXPECT_EQ(tokens.size(), 1u);
  EXPECT_EQ(rig.google.request_count(), 1u);
}

TEST(Disconnect, ForgetsTheItemAndEveryDriveCursor) {
  GoogleRig rig;
  const auto sync = rig.home / "config" / "sync";
  std::filesystem::create_directories(sync);
  // Two names hold positions in Drive's change feed and two hold sync bases; only the first two
  // belong to the connection.
  for (const char* name : {"drive-changes-token", "drive-changes-0123456789abcdef", "base-0123456789abcdef.json",
                           "base-0123456789abcdef.journal"}) {
    std::ofstream(sync / name) << "x";
  }
  rig.store({"r", "a", 5});
  google::disconnect(rig.app);
  EXPECT_FALSE(rig.stored());
  std::set<std::string> left;
  // Collected into a set because a directory is listed in no particular order.
  for (const auto& e : std::filesystem::directory_iterator(sync)) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"base-0123456789abcdef.json", "base-0123456789abcdef.journal"}));
  // Again, and with nothing there at all: still no failure.
  google::disconnect(rig.app);
  GoogleRig empty;
  google::disconnect(empty.app);
  // Disconnecting must not create the sync folder just to look for files in it.
  EXPECT_FALSE(std::filesystem::exists(empty.home / "config" / "sync"));
}

}  // namespace
