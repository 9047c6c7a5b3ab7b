// The listing of the synced folder, the path cache, the look-up of one path
// and the making of folders.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "drive_rig.hpp"
#include "support/file_helpers.hpp"
#include "sync/hash.hpp"
#include "sync/lock.hpp"

using namespace velmor;
using namespace velmor::testing;
using fake::FileSeed;
using fake::Step;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr std::uint64_t k1000 = 1714557600000;  // 2024-05-01T10:00:00Z
constexpr std::uint64_t k1100 = 1714561200000;

std::vector<std::string> paths_of(const std::vector<sync::FileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.path);
  return out;
}

// The run's own lock record, as the engine writes it once its first look is
// done: only from then on may a listing change the folder.
void take_lock(drive::DriveProvider& drive) {
  drive.lock_write(as_span(sync::lock_record("nonce", k1100, "Dev 1", "install-1")));
}

TEST(DriveListing, FilesBelowTheRootWithTheirCache) {
  DriveRig rig;
  const std::string a = rig.google.put(rig.kb, "notes/a.md", "A", dated(k1000));
  rig.google.put(rig.kb, "notes/b.md", "BB", dated(k1100));
  auto drive = rig.provider();
  const auto listed = drive->list();
  ASSERT_THAT(paths_of(listed), ElementsAre("notes/a.md", "notes/b.md"));
  EXPECT_EQ(listed[0], (sync::FileEntry{"notes/a.md", sync::content_hash("A"), k1000, 1}));
  EXPECT_EQ(drive->cached("notes/a.md"), (drive::Node{a, false, k1000}));
  ASSERT_TRUE(drive->cached("notes"));
  EXPECT_EQ(*drive->cached("notes"), (drive::Node{rig.google.named(rig.kb, "notes")[0].id, true, 0}));
}

TEST(DriveListing, NamesLeftOut) {
  DriveRig rig;
  for (const char* name : {".velmor-sync.lock", ".hidden.md", "draft.md.part", "a.part", "part", "kept.md"}) {
    rig.google.add_file(rig.kb, name, "x");
  }
  const std::string hidden = rig.google.add_folder(rig.kb, ".git");
  rig.google.add_file(hidden, "inside.md", "x");
  EXPECT_THAT(paths_of(rig.provider()->list()), ElementsAre("part", "kept.md"));
}

// A Drive name is one segment, but "/" in it would read as two here.
TEST(DriveListing, ANameWithASlashIsLeftOutWithItsSubtree) {
  DriveRig rig;
  const std::string real = rig.google.put(rig.kb, "a/b.md", "real", dated(k1000));
  const std::string twin = rig.google.add_file(rig.kb, "a/b.md", "impostor", dated(k1100));
  const std::string odd = rig.google.add_folder(rig.kb, "x/y");
  rig.google.add_file(odd, "c.md", "c");
  auto drive = rig.provider();
  const auto listed = drive->list();
  ASSERT_THAT(paths_of(listed), ElementsAre("a/b.md"));
  EXPECT_EQ(listed[0].hash, sync::content_hash("real"));
  EXPECT_EQ(drive->cached("a/b.md")->id, real);
  EXPECT_FALSE(drive->cached("x/y"));
  // The newer item named like the path is not a twin of it: nothing is trashed.
  EXPECT_FALSE(rig.google.item(real)->trashed);
  EXPECT_FALSE(rig.google.item(twin)->trashed);
}

