// The request layer against the fake: the exact addresses, the retry
// policy with its waits, and what each failing reply turns into.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "drive/folders.hpp"
#include "drive/provider.hpp"
#include "drive/request.hpp"
#include "drive_rig.hpp"

using namespace velmor;
using namespace velmor::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using fake::Step;

namespace {

TEST(DriveRequest, EncodingAndEscaping) {
  EXPECT_EQ(drive::percent_encode("aZ09-._~ /+%é"), "aZ09-._~%20%2F%2B%25%C3%A9");
  EXPECT_EQ(drive::quote_drive_name("O'Brien"), "O\\'Brien");
  // A trailing backslash is doubled, so the closing quote still ends the literal.
  EXPECT_EQ(drive::quote_drive_name("a\\"), "a\\\\");
  EXPECT_EQ(drive::quote_drive_name("\\'"), "\\\\\\'");
}

TEST(DriveRequest, StatusTextFromOurOwnTable) {
  EXPECT_EQ(drive::status_text(404), "404 Not Found");
  EXPECT_EQ(drive::status_text(401), "401 Unauthorized");
  EXPECT_EQ(drive::status_text(503), "503 Service Unavailable");
  EXPECT_EQ(drive::status_text(299), "299 <unknown status code>");
}

TEST(DriveRequest, AddressesAreExactlyTheDocumentedOnes) {
  DriveRig rig;
  const std::string api = rig.google.base() + "/drive/v3";
  const std::string doc = rig.google.put(rig.kb, "a.md", "A");
  auto drive = rig.provider();
  const std::string prefix = "GET /drive/v3/files?spaces=drive";

  struct Case {
    const char* what;
    std::function<void()> call;
    std::string want;
  } cases[] = {
      {"listing of one folder", [&] { (void)drive->list_folder("1AbC"); },
       prefix + "&pageSize=1000&fields=nextPageToken%2Cfiles%28id%2Cname%2CmimeType%2Cmd5Checksum%2CmodifiedTime"
                "%2Csize%29&q=%271AbC%27%20in%20parents%20and%20trashed%3Dfalse"},
      {"child search", [&] { (void)drive::find_child(rig.session, "root", "O'Brien \xC3\xA9.md", false); },
       prefix + "&fields=files%28id%2CmimeType%29&q=name%3D%27O%5C%27Brien%20%C3%A9.md%27%20and%20%27root%27%20in"
                "%20parents%20and%20trashed%3Dfalse"},
      {"path look-up", [&] { (void)drive->node_for("b\\.md"); },
       prefix + "&fields=files%28id%2Cname%2CmimeType%29&q=name%3D%27b%5C%5C.md%27%20and%20%27" + rig.kb +
           "%27%20in%20parents%20and%20trashed%3Dfalse"},
      {"trash", [&] { drive->trash_by_id("x9"); }, "PATCH /drive/v3/files/x9"},
      // An id comes from a reply: it stays one path segment, whatever it holds.
      {"an odd id", [&] { drive->trash_by_id("../about?x"); }, "PATCH /drive/v3/files/..%2Fabout%3Fx"},
      {"download", [&] { (void)drive->read_opt("a.md"); }, "GET /drive/v3/files/" + doc + "?alt=media"},
      {"content upload", [&] { drive->upload_content(doc, as_span("B")); },
       "PATCH /upload/drive/v3/files/" + doc + "?uploadType=media"},
      {"start cursor", [&] { (void)drive::DriveProvider(rig.session, rig.kb, "/nonexistent/c", base::FileOps::real())
                                 .change_cursor_now(); },
       "GET /drive/v3/changes/startPageToken?fields=startPageToken"},
      {"lock query", [&] { (void)drive->lock_list(); },
       prefix + "&fields=files%28id%2CmodifiedTime%29&q=name%3D%27.velmor-sync.lock%27%20and%20%27" + rig.kb +
           "%27%20in%20parents%20and%20trashed%3Dfalse"},
      {"lock delete", [&] { drive->lock_remove("l7"); }, "DELETE /drive/v3/files/l7"},
      {"re-check", [&] { (void)drive->hash_now("a.md"); },
       "GET /drive/v3/files/" + doc + "?fields=md5Checksum%2Ctrashed"},
  };
  for (const auto& c : cases) {
    rig.google.clear_requests();
    c.call();
    const auto sent = rig.sent();
    ASSERT_FALSE(sent.empty()) << c.what;
    EXPECT_EQ(sent.back(), c.want) << c.what;
  }
  // Every request carries the bearer credential, and nothing else asks for it.
  for (const auto& r : rig.google.requests()) EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + fake::kToken);
}

