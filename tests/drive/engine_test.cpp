// Whole sync runs of a local folder against the Drive provider and the fake.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>

#include "drive_rig.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"
#include "sync/lock.hpp"
#include "sync/runs.hpp"

using namespace velmor;
using namespace velmor::testing;
using fake::Step;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fs = std::filesystem;

namespace {

// One installation: its configuration folder and its local folder. One
// process plays them all, and its registry of running syncs would turn a
// second run of one remote key away before it reached the Drive: each
// installation's runs go under a key of their own.
struct Device {
  TempDir dir;
  TestApp app;
  std::string key;
  fs::path local = dir / "local";
  fs::path cursor = dir / "config" / "sync" / "drive-changes-token";

  static AppPaths paths_in(const fs::path& dir, const char* name) {
    AppPaths paths;
    paths.identifier = name;
    paths.config_dir = dir / "config";
    return paths;
  }

  explicit Device(const char* name) : app(paths_in(dir.path(), name)), key(std::string("drive:velmor/kb ") + name) {
    fs::create_directories(cursor.parent_path());
    fs::create_directories(local);
  }

  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(local)) {
      if (e.is_regular_file()) out[fs::relative(e.path(), local).generic_string()] = slurp(e.path());
    }
    return out;
  }
  std::string last_line() {
    std::string log = sync::read_diag(app, base::FileOps::real());
    if (!log.empty() && log.back() == '\n') log.pop_back();
    return log.substr(log.rfind('\n') + 1);
  }
};

struct EngineRig {
  std::atomic<std::uint64_t> now{1714000000000};
  sync::Clock clock;
  fake::FakeGoogle google{fake::FakeGoogle::Options{.now_ms = [this] { return now.load(); }}};
  std::string kb = google.folder_path("velmor/kb");

  EngineRig() {
    clock.now_ms = [this] { return now.load(); };
    clock.sleep = [this](std::chrono::milliseconds d) { now += static_cast<std::uint64_t>(d.count()); };
  }

  // A run as the Drive sync command makes it: the synced folder found (or
  // made) by its path first.
  sync::RunOutcome run(Device& device, const std::string& token = fake::kToken) {
    const drive::Session session = drive::Session::make(google.endpoints(), token, kTestLimits, clock);
    std::string root;
    try {
      root = drive::ensure_folder_path(session, "velmor/kb");
    } catch (const CommandError& e) {
      return sync::RunOutcome::failure(e.what());
    }
    sync::LocalFolderProvider local(device.local, base::FileOps::real());
    drive::DriveProvider remote(session, root, device.cursor, base::FileOps::real());
    sync::SyncOptions options;
    options.clock = &clock;
    now += 1000;
    return sync::sync_providers(device.app, device.local.string(), device.key, local, remote,
                                sync::run_tag(device.app.paths().identifier, now), options, base::FileOps::real());
  }

  // What the synced folder holds, the engine's own files left out.
  std::map<std::string, std::string> drive_files() const {
    auto all = google.files_below(kb);
    std::erase_if(all, [](const auto& kv) { return kv.first.starts_with("."); });
    return all;
  }
  std::size_t lock_records() const { return google.named(kb, std::string(sync::kLockFileName)).size(); }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const auto& r : google.requests()) out.push_back(r.method + " " + r.target);
    return out;
  }
};

TEST(DriveEngine, UpDownConflictAndRemoteDeletion) {
  EngineRig rig;
  Device dev("Laptop");
  put(dev.local / "a.md", "A");
  put(dev.local / "notes/n.md", "N");
  sync::RunOutcome out = rig.run(dev);
  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_EQ(out.report->uploaded, 2u);
  EXPECT_EQ(rig.drive_files(), dev.files());

  const std::string b = rig.google.put(rig.kb, "notes/b.md", "B");
  out = rig.run(dev);
  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_EQ(out.report->downloaded, 1u);
  EXPECT_EQ(dev.files().at("notes/b.md"), "B");

  put(dev.local / "a.md", "A here");
  rig.google.set_content(rig.google.named(rig.kb, "a.md")[0].id, "A there");
  out = rig.run(dev);
  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_EQ(out.report->conflicts, 1u);
  EXPECT_EQ(dev.files().size(), 4u);  // a.md, its conflict copy, the two notes
  EXPECT_EQ(rig.drive_files(), dev.files());

  rig.google.set_trashed(b, true);
  out = rig.run(dev);
  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_EQ(out.report->deleted_local, 1u);
  EXPECT_FALSE(dev.files().contains("notes/b.md"));
  EXPECT_EQ(rig.drive_files(), dev.files());
  EXPECT_EQ(rig.lock_records(), 0u);
}

