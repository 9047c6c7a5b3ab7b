// Where a Google request may go and what it may carry: no redirect is
// followed, plain http only to the loopback stand-in of a development
// build, and the access token in no message.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "drive/endpoints.hpp"
#include "drive/folders.hpp"
#include "drive/provider.hpp"
#include "drive_rig.hpp"
#include "support/test_app.hpp"

using namespace velmor;
using namespace velmor::testing;
using fake::Step;

namespace {

TEST(DriveSafety, RedirectIsAFailingStatusAndTheOtherAddressSeesNothing) {
  DriveRig rig;
  fake::FakeGoogle elsewhere;
  elsewhere.clear_requests();
  rig.google.script(fake::route::kList, {Step::redirect(elsewhere.base() + "/drive/v3/files?q=x")});
  try {
    (void)rig.provider()->list_folder(rig.kb);
    FAIL() << "listed";
  } catch (const CommandError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("Drive list failed (302 Found): "));
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
}

TEST(DriveSafety, PlainHttpOnlyUnderTheLoopbackOverride) {
  DriveRig rig;
  drive::GoogleEndpoints plain = rig.google.endpoints();
  plain.loopback = false;  // the same address, not set up as the stand-in
  drive::DriveProvider drive(drive::Session::make(plain, fake::kToken, kTestLimits, rig.waits.clock()), rig.kb,
                             std::nullopt, base::FileOps::real());
  try {
    (void)drive.list();
    FAIL() << "listed over plain http";
  } catch (const CommandError& e) {
    EXPECT_THAT(e.what(), ::testing::StartsWith("Refused to send a Google request to http://127.0.0.1:"));
  }
  EXPECT_EQ(rig.google.request_count(), 0u);
  EXPECT_TRUE(rig.waits.waits().empty());

  // Even the stand-in's client reaches no other host over plain http.
  drive::HttpClient loopback(true, kTestLimits);
  EXPECT_THROW(loopback.perform({"GET", "http://localhost:1/x", {}, std::nullopt}), CommandError);
  EXPECT_THROW(loopback.perform({"GET", "file:///etc/passwd", {}, std::nullopt}), CommandError);
}

TEST(DriveSafety, TheOverrideIsTakenOnlyByADevelopmentBuildAndOnlyForLoopback) {
  const std::filesystem::path dev = "/home/u/velmor/target/debug/velmor";
  const std::filesystem::path installed = "/usr/bin/velmor";
  const auto google = drive::GoogleEndpoints::google();
  struct Case {
    std::filesystem::path exe;
    const char* base;
    drive::GoogleEndpoints want;
  } cases[] = {
      {dev, "http://127.0.0.1:8080", drive::GoogleEndpoints::on_loopback(8080)},
      {dev, "http://127.0.0.1:8080/", drive::GoogleEndpoints::on_loopback(8080)},
      {"/x/target/release/velmor", "http://127.0.0.1:9", drive::GoogleEndpoints::on_loopback(9)},
      {installed, "http://127.0.0.1:8080", google},
      {dev, nullptr, google},
      {dev, "", google},
      {dev, "http://example.com:8080", google},
      {dev, "https://127.0.0.1:8080", google},
      {dev, "http://127.0.0.1:8080@example.com", google},
      {dev, "http://127.0.0.1:8080/drive", google},
      {dev, "http://127.0.0.1:0", google},
      {dev, "http://127.0.0.1:08080", google},
      {dev, "http://127.0.0.1:65536", google},
      {dev, "http://127.0.0.1.example.com:80", google},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(drive::endpoints_for(c.exe, c.base), c.want) << c.exe << " " << (c.base ? c.base : "(unset)");
  }
  const auto stand_in = drive::GoogleEndpoints::on_loopback(4711);
  EXPECT_EQ(stand_in.api_base, "http://127.0.0.1:4711/drive/v3");
  EXPECT_EQ(stand_in.upload_base, "http://127.0.0.1:4711/upload/drive/v3");
  EXPECT_EQ(stand_in.token, "http://127.0.0.1:4711/token");
  EXPECT_EQ(stand_in.authorization, "http://127.0.0.1:4711/o/oauth2/v2/auth");
  EXPECT_EQ(google.api_base, "https://www.googleapis.com/drive/v3");
  EXPECT_EQ(google.upload_base, "https://www.googleapis.com/upload/drive/v3");
}

TEST(DriveSafety, TheAppHoldsOneValueThatTestsSet) {
  AppPaths paths;
  paths.executable = "/usr/bin/velmor";
  TestApp app(paths);
  EXPECT_EQ(drive::google_endpoints(app), drive::GoogleEndpoints::google());
  drive::set_google_endpoints(app, drive::GoogleEndpoints::on_loopback(1234));
  EXPECT_EQ(drive::google_endpoints(app), drive::GoogleEndpoints::on_loopback(1234));
}

// Every way a request of the provider can fail, with a token a server
// might echo back: no message holds it.
TEST(DriveSafety, NoMessageHoldsTheAccessToken) {
  const std::string secret = "ya29.secret-token-0123456789";
  DriveRig rig;
  rig.google.accept_token(secret);
  const std::string doc = rig.google.put(rig.kb, "a.md", "A");
  drive::Session session = drive::Session::make(rig.google.endpoints(), secret, kTestLimits, rig.waits.clock());
  drive::DriveProvider drive(session, rig.kb, std::nullopt, base::FileOps::real());
  const std::string echo = R"({"error":{"message":"bad header: Bearer )" + secret + R"("}})";

  std::vector<std::string> messages;
  auto expect_failure = [&](const char* what, const std::function<void()>& call) {
    try {
      call();
      ADD_FAILURE() << what << " did not fail";
    } catch (const CommandError& e) {
      messages.push_back(e.what());
    }
  };
  rig.google.script(fake::route::kList, {Step::reply(400, echo)});
  expect_failure("listing", [&] { (void)drive.list(); });
  rig.google.script(fake::route::kList, {Step::reply(403, echo)});
  expect_failure("look-up", [&] { (void)drive.node_for("b.md"); });
  rig.google.script(fake::route::kMedia, {Step::reply(404, echo)});
  expect_failure("download", [&] { (void)drive.read("a.md"); });
  rig.google.script(fake::route::kUpload, {Step::reply(400, echo)});
  expect_failure("upload", [&] { drive.write("a.md", as_span("B")); });
  rig.google.script(fake::route::kUpdate, {Step::reply(400, echo)});
  expect_failure("trash", [&] { drive.trash_by_id(doc); });
  rig.google.script(fake::route::kList, {Step::pass()});
  rig.google.script(fake::route::kCreate, {Step::reply(400, echo)});
  expect_failure("create", [&] { (void)drive::create_or_find(session, rig.kb, "new", true); });
  rig.google.script(fake::route::kMultipart, {Step::reply(400, echo)});
  expect_failure("lock create", [&] { drive.lock_write(as_span("v2\tn\t1\tDev\tid")); });
  rig.google.script(fake::route::kDelete, {Step::reply(400, echo)});
  expect_failure("lock delete", [&] { drive.lock_remove(doc); });
  rig.google.script(fake::route::kList, std::vector<Step>(4, Step::cut(false)));
  expect_failure("broken replies", [&] { (void)drive.list(); });

  for (const auto& m : messages) EXPECT_EQ(m.find(secret), std::string::npos) << m;
  EXPECT_THAT(messages.front(), ::testing::HasSubstr("Bearer [access token]"));
}

}  // namespace
