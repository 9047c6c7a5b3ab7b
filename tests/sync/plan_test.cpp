/*
 * Checks the sync planner on data built in memory. Each table row describes one path as seen by
 * the local side, the remote side, the base, the tombstones and the history; the parameterized
 * test turns it into the planner's maps, calls plan_sync, and compares the complete action and
 * warning lists. The tests after the table cover what one path cannot show: the order of actions
 * across paths, how to_map_dedup turns a raw listing into a map, and which digests count as empty
 * content.
 */
#include "sync/plan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "sync/hash.hpp"

using namespace velmor;
using namespace velmor::sync;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// Ends up inside the name of a conflict copy, so the expected name in the test body must change
// together with it.
constexpr const char* kTag = "Studio 1714000000";
const std::string E0 = "";                         // no digest reported
const std::string E1(kEmptyContentHash);           // the digest of zero bytes
// Has both a folder and an extension, so the conflict rows prove that the folder is kept and the
// tag goes before ".md".
constexpr const char* kPath = "notes/plan.md";

// A row that gives only a hash gets time 100 on that side. Two such sides are therefore equally
// old, and a row about times has to spell out the difference.
struct Side {
  std::string hash;
  std::uint64_t mtime = 100;
};
// Only the parts of a tombstone that rows vary; the test body adds the path and a device name.
struct Tomb {
  std::string hash;
  std::uint64_t ts;
};

using Kind = SyncAction::Kind;

// An empty l or r means the file is absent on that side. An empty b means no base entry at all,
// which differs from b holding E0: that is an entry whose digest is unknown.
struct Row {
  const char* label;
  std::optional<Side> l, r;
  std::optional<std::string> b;
  std::optional<Tomb> tomb;
  // Left empty, the path gets no history entry, rather than an entry with an empty list.
  std::vector<std::string> history;
  std::optional<Kind> want;  // nullopt: no action
  // Read only when want is Conflict. Rows that expect a warning still write false here, just to
  // reach the next field.
  bool local_newer = false;  // for Conflict
  bool warned = false;       // "no content hash on remote"
};

class PlanRow : public ::testing::TestWithParam<Row> {};

// Both lists are matched whole, so an extra action or an unexpected warning fails a row as surely
// as a missing one.
TEST_P(PlanRow, DecidesThePath) {
  const Row& row = GetParam();
  FileMap local, remote;
  BaseMap base;
  TombstoneMap tombstones;
  HistoryMap history;
  if (row.l) local[kPath] = FileEntry{kPath, row.l->hash, row.l->mtime, 1};
  if (row.r) remote[kPath] = FileEntry{kPath, row.r->hash, row.r->mtime, 1};
  // The base time is 0, which no row uses as a file time. A side can thus count as unchanged since
  // the base only through its hash.
  if (row.b) base[kPath] = BaseEntry{*row.b, 0};
  if (row.tomb) tombstones[kPath] = Tombstone{kPath, row.tomb->hash, row.tomb->ts, "Mac 1"};
  if (!row.history.empty()) history[kPath] = HistoryEntry{row.history, 1};

  std::vector<std::string> warnings;
  auto plan = plan_sync(local, remote, base, kTag, tombstones, history, &warnings);
  if (!row.want) {
    EXPECT_THAT(plan, IsEmpty());
  } else if (*row.want == Kind::Conflict) {
    // The flag tells which side is newer, with a tie going to local: times 100 and 100 expect
    // true, 99 against 100 expects false.
    EXPECT_THAT(plan, ElementsAre(SyncAction::conflict(kPath, "notes/plan (conflict Studio 1714000000).md",
                                                       row.local_newer)));
  } else {
    EXPECT_THAT(plan, ElementsAre(SyncAction{*row.want, kPath, "", false}));
  }
  if (row.warned) {
    EXPECT_THAT(warnings, ElementsAre("no content hash on remote: notes/plan.md (left as it is)"));
  } else {
    EXPECT_THAT(warnings, IsEmpty());
  }
}