// A state file far larger than any real hub writes is passed over as
// damaged: Drive tells its size, so it is never downloaded to find out.
TEST(DriveEngine, AnOversizedStateFileIsNeverDownloaded) {
  EngineRig rig;
  Device dev("Laptop");
  put(dev.local / "a.md", "A");
  const std::string history = rig.google.put(rig.kb, ".velmor-history.json", std::string((17u << 20), ' '));
  rig.google.clear_requests();
  const sync::RunOutcome out = rig.run(dev);
  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_THAT(out.report->warnings,
              ::testing::Contains(HasSubstr("damaged state file on remote: .velmor-history.json (larger than 16 MiB")));
  for (const std::string& r : rig.sent()) {
    EXPECT_FALSE(r.starts_with("GET") && r.find(history) != std::string::npos && r.find("alt=media") != std::string::npos)
        << "downloaded: " << r;
  }
  EXPECT_EQ(rig.drive_files(), dev.files());
}

// Another installation syncs the folder while this one holds the lock: it
// is turned away with this one's name, and gets its turn afterwards.
TEST(DriveEngine, TwoInstallationsOnTheLock) {
  EngineRig rig;
  Device laptop("Laptop"), desktop("Desktop");
  put(laptop.local / "a.md", "A");
  put(desktop.local / "b.md", "B");
  std::optional<sync::RunOutcome> inside;
  rig.google.script(fake::route::kMultipart,
                    {Step::pass(), Step::call([&] { inside = rig.run(desktop); })});  // the lock, then a.md
  sync::RunOutcome out = rig.run(laptop);
  ASSERT_TRUE(out.ok()) << out.error;
  ASSERT_TRUE(inside);
  EXPECT_THAT(inside->error, ::testing::MatchesRegex(
                                 R"(Another device is syncing this folder \(Laptop [0-9]+\)\. Try again in a moment\.)"));
  out = rig.run(desktop);
  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_EQ(rig.drive_files(), (std::map<std::string, std::string>{{"a.md", "A"}, {"b.md", "B"}}));
  EXPECT_EQ(rig.lock_records(), 0u);
}

TEST(DriveEngine, AnUnchangedCursorSkipsTheListing) {
  EngineRig rig;
  Device dev("Laptop");
  put(dev.local / "a.md", "A");
  ASSERT_TRUE(rig.run(dev).ok());  // its own uploads and lock records change the Drive after its cursor
  ASSERT_TRUE(rig.run(dev).ok());  // lists, finds nothing to do, keeps the cursor
  EXPECT_THAT(dev.last_line(), HasSubstr(" fast=1 "));
  rig.google.clear_requests();
  ASSERT_TRUE(rig.run(dev).ok());
  EXPECT_THAT(dev.last_line(), HasSubstr(" fast=2 "));
  EXPECT_THAT(rig.sent(), ElementsAre(HasSubstr("q=name%3D%27velmor%27"), HasSubstr("q=name%3D%27kb%27"),
                                      ::testing::StartsWith("GET /drive/v3/changes?spaces=drive&pageSize=50&pageToken=")));

  // Another app's change is seen at once.
  rig.google.set_content(rig.google.named(rig.kb, "a.md")[0].id, "A2");
  sync::RunOutcome out = rig.run(dev);
  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_EQ(out.report->downloaded, 1u);

  // A cursor Drive forgot is dropped, and a fresh one kept after the next run.
  ASSERT_TRUE(rig.run(dev).ok());
  rig.google.forget_changes();
  ASSERT_TRUE(rig.run(dev).ok());
  EXPECT_THAT(dev.last_line(), HasSubstr(" fast=1 "));
  rig.google.clear_requests();
  ASSERT_TRUE(rig.run(dev).ok());
  EXPECT_THAT(dev.last_line(), HasSubstr(" fast=2 "));
}

