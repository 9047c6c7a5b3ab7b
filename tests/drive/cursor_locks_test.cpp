// The change cursor, the store's identity and the lock records on Drive.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>

#include "base/atomic_write.hpp"
#include "base/files.hpp"
#include "drive_rig.hpp"
#include "support/test_app.hpp"
#include "sync/lock.hpp"

using namespace velmor;
using namespace velmor::testing;
using fake::Step;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr std::uint64_t kT0 = 1714000000000;

// Members are built in the order they are declared: the cursor path needs dir, and the provider
// needs the path. Moving drive up would hand it a path not yet built.
struct CursorRig : DriveRig {
  TempDir dir;
  std::filesystem::path cursor = dir / "drive-changes-token";
  std::unique_ptr<drive::DriveProvider> drive = provider(cursor);

  std::string stored() const { return base::read_file(cursor, base::FileOps::real()); }
};

// The hint has three answers: true for unchanged, false for changed, and none when it cannot tell.
// Without a cursor there is nothing to ask with, so no request goes out.
TEST(DriveCursor, NoUsableCursorMeansNoAnswerAndNoRequest) {
  CursorRig rig;
  EXPECT_EQ(rig.drive->remote_unchanged_hint(), std::nullopt);  // no file
  base::atomic_write(rig.cursor, std::string_view(" \n\t "), base::FileOps::real());
  EXPECT_EQ(rig.drive->remote_unchanged_hint(), std::nullopt);  // white space only
  // A provider made without a cursor path: reading gives nothing and storing does nothing, both
  // without an error.
  auto without = rig.provider();
  EXPECT_EQ(without->remote_unchanged_hint(), std::nullopt);
  EXPECT_EQ(without->change_cursor_now(), std::nullopt);
  without->store_change_cursor("5");
  EXPECT_EQ(rig.google.request_count(), 0u);
}

TEST(DriveCursor, TheHintFollowsEveryChangeOnTheDrive) {
  CursorRig rig;
  const std::string outside = rig.google.add_file("root", "elsewhere.txt", "x");
  const auto cursor = rig.drive->change_cursor_now();
  ASSERT_TRUE(cursor);
  rig.drive->store_change_cursor(*cursor);
  EXPECT_EQ(rig.stored(), *cursor);
  EXPECT_EQ(rig.drive->remote_unchanged_hint(), true);
  base::atomic_write(rig.cursor, std::string_view("\n" + *cursor + " \n"), base::FileOps::real());  // read trimmed
  EXPECT_EQ(rig.drive->remote_unchanged_hint(), true);
  // A change outside the synced folder counts too.
  rig.google.set_content(outside, "y");
  // The hint covers the whole drive, so it may report a change that does not concern the synced
  // folder, but it does not hide one that does.
  EXPECT_EQ(rig.drive->remote_unchanged_hint(), false);
  // No changes listed, but another page: something changed.
  rig.google.script(fake::route::kChanges, {Step::reply(200, R"({"changes":[],"nextPageToken":"77"})")});
  EXPECT_EQ(rig.drive->remote_unchanged_hint(), false);
  rig.google.script(fake::route::kChanges, {Step::reply(200, "not json")});
  // A reply that cannot be read must not pass for "unchanged", or a sync could be skipped wrongly.
  EXPECT_EQ(rig.drive->remote_unchanged_hint(), std::nullopt);
}

TEST(DriveCursor, ACursorDriveNoLongerKeepsIsDeleted) {
  CursorRig rig;
  rig.drive->store_change_cursor(*rig.drive->change_cursor_now());
  rig.google.forget_changes();
  EXPECT_EQ(rig.drive->remote_unchanged_hint(), std::nullopt);
  // With the file gone, later hints stop before the network, as with no cursor at all.
  EXPECT_FALSE(std::filesystem::exists(rig.cursor));
}

TEST(DriveCursor, StartCursorFailuresAreNoAnswer) {
  CursorRig rig;
  // One reply for each call below, used in order: a refusal, an object without the token, and a
  // token that is a number, not a string.
  rig.google.script(fake::route::kStartToken,
                    {Step::reply(403, "{}"), Step::reply(200, "{}"), Step::reply(200, R"({"startPageToken":7})")});
  EXPECT_EQ(rig.drive->change_cursor_now(), std::nullopt);
  EXPECT_EQ(rig.drive->change_cursor_now(), std::nullopt);
  EXPECT_EQ(rig.drive->change_cursor_now(), std::nullopt);
}