TEST(DriveListing, TwinFilesTheOlderGoesToTheTrashOnlyUnderTheLock) {
  struct Case {
    const char* what;
    std::uint64_t first, second;
    bool first_kept;
  } cases[] = {
      {"older listed first", k1000, k1100, false},
      {"older listed second", k1100, k1000, true},
      {"equal times: the second is kept", k1000, k1000, false},
      // Two uploads of one name at once land within one second, which is
      // all the listing reports: the millisecond still tells them apart.
      {"older by 1 ms listed second", k1000 + 900, k1000 + 899, true},
      {"older by 1 ms listed first", k1000 + 899, k1000 + 900, false},
  };
  for (const auto& c : cases) {
    DriveRig rig;
    const std::string first = rig.google.add_file(rig.kb, "a.md", "first!", dated(c.first));
    const std::string second = rig.google.add_file(rig.kb, "a.md", "second", dated(c.second));
    auto drive = rig.provider();
    const std::string& kept = c.first_kept ? first : second;
    const std::string& lost = c.first_kept ? second : first;
    // The look before the lock and the listing under it give the same one
    // file; only under the lock, where no other device's run can be
    // writing, does the other go to the trash.
    for (const bool locked : {false, true}) {
      const std::string at = std::string(c.what) + (locked ? ", under the lock" : ", before the lock");
      if (locked) take_lock(*drive);
      const auto listed = drive->list();
      ASSERT_EQ(listed.size(), 1u) << at;
      EXPECT_EQ(listed[0].hash, sync::content_hash(c.first_kept ? "first!" : "second")) << at;
      EXPECT_EQ(listed[0].mtime, (c.first_kept ? c.first : c.second) / 1000 * 1000) << at;
      EXPECT_EQ(drive->cached("a.md")->id, kept) << at;
      EXPECT_FALSE(rig.google.item(kept)->trashed) << at;
      EXPECT_EQ(rig.google.item(lost)->trashed, locked) << at;
    }
    // Its record removed, the run no longer holds the lock: a twin that
    // shows up now is left alone again.
    drive->lock_remove(drive->lock_list().front().name);
    const std::string late = rig.google.add_file(rig.kb, "a.md", "late", dated(k1000 - 3600000));
    EXPECT_EQ(drive->list().size(), 1u) << c.what;
    EXPECT_FALSE(rig.google.item(late)->trashed) << c.what;
  }
}

TEST(DriveListing, ATwinThatCannotBeTrashedIsListedTwice) {
  DriveRig rig;
  rig.google.add_file(rig.kb, "a.md", "old", dated(k1000));
  rig.google.add_file(rig.kb, "a.md", "new", dated(k1100));
  rig.google.script(fake::route::kUpdate, {Step::reply(403, "{}")});
  auto drive = rig.provider();
  take_lock(*drive);
  const auto listed = drive->list();
  EXPECT_THAT(paths_of(listed), ElementsAre("a.md", "a.md"));
  EXPECT_EQ(rig.google.named(rig.kb, "a.md").size(), 2u);
}

TEST(DriveListing, TrashById) {
  DriveRig rig;
  auto drive = rig.provider();
  rig.google.script(fake::route::kUpdate, {Step::reply(404, "{}"), Step::reply(403, "{}")});
  EXPECT_NO_THROW(drive->trash_by_id("gone"));
  try {
    drive->trash_by_id("x");
    FAIL() << "trashed";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()), "Drive trash failed (403 Forbidden)");
  }
}

TEST(DriveListing, TwoFoldersOfOneNameMerge) {
  DriveRig rig;
  const std::string docs1 = rig.google.add_folder(rig.kb, "docs");
  const std::string docs2 = rig.google.add_folder(rig.kb, "docs");
  rig.google.add_file(docs1, "one.md", "1");
  rig.google.add_file(docs2, "two.md", "2");
  auto drive = rig.provider();
  EXPECT_THAT(paths_of(drive->list()), ElementsAre("docs/one.md", "docs/two.md"));
  EXPECT_EQ(drive->cached("docs")->id, docs1);
}

TEST(DriveListing, DigestAndSizeAsDriveReportsThem) {
  DriveRig rig;
  rig.google.add_file(rig.kb, "doc", "", google_document());
  FileSeed bare;
  bare.digest = false;
  bare.sized = false;
  rig.google.add_file(rig.kb, "nodigest.md", "abc", bare);
  for (const char* size : {"+12", "12a", "-1", "99999999999999999999", ""}) {
    FileSeed seed;
    seed.size_text = size;
    rig.google.add_file(rig.kb, std::string("s") + size, "x", seed);
  }
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const auto& e : rig.provider()->list()) got.emplace_back(e.path + (e.hash.empty() ? " nohash" : ""), e.size);
  EXPECT_THAT(got, ElementsAre(std::pair<std::string, std::uint64_t>{"doc nohash", 0},
                               std::pair<std::string, std::uint64_t>{"nodigest.md nohash", 0},
                               std::pair<std::string, std::uint64_t>{"s+12", 12},
                               std::pair<std::string, std::uint64_t>{"s12a", 0},
                               std::pair<std::string, std::uint64_t>{"s-1", 0},
                               std::pair<std::string, std::uint64_t>{"s99999999999999999999", 0},
                               std::pair<std::string, std::uint64_t>{"s", 0}));
}