// The decision table, row by row, with both spellings of empty content where
// a row reads it. A remote without a digest is unknown content: rows that
// would overwrite or delete it on that ground leave it with a warning.
INSTANTIATE_TEST_SUITE_P(
    Table, PlanRow,
    ::testing::Values(
        Row{"r1_same_content", Side{"A", 5}, Side{"A", 9}, {}, {}, {}, {}},
        Row{"r1_same_content_base_differs", Side{"A"}, Side{"A"}, "C", {}, {}, {}},
        Row{"r1_both_without_digest", Side{E0}, Side{E0}, {}, {}, {}, {}},
        Row{"r2_local_still_base", Side{"A"}, Side{"B"}, "A", {}, {}, Kind::Download},
        Row{"r2_remote_unknown_local_still_base", Side{"A"}, Side{E0}, "A", {}, {}, Kind::Download},
        Row{"r3_remote_still_base", Side{"A"}, Side{"B"}, "B", {}, {}, Kind::Upload},
        Row{"r3_remote_unknown_base_unknown", Side{"A"}, Side{E0}, E0, {}, {}, {}, false, true},
        Row{"r4_remote_empty", Side{"A"}, Side{E1}, {}, {}, {}, Kind::Upload},
        Row{"r4_remote_empty_base_neither", Side{"A"}, Side{E1}, "C", {}, {}, Kind::Upload},
        Row{"r4_both_empty_two_spellings", Side{E0}, Side{E1}, {}, {}, {}, Kind::Upload},
        Row{"r4_remote_unknown", Side{"A"}, Side{E0}, {}, {}, {}, {}, false, true},
        Row{"r4_remote_unknown_local_empty", Side{E1}, Side{E0}, {}, {}, {}, {}, false, true},
        Row{"r5_local_empty_digest", Side{E1}, Side{"B"}, {}, {}, {}, Kind::Download},
        Row{"r5_local_empty_text", Side{E0}, Side{"B"}, "C", {}, {}, Kind::Download},
        Row{"r6_local_is_an_older_remote_version", Side{"A"}, Side{"B"}, {}, {}, {"B", "A"}, Kind::Download},
        Row{"r6_not_with_a_base", Side{"A", 100}, Side{"B", 200}, "C", {}, {"B", "A"}, Kind::Conflict, false},
        Row{"r6_only_the_local_hash_counts", Side{"A", 100}, Side{"B", 100}, {}, {}, {"B"}, Kind::Conflict, true},
        Row{"r7_local_newer", Side{"A", 200}, Side{"B", 100}, {}, {}, {}, Kind::Conflict, true},
        Row{"r7_equal_times_go_to_local", Side{"A", 100}, Side{"B", 100}, {}, {}, {}, Kind::Conflict, true},
        Row{"r7_remote_newer", Side{"A", 99}, Side{"B", 100}, {}, {}, {}, Kind::Conflict, false},
        Row{"r7_remote_unknown", Side{"A"}, Side{E0}, "C", {}, {}, {}, false, true},
        Row{"r8_deleted_remotely", Side{"A"}, {}, "A", {}, {}, Kind::DeleteLocal},
        Row{"r9_changed_locally_deleted_remotely", Side{"A"}, {}, "C", {}, {}, Kind::Upload},
        Row{"r10_tombstone_after_the_file", Side{"A", 100}, {}, {}, Tomb{"A", 101}, {}, Kind::DeleteLocal},
        Row{"r11_tombstone_at_the_files_time", Side{"A", 100}, {}, {}, Tomb{"A", 100}, {}, Kind::Upload},
        Row{"r11_tombstone_of_other_content", Side{"A", 100}, {}, {}, Tomb{"B", 999}, {}, Kind::Upload},
        Row{"r11_new_local_file", Side{"A"}, {}, {}, {}, {}, Kind::Upload},
        Row{"r12_deleted_locally", {}, Side{"A"}, "A", {}, {}, Kind::DeleteRemote},
        Row{"r12_remote_unknown", {}, Side{E0}, E0, {}, {}, {}, false, true},
        Row{"r13_changed_remotely_deleted_locally", {}, Side{"B"}, "A", {}, {}, Kind::Download},
        Row{"r13_remote_unknown", {}, Side{E0}, "A", {}, {}, Kind::Download},
        Row{"r14_tombstone_after_the_file", {}, Side{"A", 100}, {}, Tomb{"A", 101}, {}, Kind::DeleteRemote},
        Row{"r14_remote_unknown", {}, Side{E0, 100}, {}, Tomb{E0, 101}, {}, {}, false, true},
        Row{"r15_tombstone_at_the_files_time", {}, Side{"A", 100}, {}, Tomb{"A", 100}, {}, Kind::Download},
        Row{"r15_new_remote_file", {}, Side{E0}, {}, {}, {}, Kind::Download},
        Row{"r16_base_only", {}, {}, "A", Tomb{"A", 999}, {}, {}}),
    [](const auto& info) { return std::string(info.param.label); });