// Drive still accepts an upload into a trashed file: the re-check must see
// the trash, or the edit lands there and the next run deletes it here.
TEST(DriveEngine, AFileTrashedAfterTheListingIsDeferredThenMadeAgain) {
  EngineRig rig;
  Device dev("Laptop");
  put(dev.local / "x.md", "v1");
  ASSERT_TRUE(rig.run(dev).ok());
  const std::string x = rig.google.named(rig.kb, "x.md")[0].id;
  put(dev.local / "x.md", "v2 edited");
  rig.google.script(fake::route::kGet, {Step::call([&] { rig.google.set_trashed(x, true); })}, x);
  sync::RunOutcome out = rig.run(dev);
  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_EQ(out.report->uploaded, 0u);
  EXPECT_EQ(out.report->deferred, 1u);
  EXPECT_EQ(rig.google.item(x)->content, "v1");

  out = rig.run(dev);
  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_EQ(out.report->uploaded, 1u);
  EXPECT_EQ(dev.files(), (std::map<std::string, std::string>{{"x.md", "v2 edited"}}));
  EXPECT_EQ(rig.drive_files(), dev.files());
  EXPECT_NE(rig.google.named(rig.kb, "x.md")[0].id, x);
}

// The synced folder deleted on Drive and made again is another store: the
// run starts from an empty base and puts the files back, rather than taking
// the empty folder for the user's deletion of every file.
TEST(DriveEngine, AFolderMadeAgainIsANewStore) {
  EngineRig rig;
  Device dev("Laptop");
  put(dev.local / "a.md", "A");
  ASSERT_TRUE(rig.run(dev).ok());
  rig.google.erase(rig.kb);
  const sync::RunOutcome out = rig.run(dev);
  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_THAT(dev.last_line(), HasSubstr(" hub_changed=1"));
  EXPECT_EQ(out.report->uploaded, 1u);
  EXPECT_EQ(out.report->deleted_local, 0u);
  const std::string kb = rig.google.folder_path("velmor/kb");
  EXPECT_NE(kb, rig.kb);
  EXPECT_EQ(rig.google.files_below(kb).at("a.md"), "A");
}

// A Google document, or any file Drive reports no digest for, has unknown
// content: neither side overwrites the other.
TEST(DriveEngine, AFileWithoutADigestIsLeftAsItIs) {
  EngineRig rig;
  Device dev("Laptop");
  rig.google.hide_digest_of("f.txt");
  const std::string f = rig.google.put(rig.kb, "f.txt", "there");
  put(dev.local / "f.txt", "here");
  const sync::RunOutcome out = rig.run(dev);
  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_THAT(out.report->warnings, ElementsAre("no content hash on remote: f.txt (left as it is)"));
  EXPECT_EQ(rig.google.item(f)->content, "there");
  EXPECT_EQ(dev.files(), (std::map<std::string, std::string>{{"f.txt", "here"}}));
}

TEST(DriveEngine, ATokenExpiringMidRunFailsTheRunAndAFreshOneFinishesIt) {
  EngineRig rig;
  Device dev("Laptop");
  std::map<std::string, std::string> want;
  for (int i = 0; i < 6; ++i) {
    const std::string rel = "dir" + std::to_string(i % 2) + "/n" + std::to_string(i) + ".md";
    put(dev.local / rel, "note " + std::to_string(i));
    want[rel] = "note " + std::to_string(i);
  }
  rig.google.accept_token("first", 20);
  sync::RunOutcome out = rig.run(dev, "first");
  ASSERT_FALSE(out.ok());
  EXPECT_THAT(out.error, ::testing::AnyOf(HasSubstr("401 Unauthorized"), HasSubstr("connection has expired")));

  rig.google.accept_token("second");
  out = rig.run(dev, "second");
  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_EQ(rig.drive_files(), want);
  for (const char* dir : {"dir0", "dir1"}) {
    const auto folders = rig.google.named(rig.kb, dir);
    ASSERT_EQ(folders.size(), 1u) << dir;
    EXPECT_EQ(rig.google.children(folders[0].id).size(), 3u) << dir;
  }
  EXPECT_EQ(rig.lock_records(), 0u);
}

}  // namespace