// The cursor is replaced whole: a write that fails half way leaves the one
// stored before, never a truncated file.
TEST(DriveCursor, TheCursorFileGoesThroughTheCrashSafeWriter) {
  CursorRig rig;
  rig.drive->store_change_cursor("1234");
  // Real file operations except for two: writes fail as on a full disk, and sleeping returns at
  // once so that waiting costs the test no time.
  base::FileOps full = base::FileOps::real();
  full.write = [](int, const void*, std::size_t) -> long {
    errno = ENOSPC;
    return -1;
  };
  full.sleep = [](std::chrono::milliseconds) {};
  drive::DriveProvider on_full_disk(rig.session, rig.kb, rig.cursor, full);
  // Failing to store the cursor is not an error for the caller; the older value simply stays in
  // use.
  EXPECT_NO_THROW(on_full_disk.store_change_cursor("99999"));
  EXPECT_EQ(rig.stored(), "1234");
  for (const auto& e : std::filesystem::directory_iterator(rig.dir.path())) {
    EXPECT_EQ(e.path().filename(), "drive-changes-token");  // no part file left behind
  }
}

TEST(DriveCursor, TheIdentityIsTheSyncedFolder) {
  DriveRig rig;
  EXPECT_EQ(rig.provider()->hub_identity(), rig.kb);
  // The folder id is already known to the provider, so asking for the identity costs no request.
  EXPECT_EQ(rig.google.request_count(), 0u);
}

// Text and metadata travel together in a multipart upload. Creating the file first and filling it
// afterwards would let other devices see a record without text.
TEST(DriveLocks, ARecordIsMadeWithItsTextInOneRequest) {
  DriveRig rig;
  auto drive = rig.provider();
  const std::string record = sync::lock_record("n1", kT0, "Dev 1", "install-1");
  drive->lock_write(as_span(record));
  EXPECT_THAT(rig.sent(), ElementsAre("POST /upload/drive/v3/files?uploadType=multipart&fields=id"));
  const auto made = rig.google.named(rig.kb, ".velmor-sync.lock");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].content, record);
}

TEST(DriveLocks, AFailedOrLostCreateNeverLeavesAnEmptyRecord) {
  // Step::cut(true) carries out the request and then loses the reply, while cut(false) loses it
  // before anything is made. The caller sees the same error, but one record or none is left
  // behind.
  struct Case {
    const char* what;
    Step step;
    std::string error_start;
    std::size_t records;
  } cases[] = {
      {"refused", Step::reply(500, "{}"), "Drive lock create failed (500 Internal Server Error)", 0},
      {"reply lost", Step::cut(true), "transfer closed", 1},
      {"not made", Step::cut(false), "transfer closed", 0},
  };
  for (const auto& c : cases) {
    DriveRig rig;
    rig.google.script(fake::route::kMultipart, {c.step});
    const std::string record = sync::lock_record("n1", kT0, "Dev 1", "install-1");
    try {
      rig.provider()->lock_write(as_span(record));
      // Does not end the test, so the request and record counts below are still checked for this
      // case.
      ADD_FAILURE() << c.what << ": no failure";
    } catch (const CommandError& e) {
      EXPECT_THAT(e.what(), ::testing::StartsWith(c.error_start)) << c.what;
    }
    EXPECT_EQ(rig.google.request_count(), 1u) << c.what;  // one attempt, never two records
    const auto made = rig.google.named(rig.kb, ".velmor-sync.lock");
    EXPECT_EQ(made.size(), c.records) << c.what;
    for (const auto& m : made) EXPECT_EQ(m.content, record) << c.what;
  }
}

