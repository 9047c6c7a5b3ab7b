// The editor's holds and the pending-changes report.
#include "sync/holds.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/commands.hpp"
#include "support/test_app.hpp"
#include "support/unprivileged.hpp"
#include "sync/hash.hpp"
#include "sync/sync_test_util.hpp"

using namespace velmor;
using namespace velmor::testing;
namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

// Leaves the process-wide table as it found it: empty.
struct HoldsCleared {
  // The table is global and outlives a test, so a hold left behind would show up in the next one.
  // Clearing it in a destructor also covers a test that leaves early.
  ~HoldsCleared() {
    std::lock_guard lock(sync::LIVE_HOLD.mu);
    sync::LIVE_HOLD.by_module.clear();
  }
};

// Holds are kept per module and looked up by exact path, with no case folding, trimming or turning
// of "\" into "/". A call hands over the module's whole new set, so an empty list releases what it
// held.
TEST(Holds, ReplaceClearAndCompareByteForByte) {
  HoldsCleared cleared;
  sync::sync_set_hold("kb", {});  // a module that holds nothing: nothing to clear
  EXPECT_FALSE(sync::is_live_held("kb", "a.md"));

  // The repeated "a.md" must not count twice: the replacement further down has to leave no copy of
  // it held.
  sync::sync_set_hold("kb", {"a.md", "sub/b.md", "a.md"});
  sync::sync_set_hold("other", {"c.md"});
  struct Case {
    const char* module;
    const char* path;
    bool held;
  } cases[] = {
      {"kb", "a.md", true},        {"kb", "sub/b.md", true},  {"kb", "A.md", false},
      {"kb", "a.md ", false},      {"kb", "sub\\b.md", false}, {"kb", "c.md", false},
      {"other", "c.md", true},     {"KB", "a.md", false},     {"kb", "sub/B.md", false},
  };
  for (const auto& c : cases) EXPECT_EQ(sync::is_live_held(c.module, c.path), c.held) << c.module << " " << c.path;

  sync::sync_set_hold("kb", {"sub/b.md"});  // replaces, not adds
  EXPECT_FALSE(sync::is_live_held("kb", "a.md"));
  EXPECT_TRUE(sync::is_live_held("kb", "sub/b.md"));
  sync::sync_set_hold("kb", {});
  EXPECT_FALSE(sync::is_live_held("kb", "sub/b.md"));
  EXPECT_TRUE(sync::is_live_held("other", "c.md"));  // modules are separate
}