// Paths are ordered by raw bytes, not alphabetically: "B" is 0x42, "Z" 0x5a, "a" 0x61 and the
// accented letter starts with 0xc3. Two paths yield nothing: same.md agrees on both sides, and
// gone.md is known only to the base.
TEST(PlanSync, ActionsComeInByteOrderOnePerPath) {
  FileMap local{{"a.md", {"a.md", "A", 1, 1}}, {"B.md", {"B.md", "B", 1, 1}}, {"same.md", {"same.md", "S", 1, 1}}};
  FileMap remote{{"\xc3\xa9.md", {"\xc3\xa9.md", "E", 1, 1}}, {"same.md", {"same.md", "S", 1, 1}},
                 {"Z/x.md", {"Z/x.md", "X", 1, 1}}};
  BaseMap base{{"gone.md", {"G", 0}}, {"a.md", {"A", 0}}};
  auto plan = plan_sync(local, remote, base, kTag, {}, {});
  EXPECT_THAT(plan, ElementsAre(SyncAction::upload("B.md"), SyncAction::download("Z/x.md"),
                                SyncAction::delete_local("a.md"), SyncAction::download("\xc3\xa9.md")));
}

// Traced for a.md: 5 is replaced by 9, the second 9 replaces the first because a tie goes to the
// later entry, and 8 loses. Every clash warns whichever entry wins, so four entries give three
// warnings, added after what the list already held.
TEST(ToMapDedup, KeepsTheNewestOfOnePathWithAWarningEach) {
  std::vector<std::string> warnings{"earlier"};
  auto map = to_map_dedup({{"a.md", "first", 5, 1}, {"b.md", "other", 1, 1}, {"a.md", "second", 9, 2},
                           {"a.md", "third", 9, 3}, {"a.md", "older", 8, 4}},
                          "remote", warnings);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(map.at("a.md").hash, "third");
  EXPECT_THAT(warnings, ElementsAre("earlier", "duplicate name on remote: a.md (kept the newest)",
                                    "duplicate name on remote: a.md (kept the newest)",
                                    "duplicate name on remote: a.md (kept the newest)"));
}

TEST(ToMapDedup, NamesThatCannotBeSyncedSafelyAreSkippedWithAWarning) {
  std::vector<std::string> warnings;
  std::vector<FileEntry> listing;
  // The name with a NUL needs its explicit length of 7, since a plain literal would end at "nul".
  // The last name holds a lone 0xe9 byte, which is not valid UTF-8.
  for (const std::string& p : std::vector<std::string>{"ok.md", "sub/ok.md", "../escape.md", "/etc/passwd", "a//b.md", "./a.md", "a/./b.md",
                        "a/..", "", "back\\slash.md", std::string("nul\0.md", 7), "caf\xe9.md"}) {
    listing.push_back({p, "h", 1, 1});
  }
  auto map = to_map_dedup(listing, "local", warnings);
  std::vector<std::string> kept;
  for (auto& [p, e] : map) kept.push_back(p);
  EXPECT_THAT(kept, ElementsAre("ok.md", "sub/ok.md"));
  // Twelve names less the two kept. Warnings follow the listing's order, which is what lets the
  // checks below pick them by index.
  ASSERT_EQ(warnings.size(), 10u);
  EXPECT_EQ(warnings[0], "unsyncable name on local: ../escape.md (skipped)");
  EXPECT_EQ(warnings[7], "unsyncable name on local: back\\slash.md (skipped)");
  // The invalid byte appears as U+FFFD (ef bf bd), so the message itself stays valid UTF-8.
  EXPECT_EQ(warnings[9], "unsyncable name on local: caf\xef\xbf\xbd.md (skipped)");
}

TEST(IsEmptyHash, BothSpellings) {
  EXPECT_TRUE(is_empty_hash(""));
  EXPECT_TRUE(is_empty_hash("d41d8cd98f00b204e9800998ecf8427e"));
  // The comparison is case-sensitive: the same digest in capitals counts as ordinary content.
  EXPECT_FALSE(is_empty_hash("D41D8CD98F00B204E9800998ECF8427E"));
}

}  // namespace