TEST(DriveListing, AFailedSubFolderFailsTheWholeListingAndKeepsTheCache) {
  DriveRig rig;
  rig.google.put(rig.kb, "a.md", "A");
  const std::string sub = rig.google.folder_path("sub", rig.kb);
  auto drive = rig.provider();
  ASSERT_EQ(drive->list().size(), 1u);
  rig.google.add_file(rig.kb, "b.md", "B");
  const std::string body = R"({"error":"down"})";
  rig.google.script(fake::route::kList, std::vector<Step>(4, Step::reply(500, body)), sub);
  try {
    (void)drive->list();
    FAIL() << "listed";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()), "Drive list failed (500 Internal Server Error): " + body);
  }
  EXPECT_TRUE(drive->cached("a.md"));
  EXPECT_FALSE(drive->cached("b.md"));
}

// Wide trees are listed a level at a time, several folders per query; the
// entries, their order, the twin rule and the cache stay those of a listing
// folder by folder.
TEST(DriveListing, FoldersListedTogetherGiveTheSameListing) {
  DriveRig rig;
  rig.google.set_max_page_size(7);
  std::vector<std::string> want;
  for (int f = 0; f < static_cast<int>(drive::kFoldersPerQuery) + 5; ++f) {
    const std::string dir = "f" + std::to_string(f);
    for (int n = 0; n < 3; ++n) {
      rig.google.put(rig.kb, dir + "/n" + std::to_string(n) + ".md", "x");
      want.push_back(dir + "/n" + std::to_string(n) + ".md");
    }
    if (f % 10 == 0) {
      rig.google.put(rig.kb, dir + "/deep/d.md", "d");
      want.push_back(dir + "/deep/d.md");
    }
  }
  const std::string twin_old = rig.google.put(rig.kb, "f1/n0.md", "older", dated(k1000));
  (void)twin_old;
  auto drive = rig.provider();
  take_lock(*drive);
  const auto listed = drive->list();
  // f1/n0.md was made first with the current time, its twin later with an
  // older one: the twin is trashed and the first entry stays in place.
  EXPECT_EQ(paths_of(listed), want);
  EXPECT_TRUE(rig.google.item(twin_old)->trashed);
  EXPECT_TRUE(drive->cached("f44/n2.md"));
  EXPECT_TRUE(drive->cached("f40/deep"));
  // Pages of 7: the root's 45 folders (7), the first 40 folders together
  // (125 items: 18), the other 5 (16 items: 3), the 5 deep ones (1).
  std::size_t listings = 0;
  for (const auto& s : rig.sent()) listings += s.starts_with("GET /drive/v3/files?spaces=drive&pageSize=1000") ? 1 : 0;
  EXPECT_EQ(listings, 7u + 18u + 3u + 1u);
}

// Folders listed together: an item that does not say which of them holds it
// cannot be placed, and leaving it out would read as its deletion.
TEST(DriveListing, AnItemWithoutItsFolderFailsTheListing) {
  DriveRig rig;
  rig.google.put(rig.kb, "a/1.md", "1");
  rig.google.put(rig.kb, "b/2.md", "2");
  rig.google.script(fake::route::kList,
                    {Step::reply(200, R"({"files":[{"id":"x7","name":"2.md","mimeType":"text/markdown"}]})")}, " or ");
  EXPECT_EQ(error_of([&] { (void)rig.provider()->list(); }),
            "Drive list failed: an item came without its folder (x7).");
}

TEST(DriveLookup, NodeForWalksOneQueryPerSegmentAndCachesTheText) {
  DriveRig rig;
  const std::string a = rig.google.folder_path("a", rig.kb);
  const std::string first = rig.google.add_file(a, "b.md", "1");
  rig.google.add_file(a, "b.md", "2");
  auto drive = rig.provider();
  EXPECT_EQ(drive->node_for("a/b.md"), (drive::Node{first, false, 0}));
  EXPECT_EQ(rig.google.request_count(), 2u);
  EXPECT_FALSE(drive->cached("a"));
  rig.google.clear_requests();
  EXPECT_EQ(drive->node_for("/a//b.md"), (drive::Node{first, false, 0}));
  EXPECT_EQ(rig.google.request_count(), 2u);
  EXPECT_TRUE(drive->cached("/a//b.md"));
  EXPECT_EQ(drive->node_for("a"), (drive::Node{a, true, 0}));
  rig.google.clear_requests();
  EXPECT_FALSE(drive->node_for(""));
  EXPECT_FALSE(drive->node_for("/"));
  EXPECT_FALSE(drive->node_for("a/missing/x.md"));
  EXPECT_EQ(rig.google.request_count(), 2u);  // a, then missing: the walk stops there
}