// Sets only the modification time; UTIME_OMIT leaves the access time alone. Milliseconds are split
// into seconds and nanoseconds, so 1234 becomes 1 s and 234000000 ns. A link would be dated
// itself, not its target. A failed ASSERT returns from this helper only, and the calling test runs
// on.
void set_mtime(const fs::path& p, std::uint64_t ms) {
  struct timespec times[2] = {{0, UTIME_OMIT},
                              {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A file is pending when the base does not know it, or when both its time and its content hash
// differ from the base entry. Time is the cheap first check, which is why "set-back.md" is
// expected to go unnoticed.
TEST(PendingWalk, ReportsWhatTheNextSyncWouldCarryUp) {
  TempDir dir;
  const std::uint64_t t0 = 1714000000000, t1 = 1714000999000;
  sync::BaseMap base;
  // Each file's content, the time it gets, and whether the base knows it.
  struct Case {
    const char* path;
    const char* content;
    std::uint64_t mtime;
    const char* base_content;  // nullptr: not in the base
    std::uint64_t base_mtime;
    bool pending;
  } cases[] = {
      {"same.md", "x", t0, "x", t0, false},
      {"touched.md", "x", t1, "x", t0, false},        // time moved, content did not
      {"set-back.md", "new", t0, "old", t0, false},   // content moved, time set back
      {"edited.md", "new", t1, "old", t0, true},
      {"new.md", "n", t0, nullptr, 0, true},
      {"sub/deep/new.md", "n", t0, nullptr, 0, true},  // "/"-separated
      {"Case.md", "n", t0, nullptr, 0, true},
      {".hidden/in.md", "n", t0, nullptr, 0, false},
      {"sub/.dot.md", "n", t0, nullptr, 0, false},
      {"a.part", "n", t0, nullptr, 0, false},
      {"x.part/in.md", "n", t0, nullptr, 0, false},
      {"notes.partial", "n", t0, nullptr, 0, true},
      {"back\\slash.md", "n", t0, nullptr, 0, false},  // a name sync will not carry
      {"latin\xE9.md", "n", t0, nullptr, 0, false},   // not UTF-8
  };
  std::vector<std::string> want;
  for (const auto& c : cases) {
    put(dir / c.path, c.content);
    set_mtime(dir / c.path, c.mtime);
    // The hash comes from base_content, not from what was just written, so "edited.md" holds "new"
    // on disk while the base still has the hash of "old".
    if (c.base_content) base[c.path] = sync::BaseEntry{sync::content_hash(std::string_view(c.base_content)), c.base_mtime};
    if (c.pending) want.push_back(c.path);
  }
  // A base entry without a file is not expected in the result: the report covers files to carry
  // up, not deletions.
  base["deleted.md"] = sync::BaseEntry{sync::content_hash(std::string_view("gone")), t0};
  put(dir / "outside/t.md", "x");
  // Both links lead to a file inside the walked folder that is itself up to date. If the walk
  // followed them, "link.md" or "linked/t.md" would turn up as unknown files and break the
  // comparison.
  fs::create_symlink(dir / "outside/t.md", dir / "link.md");
  fs::create_symlink(dir / "outside", dir / "linked");
  base["outside/t.md"] = sync::BaseEntry{sync::content_hash(std::string_view("x")), 0};  // time differs, same bytes
  // The result is compared as a whole, order included, and is expected in byte order: "Case.md"
  // comes before "edited.md".
  std::sort(want.begin(), want.end());

  EXPECT_EQ(sync::pending_against_base(dir.path(), base, base::FileOps::real()), want);
}

TEST(PendingWalk, AnUnreadableKnownFileIsPendingAndAnUnreadableFolderIsSkipped) {
  TempDir dir;
  open_to_all(dir.path());
  put(dir / "locked.md", "x");
  put(dir / "closed/in.md", "x");
  // The recorded time of 1 ms cannot match a file written just now, so the walk has to read
  // "locked.md" to compare it, and that read is refused.
  sync::BaseMap base{{"locked.md", {sync::content_hash(std::string_view("x")), 1}}};
  fs::permissions(dir / "locked.md", fs::perms::none);
  fs::permissions(dir / "closed", fs::perms::none);
  {
    Unprivileged nobody;
    EXPECT_THAT(sync::pending_against_base(dir.path(), base, base::FileOps::real()), ElementsAre("locked.md"));
  }
  // An ordinary user cannot empty a folder that has no permissions, so access is given back before
  // the test ends. "locked.md" needs no such step, as deleting a file depends on its folder's
  // bits.
  fs::permissions(dir / "closed", fs::perms::owner_all);
}

// The walk reaches the disk only through the file calls it is given: a read
// that fails there makes a known, touched file pending, and a name whose look-up
// fails there is left out, though the disk itself would answer both.
TEST(PendingWalk, EveryLookUpAndReadGoesThroughTheFileCalls) {
  TempDir dir;
  put(dir / "touched.md", "x");
  put(dir / "vanishing.md", "new");
  // 5000 against the base's 1000 gets the file past the time check, so its content must be read.
  set_mtime(dir / "touched.md", 5000);
  sync::BaseMap base{{"touched.md", {sync::content_hash(std::string_view("x")), 1000}}};
  base::FileOps ops = base::FileOps::real();
  ops.read = [](int, void*, std::size_t) -> long {
    errno = EIO;
    return -1;
  };
  ops.lstat = [](const char* path, struct stat* st) {
    if (std::string_view(path).ends_with("vanishing.md")) {
      errno = ENOENT;
      return -1;
    }
    return ::lstat(path, st);
  };
  EXPECT_THAT(sync::pending_against_base(dir.path(), base, ops), ElementsAre("touched.md"));
  // With the real calls the two answers swap: "touched.md" reads as the same bytes and drops out,
  // while "vanishing.md" is found and is new.
  EXPECT_THAT(sync::pending_against_base(dir.path(), base, base::FileOps::real()), ElementsAre("vanishing.md"));
}

struct PendingCommand : ::testing::Test {
  // Declared before `app`, whose paths are built from it; members are made in this order and
  // destroyed in reverse.
  TempDir dir;
  TestApp app{AppPaths{"app.test", dir / "data", dir / "config", dir / "cache", {}, {}}};
  TestExecutor exec;
  CommandTable table;
  PendingCommand() { register_all_commands(table); }
  Answer pending(const Json& args) { return call(table, app, exec, "sync_pending", args); }
};

TEST_F(PendingCommand, NeverSyncedIsNotRecordedWhateverTheFolderHolds) {
  put(dir / "kb/a.md", "x");
  const Json args{{"localRoot", (dir / "kb").string()}, {"remoteKey", "/mnt/hub"}};
  EXPECT_EQ(pending(args), Answer::success(Json::parse(R"({"recorded":false,"pending":[]})")));

  // An empty base is the same as none.
  sync::save_base(sync::base_index_path(app, (dir / "kb").string(), "/mnt/hub", real_ops()), {}, real_ops());
  EXPECT_EQ(pending(args), Answer::success(Json::parse(R"({"recorded":false,"pending":[]})")));

  // Now "a.md" differs from the base in time and hash, and "b.md" is not in it, so both are
  // reported.
  sync::save_base(sync::base_index_path(app, (dir / "kb").string(), "/mnt/hub", real_ops()),
                  {{"a.md", {sync::content_hash(std::string_view("old")), 1}}}, real_ops());
  put(dir / "kb/b.md", "y");
  EXPECT_EQ(pending(args).text, R"({"recorded":true,"pending":["a.md","b.md"]})");
  // The same root against another remote key has its own base.
  EXPECT_EQ(pending({{"localRoot", (dir / "kb").string()}, {"remoteKey", "drive:/kb"}}).text,
            R"({"recorded":false,"pending":[]})");
}

TEST_F(PendingCommand, ArgumentsAreCheckedByKeyAndCommand) {
  EXPECT_EQ(pending({{"localRoot", "/x"}}),
            Answer::failure("invalid args `remoteKey` for command `sync_pending`: command sync_pending missing "
                            "required key remoteKey"));
  EXPECT_EQ(call(table, app, exec, "sync_set_hold", Json{{"module", "kb"}}),
            Answer::failure("invalid args `paths` for command `sync_set_hold`: command sync_set_hold missing "
                            "required key paths"));
  // Needed from here on, because the next call is the first in this test that really sets a hold.
  HoldsCleared cleared;
  EXPECT_EQ(call(table, app, exec, "sync_set_hold", Json{{"module", "kb"}, {"paths", {"a.md"}}}),
            Answer::success(nullptr));
  EXPECT_TRUE(sync::is_live_held("kb", "a.md"));
}

}  // namespace