TEST(DriveLocks, ListingTheRecords) {
  DriveRig rig;
  const std::string one = rig.google.add_file(rig.kb, ".velmor-sync.lock", "v2\ta\t1\tA\tia", dated(kT0));
  const std::string two =
      rig.google.add_file(rig.kb, ".velmor-sync.lock", "v2\tb\t2\tB\tib\xFF", dated(kT0 + 5000));
  rig.google.add_file(rig.kb, "other.md", "x");
  auto drive = rig.provider();
  // A LockFile holds the file's id, its text and its time in milliseconds. The stray 0xFF byte
  // comes back as the three-byte replacement character, so the text is valid UTF-8.
  EXPECT_THAT(drive->lock_list(), ElementsAre(sync::LockFile{one, "v2\ta\t1\tA\tia", kT0},
                                              sync::LockFile{two, "v2\tb\t2\tB\tib\xEF\xBF\xBD", kT0 + 5000}));

  // A record whose text cannot be had is listed with none.
  rig.google.script(fake::route::kMedia, {Step::reply(403, "{}")}, one);
  // The unreadable record stays in the list, so its holder is not mistaken for absent, and the
  // other record is unaffected.
  EXPECT_THAT(drive->lock_list(), ElementsAre(sync::LockFile{one, "", kT0}, ::testing::Field(&sync::LockFile::name, two)));

  // Without a time, 0.
  rig.google.script(fake::route::kList, {Step::reply(200, R"({"files":[{"id":")" + one + R"("}]})")});
  // The listing gave just the id; the text is fetched by a request of its own and is still there.
  EXPECT_THAT(drive->lock_list(), ElementsAre(sync::LockFile{one, "v2\ta\t1\tA\tia", 0}));

  // A query that keeps failing lists nothing, and is no error.
  rig.google.script(fake::route::kList, std::vector<Step>(4, Step::reply(503, "{}")));
  // Four failures are queued to outlast the retries; a further attempt would get the real listing
  // with its records.
  EXPECT_THAT(drive->lock_list(), IsEmpty());
}

TEST(DriveLocks, RemovingARecord) {
  DriveRig rig;
  const std::string one = rig.google.add_file(rig.kb, ".velmor-sync.lock", "x");
  auto drive = rig.provider();
  drive->lock_remove(one);
  EXPECT_FALSE(rig.google.item(one));
  EXPECT_NO_THROW(drive->lock_remove(one));  // another device got there first: 404
  rig.google.script(fake::route::kDelete, std::vector<Step>(4, Step::reply(500, "{}")));
  try {
    // Without the queued failures this unknown id would get a 404, which counts as removed; the
    // error must come from the 500 replies.
    drive->lock_remove("x");
    FAIL() << "removed";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()), "Drive lock delete failed (500 Internal Server Error)");
  }
}

// A long run writes its record again every half minute, the new one before
// the old one goes; a new record that cannot be made leaves the old listed.
TEST(DriveLocks, ARefreshWhoseCreateFailsLeavesThePreviousRecord) {
  DriveRig rig;
  auto drive = rig.provider();
  std::uint64_t now = kT0;
  sync::Clock clock;
  // The lock reads time through this reference, so setting now moves its clock without waiting.
  clock.now_ms = [&] { return now; };
  clock.sleep = [](std::chrono::milliseconds) {};
  // HeldLock is given a lock already written, so the first record is made here with the same nonce
  // and time.
  drive->lock_write(as_span(sync::lock_record("n1", kT0, "Dev 1", "install-1")));
  sync::HeldLock held(*drive, clock, "n1", "Dev 1", "install-1", kT0);

  // Lists the write times found in the records on Drive, one for each record, so a leftover old
  // record would show up as a second entry.
  auto stamps = [&] {
    std::vector<std::uint64_t> out;
    for (const auto& r : drive->lock_list()) out.push_back(sync::parse_lock(r.text)->ts);
    return out;
  };
  // A refresh is due as soon as the full interval has passed, not one millisecond later.
  now = kT0 + sync::kLockRefreshMs;
  rig.google.script(fake::route::kMultipart, {Step::reply(500, "{}")});
  EXPECT_NO_THROW(held.check());
  EXPECT_THAT(stamps(), ElementsAre(kT0));

  // The clock has not moved: the failed refresh was not counted as done, so the next check tries
  // again at once. This time the create works and the old record is removed, leaving a single
  // stamp.
  EXPECT_NO_THROW(held.check());
  EXPECT_THAT(stamps(), ElementsAre(kT0 + sync::kLockRefreshMs));
}

}  // namespace