TEST(DriveRequest, RetryPolicy) {
  const std::string kBody = R"({"error":{"code":0,"message":"from Google"}})";
  auto replies = [&](std::vector<int> statuses) {
    std::vector<Step> steps;
    for (int s : statuses) steps.push_back(s == 200 ? Step::pass() : Step::reply(s, kBody));
    return steps;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::optional<std::string> error;  // nullopt: the listing succeeds
    std::vector<int> waits;
    std::size_t requests;
  } cases[] = {
      {"503 three times, then 200", replies({503, 503, 503, 200}), std::nullopt, {500, 1000, 2000}, 4},
      {"503 four times: the fourth reply is the answer", replies({503, 503, 503, 503}),
       "Drive list failed (503 Service Unavailable): " + kBody, {500, 1000, 2000}, 4},
      {"404 at once", replies({404}), "Drive list failed (404 Not Found): " + kBody, {}, 1},
      {"403 at once", replies({403}), "Drive list failed (403 Forbidden): " + kBody, {}, 1},
      {"429 waits its turn; Retry-After is not read", {Step::rate_limited(429), Step::pass()}, std::nullopt, {500}, 2},
      // Retrying a per-user rate limit within seconds only spends the quota
      // again: the run stops with Google's words, the journal resumes it.
      {"a rate-limit 403 comes back at once", {Step::rate_limited(403)},
       std::string("Drive list failed (403 Forbidden): ") + R"({"error":{"code":403,"errors":[{"domain":"global",)"
           R"("message":"Rate Limit Exceeded","reason":"userRateLimitExceeded"}],"message":"Rate Limit Exceeded"}})",
       {}, 1},
  };
  for (auto& c : cases) {
    DriveRig rig;
    rig.google.script(fake::route::kList, std::move(c.steps));
    std::optional<std::string> error;
    try {
      (void)rig.provider()->list_folder(rig.kb);
    } catch (const CommandError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error) << c.what;
    EXPECT_EQ(rig.waits.waits(), c.waits) << c.what;
    EXPECT_EQ(rig.google.request_count(), c.requests) << c.what;
  }
}

TEST(DriveRequest, UndecodableSuccessIsNotRetried) {
  DriveRig rig;
  rig.google.script(fake::route::kList, {Step::reply(200, "<html>busy</html>")});
  try {
    (void)rig.provider()->list_folder(rig.kb);
    FAIL() << "decoded";
  } catch (const drive::DecodeError&) {
  }
  EXPECT_EQ(rig.google.request_count(), 1u);
  EXPECT_THAT(rig.waits.waits(), IsEmpty());
}

TEST(DriveRequest, FourTransportFailuresGiveTheLastOnesText) {
  WaitLog waits;
  drive::GoogleEndpoints nowhere;
  {
    fake::FakeGoogle gone;  // a port that was just free
    nowhere = gone.endpoints();
  }
  const auto session = drive::Session::make(nowhere, fake::kToken, kQuickLimits, waits.clock());
  drive::DriveProvider drive(session, "root", std::nullopt, base::FileOps::real());
  try {
    (void)drive.list_folder("root");
    FAIL() << "listed";
  } catch (const CommandError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("Drive request failed after retries: "));
    EXPECT_THAT(e.what(), ::testing::HasSubstr("127.0.0.1"));
  }
  EXPECT_THAT(waits.waits(), ElementsAre(500, 1000, 2000));
}

// No limit on a whole exchange: a reply that stops moving is cut, one that
// keeps moving, however slowly, is not.
TEST(DriveRequest, OnlyAStalledReplyIsCut) {
  DriveRig rig;
  const std::string big(64 * 1024, 'x');
  const std::string doc = rig.google.add_file(rig.kb, "big.md", big);
  const drive::DriveRequest download{"GET", rig.session.endpoints.api_base + "/files/" + doc + "?alt=media"};

  const auto quick = drive::Session::make(rig.google.endpoints(), fake::kToken, kQuickLimits, rig.waits.clock());
  rig.google.script(fake::route::kMedia, {Step::held(kPastPatience, true)});
  const drive::HttpOutcome silent = drive::send_once(quick, download);
  EXPECT_FALSE(silent.reply);
  EXPECT_EQ(silent.error, "The connection stalled: nothing moved for 200 ms.");

  const drive::HttpLimits patient{std::chrono::milliseconds(5000), std::chrono::milliseconds(400)};
  const auto slow_ok = drive::Session::make(rig.google.endpoints(), fake::kToken, patient, rig.waits.clock());
  rig.google.script(fake::route::kMedia, {Step::trickle(std::chrono::milliseconds(60), 16)});
  const drive::HttpOutcome slow = drive::send_once(slow_ok, download);
  ASSERT_TRUE(slow.reply) << slow.error;
  EXPECT_EQ(slow.reply->body, big);
}

TEST(DriveRequest, UnauthorizedIsTheExpiredConnectionOnlyForTheListing) {
  DriveRig rig;
  rig.google.accept_token(fake::kToken, 0);
  auto drive = rig.provider();
  try {
    (void)drive->list();
    FAIL() << "listed";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Your Google Drive connection has expired. Connect Google Drive again in Settings, Sync.");
  }
  try {
    (void)drive->node_for("a.md");
    FAIL() << "looked up";
  } catch (const CommandError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("Drive lookup failed (401 Unauthorized): {"));
    EXPECT_THAT(e.what(), ::testing::HasSubstr("invalid authentication credentials"));
  }
  EXPECT_THAT(rig.waits.waits(), IsEmpty());
}

}  // namespace
