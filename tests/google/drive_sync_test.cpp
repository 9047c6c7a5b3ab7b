// A knowledge base synced with the user's Drive through the command the page
// calls: the checks before any request, one change cursor per pair, the run
// tag, one end event per start, and what disconnecting leaves behind.
#include "google/drive_sync.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "app/commands.hpp"
#include "drive/provider.hpp"
#include "drive/request.hpp"
#include "shell/command_table.hpp"
#include "support/file_helpers.hpp"
#include "support/google_rig.hpp"
#include "sync/state.hpp"

using namespace velmor;
using namespace velmor::testing;
using fake::Step;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
namespace fs = std::filesystem;

namespace {

const std::string kExpired(drive::kExpiredConnection);
// Fixed time in milliseconds. The conflict copies below carry it in seconds: 1714000000000 / 1000
// = 1714000000.
constexpr std::uint64_t kNow = 1714000000000;

// A signed-in installation with a knowledge-base folder, and runs made on
// the test's own thread so their events are there when the call returns.
struct SyncRig : GoogleRig {
  sync::Clock clock;
  fs::path kb = home / "kb";

  // Sleeps on this clock return at once. The stored access token is good for another 3600'000 ms,
  // one hour, and the request log is emptied last so that a test sees just what its own steps
  // send.
  SyncRig() {
    clock.now_ms = [] { return kNow; };
    clock.sleep = [](std::chrono::milliseconds) {};
    fs::create_directories(kb);
    store({google.issue_refresh_token(), fake::kToken, now_ms.load() + 3600'000});
    google.clear_requests();
  }

  google::DriveSyncRequest request(std::string folder = "velmor/kb", std::string device = "Dev") const {
    google::DriveSyncRequest r;
    r.module = "kb";
    r.local_root = kb.string();
    r.drive_folder = std::move(folder);
    r.device = std::move(device);
    return r;
  }
  // Spawn runs the body before it returns, on the calling thread. The clock is passed by pointer,
  // so the rig must outlive the run. The trash callback throws instead of touching a desktop
  // trash.
  google::DriveRunSeams seams() {
    google::DriveRunSeams s;
    s.spawn = [](std::function<void()> body) { body(); };
    s.clock = &clock;
    s.remover = sync::sync_remover(home / "own-trash", [](const fs::path&) { throw CommandError("no trash here"); },
                                   real_ops());
    return s;
  }
  // The run's end event.
  std::pair<std::string, Json> run(google::DriveSyncRequest r) {
    // Events of earlier runs stay in the list: with 2 there before, this run must bring it to 4.
    // Taking back() as the end event relies on spawn having finished the whole run inside
    // drive_sync.
    const std::size_t before = app.events.size();
    google::drive_sync(app, std::move(r), seams());
    EXPECT_EQ(app.events.size(), before + 2) << "one start and one end";
    EXPECT_EQ(app.events.at(before).first, "sync:started");
    return app.events.back();
  }
  std::pair<std::string, Json> run() { return run(request()); }

  std::string velmor_kb() { return google.folder_path("velmor/kb"); }
  // The notes in velmor/kb, without the history the engine keeps beside them.
  std::map<std::string, std::string> notes() {
    auto files = google.files_below(velmor_kb());
    files.erase(".velmor-history.json");
    return files;
  }
  // Matches by prefix, so drive-changes-token counts as well as the per-pair files. The iterator
  // throws when the sync folder does not exist, so call this after something has made it.
  std::vector<std::string> cursor_files() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(home / "config" / "sync")) {
      const std::string name = e.path().filename().string();
      if (name.starts_with("drive-changes-")) out.push_back(name);
    }
    return out;
  }
};

// An event without a message, such as sync:done, yields its whole JSON as text, so a failed
// comparison shows what arrived instead.
std::string message_of(const std::pair<std::string, Json>& event) {
  return event.second.value("message", std::string("<no message: ") + event.second.dump() + ">");
}

// ---------------------------------------------------------------------------
// Before any request

TEST(DriveSync, FailuresBeforeTheEngineEndTheRunWithTheirTextAndSendNothingToDrive) {
  struct Case {
    const char* name;
    std::string folder;
    bool connected;
    std::string message;
  };
  const Case cases[] = {
      {"never connected", "velmor/kb", false, kExpired},
      {"empty Drive folder", "", true, "Drive folder path is empty"},
      {"only separators and blanks", " / /  ", true, "Drive folder path is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    put(rig.kb / "a.md", "A");
    if (!c.connected) google::clear_tokens(rig.app);
    const auto end = rig.run(rig.request(c.folder));
    EXPECT_EQ(end, (std::pair<std::string, Json>{"sync:error", Json{{"module", "kb"}, {"message", c.message}}}));
    EXPECT_THAT(rig.google.requests(), IsEmpty());
    EXPECT_THAT(rig.google.children("root"), IsEmpty()) << "nothing made on Drive";
  }
}

TEST(DriveSync, AVanishedLocalFolderIsNotTakenForOneWhoseFilesWereAllDeleted) {
  SyncRig rig;
  put(rig.kb / "a.md", "A");
  put(rig.kb / "b.md", "B");
  // This run must succeed first: it records a.md and b.md as synced. Without that record the
  // missing files could not be mistaken for two deletions, and the test would prove nothing.
  ASSERT_EQ(rig.run().first, "sync:done");
  fs::remove_all(rig.kb);
  rig.google.clear_requests();

  const auto end = rig.run();
  EXPECT_EQ(message_of(end),
            "The folder to sync was not found: " + rig.kb.string() + ". Sync did not run, so nothing was removed.");
  EXPECT_THAT(rig.google.requests(), IsEmpty());
  EXPECT_EQ(rig.notes(), (std::map<std::string, std::string>{{"a.md", "A"}, {"b.md", "B"}}));
}

TEST(DriveSync, AnExpiredConnectionEndsTheRunWithTheMessageAndForgetsTheTokens) {
  SyncRig rig;
  put(rig.kb / "a.md", "A");
  // The access token ran out one millisecond before kNow and the refresh token is not one the fake
  // issued, so the run has nothing left to connect with.
  rig.store({"refused-refresh-token", "stale", kNow - 1});
  const auto end = rig.run();
  EXPECT_EQ(message_of(end), kExpired);
  EXPECT_FALSE(google::connected(rig.app));
  // Requests to the token endpoint are allowed, in any number; a request to another path would
  // mean that the run went on to Drive without a valid token.
  for (const auto& r : rig.google.requests()) EXPECT_THAT(r.target, StartsWith("/token")) << "no Drive request";
}

// ---------------------------------------------------------------------------
// The run

TEST(DriveSync, AFirstRunMakesTheFolderPathAndUploadsWithNoLockOrPartLeft) {
  SyncRig rig;
  put(rig.kb / "a.md", "A");
  put(rig.kb / "notes/b.md", "B");
  const auto end = rig.run();
  ASSERT_EQ(end.first, "sync:done") << end.second.dump();
  EXPECT_EQ(end.second["report"]["uploaded"], 2);
  EXPECT_EQ(rig.notes(), (std::map<std::string, std::string>{{"a.md", "A"}, {"notes/b.md", "B"}}));
  std::vector<std::string> names;
  for (const auto& [path, content] : rig.google.files_below(rig.velmor_kb())) names.push_back(path);
  EXPECT_EQ(names, (std::vector<std::string>{".velmor-history.json", "a.md", "notes/b.md"})) << "no lock or part left";
  EXPECT_FALSE(sync::is_running("drive:velmor/kb"));

  // A second run finds the folder it made and has nothing to do.
  const auto again = rig.run();
  ASSERT_EQ(again.first, "sync:done");
  EXPECT_EQ(again.second["report"]["uploaded"], 0);
  // Drive lets one parent hold several folders of the same name, so a run that created the path
  // instead of finding it would make this 2.
  EXPECT_EQ(rig.google.named("root", "velmor").size(), 1u);
}

TEST(DriveSync, BlanksAroundSegmentsReachTheSameFolderUnderAKeyOfTheirOwn) {
  SyncRig rig;
  put(rig.kb / "a.md", "A");
  ASSERT_EQ(rig.run().first, "sync:done");
  // The key is built from the folder text as typed, the Drive path from its trimmed segments. This
  // run therefore starts without a base index of its own and meets a.md on both sides; equal
  // content must not become a conflict copy.
  ASSERT_EQ(rig.run(rig.request(" velmor / kb ")).first, "sync:done");
  EXPECT_EQ(rig.google.named("root", "velmor").size(), 1u);
  EXPECT_EQ(rig.notes(), (std::map<std::string, std::string>{{"a.md", "A"}}));
  EXPECT_NE(sync::base_index_path(rig.app, rig.kb.string(), "drive:velmor/kb", real_ops()),
            sync::base_index_path(rig.app, rig.kb.string(), "drive: velmor / kb ", real_ops()));
  EXPECT_TRUE(fs::exists(sync::base_index_path(rig.app, rig.kb.string(), "drive: velmor / kb ", real_ops())));
}

// A "/" would put the copy into a stray folder, a TAB would break the lock
// record, blanks alone would name the copy after nothing.
TEST(DriveSync, TheDeviceNameIsCleanedBeforeItNamesConflictCopies) {
  const struct {
    std::string device;
    std::string label;
  } cases[] = {{"Lab/PC", "LabPC"}, {"Lab\tPC", "LabPC"}, {"   ", "device"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.device);
    SyncRig rig;
    put(rig.kb / "notes/n.md", "here");
    // The same path with different content on each side, and no earlier run to compare with, makes
    // one conflict.
    rig.google.put(rig.velmor_kb(), "notes/n.md", "there");
    const auto end = rig.run(rig.request("velmor/kb", c.device));
    ASSERT_EQ(end.first, "sync:done") << end.second.dump();
    EXPECT_EQ(end.second["report"]["conflicts"], 1);
    // For the device Lab/PC this is notes/n (conflict LabPC 1714000000).md, in the original's
    // folder, and it must exist on both sides.
    const std::string copy = "notes/n (conflict " + c.label + " 1714000000).md";
    EXPECT_TRUE(fs::is_regular_file(rig.kb / copy)) << copy;
    EXPECT_TRUE(rig.google.files_below(rig.velmor_kb()).contains(copy));
  }
}

TEST(DriveSync, HeldPathsAreLeftAloneAndOptionsDefault) {
  SyncRig rig;
  put(rig.kb / "a.md", "A");
  put(rig.kb / "held.md", "H");
  google::DriveSyncRequest r = rig.request();
  r.hold = {"held.md"};
  const auto end = rig.run(r);
  ASSERT_EQ(end.first, "sync:done") << end.second.dump();
  EXPECT_EQ(end.second["report"]["uploaded"], 1);
  EXPECT_EQ(end.second["report"]["deferred"], 1);
  EXPECT_FALSE(rig.google.files_below(rig.velmor_kb()).contains("held.md"));
}

TEST(DriveSync, ASecondRunOfOneDriveFolderWhileOneRunsIsSkipped) {
  SyncRig rig;
  put(rig.kb / "a.md", "A");
  std::latch entered(1), release(1);
  // The scripted step stops the first run in the middle of its upload: it signals entered, then
  // blocks until release, so the second run surely starts while the first is active.
  rig.google.script(fake::route::kMultipart, {Step::call([&] {
                      entered.count_down();
                      release.wait();
                    })});
  // run() works on the calling thread, so this thread stays inside the upload. From here to join
  // the checks are EXPECT, since an ASSERT would return with a joinable std::thread, whose
  // destructor terminates the program.
  std::thread first([&] { rig.run(); });
  entered.wait();
  EXPECT_TRUE(sync::is_running("drive:velmor/kb"));
  // Called directly, because drive_sync would add events and upset the count that run() checks on
  // the other thread.
  const sync::RunOutcome second = google::drive_sync_blocking(rig.app, rig.request(), rig.seams());
  EXPECT_EQ(second.error, sync::kAlreadyRunning);
  release.count_down();
  first.join();
  EXPECT_FALSE(sync::is_running("drive:velmor/kb"));
  EXPECT_EQ(rig.google.files_below(rig.velmor_kb()).at("a.md"), "A");
}

// ---------------------------------------------------------------------------
// Change cursors

// With one cursor for every pair, pair B's run would store a cursor taken
// after another app changed A's folder, and A's next run would be told that
// nothing changed since.
TEST(DriveSync, EachPairKeepsItsOwnChangeCursor) {
  SyncRig rig;
  const fs::path other = rig.home / "work";
  put(rig.kb / "a.md", "A1");
  put(other / "w.md", "W");
  google::DriveSyncRequest a = rig.request("velmor/kb");
  google::DriveSyncRequest b = rig.request("velmor/work");
  b.local_root = other.string();
  ASSERT_EQ(rig.run(a).first, "sync:done");
  ASSERT_EQ(rig.run(b).first, "sync:done");
  EXPECT_EQ(rig.cursor_files().size(), 2u);

  const std::string a_id = rig.google.named(rig.velmor_kb(), "a.md").at(0).id;
  rig.google.set_content(a_id, "A2 from another app");
  // Pair b runs between the change and a's next run on purpose. Its cursor moves past the change
  // while a's still dates from a's first run, so a is told of the change and downloads one file.
  ASSERT_EQ(rig.run(b).first, "sync:done");

  const auto end = rig.run(a);
  ASSERT_EQ(end.first, "sync:done") << end.second.dump();
  EXPECT_EQ(end.second["report"]["downloaded"], 1);
  EXPECT_EQ(slurp(rig.kb / "a.md"), "A2 from another app");
}

TEST(DriveSync, TheCursorPathIsThePairsAndALeftoverSharedFileIsNeverRead) {
  SyncRig rig;
  const fs::path base = sync::base_index_path(rig.app, rig.kb.string(), "drive:velmor/kb", real_ops());
  const auto cursor = google::drive_cursor_path(rig.app, rig.kb.string(), "drive:velmor/kb", real_ops());
  ASSERT_TRUE(cursor);
  EXPECT_EQ(cursor->parent_path(), base.parent_path());
  // The two names share a part: substr(5) drops the first five characters of the base index's
  // stem, and the 16 left follow the 14 of drive-changes-, 30 in all.
  EXPECT_EQ(cursor->filename().string(), "drive-changes-" + base.stem().string().substr(5));
  EXPECT_EQ(cursor->filename().string().size(), std::string("drive-changes-").size() + 16);

  // A cursor file as an older build kept it for every pair, holding a
  // cursor taken after the change below: read, it would hide the change.
  put(rig.kb / "a.md", "A1");
  ASSERT_EQ(rig.run().first, "sync:done");
  rig.google.set_content(rig.google.named(rig.velmor_kb(), "a.md").at(0).id, "A2");
  {
    const fs::path shared = rig.home / "config" / "sync" / "drive-changes-token";
    // A real provider writes the file, so its content is a cursor that would be accepted if it
    // were read. It is taken after A2 was set, hence it says nothing of that change.
    drive::DriveProvider provider(drive::Session::make(rig.google.endpoints(), fake::kToken, {}, rig.clock),
                                  rig.velmor_kb(), shared, real_ops());
    provider.store_change_cursor(provider.change_cursor_now().value());
    ASSERT_TRUE(fs::exists(shared));
  }
  // The pair's own cursor must go. It predates A2 and would reveal the change by itself, so the
  // run could pass without showing whether the shared file was read.
  fs::remove(*cursor);
  const auto end = rig.run();
  ASSERT_EQ(end.first, "sync:done") << end.second.dump();
  EXPECT_EQ(slurp(rig.kb / "a.md"), "A2");

  // No configuration folder: no cursor.
  TestApp bare;
  EXPECT_EQ(google::drive_cursor_path(bare, "/kb", "drive:velmor/kb", real_ops()), std::nullopt);
}

TEST(DriveSync, DisconnectingRemovesEveryCursorAndTheNextRunSendsNothing) {
  SyncRig rig;
  put(rig.kb / "a.md", "A");
  ASSERT_EQ(rig.run().first, "sync:done");
  put(rig.home / "config" / "sync" / "drive-changes-token", "old");
  ASSERT_THAT(rig.cursor_files(), ::testing::SizeIs(2));
  google::disconnect(rig.app);
  EXPECT_THAT(rig.cursor_files(), IsEmpty());
  // Emptied after disconnecting, so whatever disconnect itself sends does not count against the
  // next run.
  rig.google.clear_requests();
  EXPECT_EQ(message_of(rig.run()), kExpired);
  EXPECT_THAT(rig.google.requests(), IsEmpty());
}

// ---------------------------------------------------------------------------
// Events and the command

TEST(DriveSync, EveryStartHasExactlyOneEnd) {
  struct Case {
    const char* name;
    sync::SpawnFn spawn;
    std::string message;
  };
  const Case cases[] = {
      {"the thread cannot start",
       [](std::function<void()>) {
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
       },
       "thread"},
      {"something not an exception type is thrown", [](std::function<void()>) { throw 7; },
       "The sync run could not be started."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    google::DriveRunSeams seams = rig.seams();
    seams.spawn = c.spawn;
    // The body is not run in either case, so drive_sync itself has to turn the exception into the
    // end event and undo the start.
    google::drive_sync(rig.app, rig.request(), seams);
    ASSERT_EQ(rig.app.events.size(), 2u);
    EXPECT_EQ(rig.app.events[0].first, "sync:started");
    EXPECT_EQ(rig.app.events[1].first, "sync:error");
    // A substring is enough because std::system_error appends the error code's text to the word
    // thread.
    EXPECT_THAT(message_of(rig.app.events[1]), HasSubstr(c.message));
    // Both must be back at rest although no run took place: a leftover key would make later runs
    // of this folder be skipped as already running.
    EXPECT_EQ(sync::live_sync_runs(), 0u);
    EXPECT_FALSE(sync::is_running("drive:velmor/kb"));
  }
}

TEST(DriveSync, TheCommandAnswersNullAtOnceAndRefusesMissingArgumentsWithoutAnEvent) {
  SyncRig rig;
  TestExecutor exec;
  CommandTable table;
  register_all_commands(table);
  put(rig.kb / "a.md", "A");
  Json args = {{"module", "kb"}, {"localRoot", rig.kb.string()}, {"driveFolder", "velmor/kb"},
               {"device", "Dev"}, {"hold", Json::array()}};
  args.erase("hold");
  EXPECT_EQ(call(table, rig.app, exec, "drive_sync", args),
            Answer::failure("invalid args `hold` for command `drive_sync`: command drive_sync missing required key "
                            "hold"));
  EXPECT_THAT(rig.app.events, IsEmpty());

  args["hold"] = Json::array();
  // No seams here: the command starts the run on a real thread and answers null without waiting
  // for its result.
  EXPECT_EQ(call(table, rig.app, exec, "drive_sync", args), Answer::success(nullptr));
  // The run reports from a thread of its own, which posts nothing to the main thread.
  const auto give_up = std::chrono::steady_clock::now() + kPatience;
  // Polls until the run has ended or kPatience is over, so a run that hangs fails the next check
  // instead of blocking the test.
  while (sync::live_sync_runs() > 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // This has to hold before the events are read; a run still alive could be adding to them from
  // its own thread.
  ASSERT_EQ(sync::live_sync_runs(), 0u);
  ASSERT_EQ(rig.app.events.size(), 2u);
  EXPECT_EQ(rig.app.events[1].first, "sync:done") << rig.app.events[1].second.dump();
  EXPECT_EQ(rig.app.events[1].second["report"]["uploaded"], 1);
  EXPECT_EQ(rig.google.files_below(rig.velmor_kb()).at("a.md"), "A");
}

}  // namespace