TEST(DriveLookup, FindChildPassesOverTheOtherKind) {
  for (bool folder_first : {true, false}) {
    DriveRig rig;
    std::string folder, file;
    if (folder_first) folder = rig.google.add_folder(rig.kb, "x");
    file = rig.google.add_file(rig.kb, "x", "");
    if (!folder_first) folder = rig.google.add_folder(rig.kb, "x");
    EXPECT_EQ(drive::find_child(rig.session, rig.kb, "x", true), folder);
    EXPECT_EQ(drive::find_child(rig.session, rig.kb, "x", false), file);
    EXPECT_EQ(drive::find_child(rig.session, rig.kb, "y", false), std::nullopt);
  }
}

TEST(DriveCreate, ALostCreateReplyIsAdoptedNotDoubled) {
  DriveRig rig;
  rig.google.script(fake::route::kCreate, {Step::cut(true)});
  const std::string id = drive::create_or_find(rig.session, rig.kb, "notes", true);
  const auto made = rig.google.named(rig.kb, "notes");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].id, id);
  EXPECT_TRUE(rig.waits.waits().empty());
}

TEST(DriveCreate, RefusedCreateLooksOnceAndFails) {
  DriveRig rig;
  rig.google.script(fake::route::kCreate, {Step::reply(403, "no")});
  try {
    (void)drive::create_or_find(rig.session, rig.kb, "notes", true);
    FAIL() << "created";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()), "Drive create failed (403 Forbidden): no");
  }
  EXPECT_THAT(rig.sent(), ElementsAre(::testing::StartsWith("GET "), ::testing::StartsWith("POST "),
                                      ::testing::StartsWith("GET ")));
  EXPECT_TRUE(rig.waits.waits().empty());
}

TEST(DriveCreate, ServerErrorsAreTriedAgainWithTheRetryWaits) {
  DriveRig rig;
  rig.google.script(fake::route::kCreate, {Step::reply(503, "a"), Step::reply(500, "b"), Step::pass()});
  const std::string id = drive::create_or_find(rig.session, rig.kb, "notes", false);
  EXPECT_EQ(rig.google.item(id)->name, "notes");
  EXPECT_FALSE(rig.google.item(id)->is_folder());
  EXPECT_THAT(rig.waits.waits(), ElementsAre(500, 1000));
}

TEST(DriveCreate, EnsureFolderPath) {
  DriveRig rig;
  const std::string kb = drive::ensure_folder_path(rig.session, " velmor / kb ");
  EXPECT_EQ(kb, rig.kb);
  const std::string made = drive::ensure_folder_path(rig.session, "velmor/other\xE3\x80\x80");
  EXPECT_EQ(rig.google.item(made)->name, "other");
  rig.google.clear_requests();
  for (const char* empty : {"", "///", " \t ", " / / "}) {
    try {
      (void)drive::ensure_folder_path(rig.session, empty);
      ADD_FAILURE() << "made a folder for \"" << empty << "\"";
    } catch (const CommandError& e) {
      EXPECT_EQ(std::string(e.what()), "Drive folder path is empty");
    }
  }
  EXPECT_EQ(rig.google.request_count(), 0u);
}

// Copies that need the same missing folder at the same moment make it once.
TEST(DriveCreate, EightWritersIntoOneMissingFolderMakeOneFolder) {
  DriveRig rig;
  rig.google.set_latency(std::chrono::milliseconds(15));
  auto drive = rig.provider();
  std::vector<std::jthread> writers;
  for (int i = 0; i < 8; ++i) {
    writers.emplace_back([&, i] { drive->write("new/deeper/n" + std::to_string(i) + ".md", as_span("x")); });
  }
  writers.clear();
  const auto folders = rig.google.named(rig.kb, "new");
  ASSERT_EQ(folders.size(), 1u);
  ASSERT_EQ(rig.google.named(folders[0].id, "deeper").size(), 1u);
  EXPECT_EQ(rig.google.children(rig.google.named(folders[0].id, "deeper")[0].id).size(), 8u);
}

}  // namespace
