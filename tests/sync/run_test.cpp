// One sync run against a fake store: what each way out writes (line, base,
// journal, hub file, cursor), its shortcuts, the guard, the busy retry and
// journal recovery.
#include "sync/run.hpp"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/error.hpp"
#include "sync/lock.hpp"
#include "sync/run_rig.hpp"

using namespace velmor;
using namespace velmor::testing;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

std::string h(std::string_view s) { return sync::content_hash(s); }

std::string journal_json(const sync::JournalMap& j) { return sync::encode_journal(j); }

void throw_on(FakeHub& hub, std::string op, std::string rel, std::string message) {
  hub.hook = [op, rel, message](std::string_view o, const std::string& r) {
    if (o == op && (rel.empty() || r == rel)) throw CommandError(message);
  };
}

// ---------------------------------------------------------------------------
// The outcome table. The fixture: a.md and c.md agree on both sides, b.md was
// edited here; the base knows all three from an earlier run (times 1); the
// journal holds a finished upload of c.md; the store has an identity and a
// cursor, and no hub file was written yet.

struct OutcomeRow {
  const char* name;
  std::function<void(RunRig&)> setup;
  std::string line;  // "" for none; times masked
  enum class Base { Unchanged, Settled, Recovered, Progress, Failed } base;
  enum class Journal { Unchanged, Deleted, Unfinished } journal;
  bool hub_recorded;
  bool cursor_stored;
  std::string error;  // "" for a success
};

const sync::BaseMap kOldBase = {{"a.md", {h("A"), 1}}, {"b.md", {h("B"), 1}}, {"c.md", {h("C"), 1}}};
const sync::JournalMap kOldJournal = {{"c.md", {sync::Intent{true, h("C")}}}};

class Outcomes : public ::testing::TestWithParam<OutcomeRow> {};

TEST_P(Outcomes, EachWayOutWritesWhatItShould) {
  const OutcomeRow& row = GetParam();
  RunRig rig;
  rig.put_both("a.md", "A");
  rig.put_hub("b.md", "B");
  rig.put_local("b.md", "B2");
  rig.put_both("c.md", "C");
  sync::save_base(rig.base, kOldBase, real_ops());
  put(rig.journal(), journal_json(kOldJournal));
  rig.remote.identity = "hub-1";
  rig.remote.cursor = "cur-2";
  row.setup(rig);
  const std::string base_before = fs::is_regular_file(rig.base) ? slurp(rig.base) : "";

  sync::RunOutcome out = rig.run();

  EXPECT_EQ(out.ok(), row.error.empty());
  EXPECT_EQ(out.error, row.error);
  if (row.line.empty()) {
    EXPECT_THAT(rig.lines, IsEmpty());
  } else {
    EXPECT_THAT(rig.masked_lines(), ElementsAre(row.line));
  }

  const sync::BaseMap base = sync::load_base(rig.base, real_ops());
  switch (row.base) {
    case OutcomeRow::Base::Unchanged:
      EXPECT_EQ(slurp(rig.base), base_before);
      break;
    case OutcomeRow::Base::Failed:
      EXPECT_TRUE(fs::is_directory(rig.base));
      break;
    case OutcomeRow::Base::Recovered: {
      // The journal's finished upload is taken over; nothing else moves.
      sync::BaseMap want = kOldBase;
      want["c.md"] = {h("C"), 0};
      EXPECT_EQ(base, want);
      break;
    }
    case OutcomeRow::Base::Settled:
    case OutcomeRow::Base::Progress: {
      ASSERT_EQ(base.size(), 3u);
      EXPECT_EQ(base.at("a.md").hash, h("A"));
      EXPECT_NE(base.at("a.md").mtime_ms, 1u) << "refreshed from the listing";
      EXPECT_EQ(base.at("b.md").hash, row.base == OutcomeRow::Base::Settled ? h("B2") : h("B"));
      EXPECT_EQ(base.at("c.md").hash, h("C"));
      break;
    }
  }
  switch (row.journal) {
    case OutcomeRow::Journal::Unchanged:
      EXPECT_EQ(sync::FileJournal(rig.journal(), real_ops()).load(), kOldJournal);
      break;
    case OutcomeRow::Journal::Deleted:
      EXPECT_FALSE(fs::exists(rig.journal()));
      break;
    case OutcomeRow::Journal::Unfinished:
      EXPECT_EQ(sync::FileJournal(rig.journal(), real_ops()).load(),
                (sync::JournalMap{{"b.md", {sync::Intent{true, h("B2")}}}}));
      break;
  }
  EXPECT_EQ(RunRig::read_opt(rig.hub_file()), row.hub_recorded ? std::optional<std::string>("hub-1") : std::nullopt);
  EXPECT_EQ(rig.remote.stored_cursors, row.cursor_stored ? std::vector<std::string>{"cur-2"} : std::vector<std::string>{});
}

const std::string kLine = "module=/hub base_before=3 ";

INSTANTIATE_TEST_SUITE_P(
    Run, Outcomes,
    ::testing::Values(
        OutcomeRow{"ListingErrorBeforeTheLock",
                   [](RunRig& r) { throw_on(r.remote, "list", "", "The hub is offline."); }, "",
                   OutcomeRow::Base::Unchanged, OutcomeRow::Journal::Unchanged, false, false, "The hub is offline."},
        OutcomeRow{"RemoteUnchanged",
                   [](RunRig& r) {
                     r.put_local("b.md", "B");
                     r.remote.hint = FakeHub::Hint::True;
                   },
                   kLine + "base_after=3 up=0 down=0 delL=0 delR=0 conflict=0 warn=0 locks_seen=0 fast=2 took=#ms",
                   OutcomeRow::Base::Unchanged, OutcomeRow::Journal::Unchanged, true, false, ""},
        OutcomeRow{"HeldOnlyBaseSaveFailed",
                   [](RunRig& r) {
                     r.held = {"b.md"};
                     fs::remove(r.base);
                     fs::create_directories(r.base);  // a folder where the file goes: the save fails
                   },
                   "", OutcomeRow::Base::Failed, OutcomeRow::Journal::Unchanged, false, false,
                   "Is a directory (os error 21)"},
        OutcomeRow{"NothingToDo", [](RunRig& r) { r.put_local("b.md", "B"); },
                   kLine + "base_after=3 up=0 down=0 delL=0 delR=0 conflict=0 defer=0 warn=0 locks_seen=0 fast=1 "
                           "took=#ms list=#",
                   OutcomeRow::Base::Progress, OutcomeRow::Journal::Deleted, true, true, ""},
        OutcomeRow{"LockNeverAcquired",
                   [](RunRig& r) { throw_on(r.remote, "lock_write", "", "The hub refused the lock."); },
                   kLine + "ERROR=The hub refused the lock. took=#ms", OutcomeRow::Base::Unchanged,
                   OutcomeRow::Journal::Unchanged, false, false, "The hub refused the lock."},
        OutcomeRow{"ErrorUnderTheLockBeforeTheExecutor",
                   [](RunRig& r) {
                     throw_on(r.remote, "read_opt", ".velmor-tombstones.json", "Tombstones unreadable.");
                   },
                   kLine + "ERROR=Tombstones unreadable. took=#ms", OutcomeRow::Base::Recovered,
                   OutcomeRow::Journal::Unchanged, true, false, "Tombstones unreadable."},
        OutcomeRow{"ExecutorError", [](RunRig& r) { throw_on(r.remote, "write", "b.md", "Disk full on the hub."); },
                   kLine + "ERROR=Disk full on the hub. took=#ms", OutcomeRow::Base::Progress,
                   OutcomeRow::Journal::Unfinished, true, false, "Disk full on the hub."},
        OutcomeRow{"Success", [](RunRig&) {},
                   kLine + "base_after=3 up=1 down=0 delL=0 delR=0 conflict=0 defer=0 warn=0 locks_seen=1 took=#ms "
                           "list=# lock=# exec=#",
                   OutcomeRow::Base::Settled, OutcomeRow::Journal::Deleted, true, true, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST(RunStart, AnotherStoreBehindThePairForgetsTheBase) {
  struct Case {
    const char* name;
    bool base_has_entries;
    std::string suffix;
  };
  for (const Case& c : {Case{"with a base", true, " hub_changed=1"}, Case{"empty base", false, ""}}) {
    SCOPED_TRACE(c.name);
    RunRig rig;
    rig.put_both("a.md", "A");
    rig.put_local("only-here.md", "L");
    if (c.base_has_entries) sync::save_base(rig.base, {{"a.md", {h("A"), 1}}, {"gone.md", {h("G"), 1}}}, real_ops());
    put(rig.journal(), journal_json(kOldJournal));
    put(rig.hub_file(), "old-hub\n");
    rig.remote.identity = "new-hub";
    rig.remote.hint = FakeHub::Hint::True;  // never taken after a reset

    ASSERT_TRUE(rig.run().ok());

    ASSERT_EQ(rig.lines.size(), 1u);
    EXPECT_THAT(rig.lines[0], HasSubstr(kLine.substr(0, kLine.size() - 2) + "0 "));
    EXPECT_THAT(rig.lines[0], HasSubstr("locks_seen=1" + c.suffix + " took="));
    EXPECT_EQ(rig.hub_text("only-here.md"), "L") << "gone.md's base entry did not turn this into a deletion";
    EXPECT_FALSE(fs::exists(rig.journal()));
    EXPECT_EQ(slurp(rig.hub_file()), "new-hub");
  }
}

TEST(RunStart, AHubFileThatCannotBeReadFailsTheRunBeforeAnythingIsRemoved) {
  // The store behind the pair changed, and the record of the old one cannot
  // be read: the old base would turn every file the new store lacks into a
  // deletion here.
  RunRig rig;
  rig.put_local("a.md", "A");
  rig.put_local("b.md", "B");
  rig.put_both("c.md", "C");
  sync::save_base(rig.base, {{"a.md", {h("A"), 1}}, {"b.md", {h("B"), 1}}, {"c.md", {h("C"), 1}}}, real_ops());
  fs::create_directories(rig.hub_file());  // read fails: it is a folder
  rig.remote.identity = "new-hub";

  const sync::RunOutcome outcome = rig.run();

  EXPECT_FALSE(outcome.ok());
  EXPECT_EQ(rig.local_text("a.md"), "A");
  EXPECT_EQ(rig.local_text("b.md"), "B");
  EXPECT_EQ(rig.remote.lock_writes, 0) << "stopped before the lock";
  EXPECT_EQ(sync::load_base(rig.base, real_ops()).size(), 3u);
}

// A side unmounted or moved away after the run began: fewer files than
// the guard counts, so only the run itself can keep their copies on the
// other side from being removed.
TEST(VanishedRoot, AFolderGoneMidRunEndsItAndRemovesNothing) {
  struct Case {
    const char* what;
    bool hub;                // which folder goes: the hub, or the folder to sync
    std::string op, rel;     // the hub operation before which it goes
  } cases[] = {
      {"the folder to sync, after the first look", false, "lock_write", ""},
      {"the sync folder, after the first look", true, "lock_write", ""},
      {"the sync folder, before a copy into it", true, "write", "new.md"},
  };
  for (const auto& c : cases) {
    RunRig rig;
    rig.remote.with_label("The sync folder");
    rig.put_both("a.md", "A");
    rig.put_both("b.md", "B");
    rig.put_local("new.md", "N");
    sync::save_base(rig.base, {{"a.md", {h("A"), 1}}, {"b.md", {h("B"), 1}}}, real_ops());
    const fs::path gone = c.hub ? rig.hub_root : rig.local_root;
    const fs::path moved = rig.dir / "moved";
    rig.remote.hook = [&](std::string_view op, const std::string& rel) {
      if (op == c.op && (c.rel.empty() || rel == c.rel) && fs::exists(gone)) fs::rename(gone, moved);
    };

    const sync::RunOutcome outcome = rig.run();

    EXPECT_EQ(outcome.error, std::string(c.hub ? "The sync folder" : "The folder to sync") + " was not found: " +
                                 gone.string() + ". Sync did not run, so nothing was removed.")
        << c.what;
    EXPECT_FALSE(fs::exists(gone)) << c.what << ": made again";
    const fs::path other = c.hub ? rig.local_root : rig.hub_root;
    EXPECT_EQ(RunRig::read_opt(other / "a.md"), "A") << c.what;
    EXPECT_EQ(RunRig::read_opt(other / "b.md"), "B") << c.what;
    EXPECT_EQ(RunRig::read_opt(moved / "a.md"), "A") << c.what;
    EXPECT_EQ(RunRig::read_opt(moved / "b.md"), "B") << c.what;
    EXPECT_EQ(sync::load_base(rig.base, real_ops()).size(), 2u) << c.what;
  }
}

// The shared state files are read once per run, even where the run rewrites
// them; one too large for any real hub is not read at all, and its records
// count as none, which removes nothing.
TEST(RemoteStateFiles, ReadOnceAndAnOversizedOneIsPassedOverWithAWarning) {
  for (const bool oversized : {false, true}) {
    RunRig rig;
    rig.put_both("a.md", "A");
    rig.put_local("gone.md", "G");
    rig.put_local("new.md", "N");
    sync::save_base(rig.base, {{"a.md", {h("A"), 1}}}, real_ops());
    // Another device removed gone.md after this copy was written: a readable
    // tombstone removes it here too.
    const std::string tomb = R"([{"path":"gone.md","hash":")" + h("G") + R"(","ts":4102444800000,"device":"Other 1"}])";
    rig.put_hub(std::string(sync::kTombstonesFile), tomb);
    rig.put_hub(std::string(sync::kHistoryFile), R"({"a.md":{"h":[")" + h("A") + R"("],"t":1}})");
    if (oversized) {
      for (auto f : {sync::kTombstonesFile, sync::kHistoryFile}) {
        fs::resize_file(rig.hub_root / std::string(f), 200'000'000);
      }
    }
    std::map<std::string, int> reads;
    rig.remote.hook = [&](std::string_view op, const std::string& rel) {
      if (op == "read_opt") ++reads[rel];
    };

    const sync::RunOutcome outcome = rig.run();

    ASSERT_TRUE(outcome.ok()) << outcome.error;
    EXPECT_EQ(rig.hub_text("new.md"), "N");
    const std::string what = oversized ? "oversized" : "ordinary";
    EXPECT_EQ(reads[std::string(sync::kTombstonesFile)], oversized ? 0 : 1) << what;
    EXPECT_EQ(reads[std::string(sync::kHistoryFile)], oversized ? 0 : 1) << what << ": rewritten without a second read";
    EXPECT_EQ(sync::read_history(rig.remote).count("new.md"), 1u) << what;
    if (oversized) {
      EXPECT_EQ(rig.local_text("gone.md"), "G");
      EXPECT_THAT(outcome.report->warnings,
                  ElementsAre("damaged state file on remote: .velmor-tombstones.json (larger than 16 MiB, taken as empty)",
                              "damaged state file on remote: .velmor-history.json (larger than 16 MiB, taken as empty)"));
    } else {
      EXPECT_EQ(rig.local_text("gone.md"), std::nullopt);
      EXPECT_THAT(outcome.report->warnings, IsEmpty());
    }
  }
}

TEST(RunStart, NoHubFileYetResetsNothingAndIsWrittenAtTheEnd) {
  RunRig rig;
  rig.put_both("a.md", "A");
  sync::save_base(rig.base, {{"a.md", {h("A"), 1}}}, real_ops());
  rig.remote.identity = "hub-1";
  ASSERT_TRUE(rig.run().ok());
  EXPECT_THAT(rig.lines[0], HasSubstr("base_before=1 base_after=1 "));
  EXPECT_EQ(slurp(rig.hub_file()), "hub-1");
}

// A base or a journal kept while no hub file names its store would be taken
// for the next store the pair is pointed at, and every file that store lacks
// would read as deleted here. The first run against a store ends in several
// ways; whatever it left, the run after a switch of folders removes nothing.
TEST(RunStart, WhatARunKeepsStandsBesideAHubFileThatNamesItsStore) {
  base::FileOps no_hub_file = real_ops();
  no_hub_file.rename = [](const char* from, const char* to) {
    if (std::string_view(to).ends_with(".hub")) {
      errno = EIO;
      return -1;
    }
    return ::rename(from, to);
  };
  struct Case {
    const char* name;
    bool hub_file_fails;
    bool copy_fails;  // an upload fails after b.md came down and the journal was saved
  };
  for (const Case& c : {Case{"the hub file cannot be written", true, false},
                        Case{"the run fails after its copies began", false, true},
                        Case{"both", true, true}}) {
    SCOPED_TRACE(c.name);
    RunRig rig;
    rig.put_both("a.md", "A");
    rig.put_hub("b.md", "B");
    rig.put_local("c.md", "C");
    rig.remote.identity = "folder-1";
    rig.options.parallel = 1;
    if (c.hub_file_fails) rig.ops = &no_hub_file;
    if (c.copy_fails) throw_on(rig.remote, "write", "c.md", "Disk full on the hub.");
    EXPECT_EQ(rig.run().ok(), !c.copy_fails);
    EXPECT_EQ(rig.local_text("b.md"), "B");

    // The user points sync at another folder, which has only a.md.
    rig.ops = nullptr;
    rig.remote.hook = nullptr;
    rig.remote.identity = "folder-2";
    fs::remove(rig.hub_root / "b.md");
    fs::remove(rig.hub_root / "c.md");
    ASSERT_TRUE(rig.run().ok());
    EXPECT_EQ(rig.local_text("b.md"), "B");
    EXPECT_EQ(rig.hub_text("b.md"), "B");
    EXPECT_EQ(rig.hub_text("c.md"), "C");
    EXPECT_EQ(slurp(rig.hub_file()), "folder-2");
  }
}

TEST(RunStart, RestoreBringsBackWhatTheTombstonesWouldRemove) {
  RunRig rig;
  rig.put_local("kept.md", "K");
  rig.put_local("x.md", "X");
  sync::save_base(rig.base, {{"kept.md", {h("K"), 1}}, {"x.md", {h("X"), 1}}}, real_ops());
  put(rig.journal(), journal_json(kOldJournal));
  rig.put_hub(".velmor-tombstones.json",
              sync::encode_tombstones({{"x.md", sync::Tombstone{"x.md", h("X"), kRunNow, "Other 1"}}}));
  rig.remote.hint = FakeHub::Hint::True;
  rig.options.restore = true;

  ASSERT_TRUE(rig.run().ok());

  EXPECT_THAT(rig.lines[0], HasSubstr("base_before=0 base_after=2 up=2 "));
  EXPECT_EQ(rig.local_text("x.md"), "X");
  EXPECT_EQ(rig.hub_text("x.md"), "X");
  EXPECT_FALSE(fs::exists(rig.journal()));
}

TEST(FastPaths, RemoteUnchangedAppliesUnlessAnUnheldLocalFileDiffers) {
  struct Case {
    const char* name;
    std::function<void(RunRig&)> setup;
    bool fast;
  };
  const Case cases[] = {
      {"held new local file", [](RunRig& r) { r.put_local("new.md", "N"), r.held = {"new.md"}; }, true},
      {"held base entry missing locally",
       [](RunRig& r) {
         fs::remove(r.local_root / "b.md");
         r.held = {"b.md"};
       },
       true},
      {"unheld edit", [](RunRig& r) { r.put_local("b.md", "B2"); }, false},
      {"unheld new file", [](RunRig& r) { r.put_local("new.md", "N"); }, false},
      {"unheld local deletion", [](RunRig& r) { fs::remove(r.local_root / "b.md"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig rig;
    rig.put_both("a.md", "A");
    rig.put_both("b.md", "B");
    sync::save_base(rig.base, {{"a.md", {h("A"), 1}}, {"b.md", {h("B"), 1}}}, real_ops());
    rig.remote.hint = FakeHub::Hint::True;
    c.setup(rig);
    ASSERT_TRUE(rig.run().ok());
    ASSERT_EQ(rig.lines.size(), 1u);
    EXPECT_EQ(rig.lines[0].find(" fast=2 ") != std::string::npos, c.fast) << rig.lines[0];
    EXPECT_EQ(rig.remote.lists, c.fast ? 0 : 2) << "the fast path never lists the store";
  }
}

TEST(FastPaths, AnAllHeldPlanTakesNoLockAndLeavesTheJournal) {
  RunRig rig;
  rig.put_both("a.md", "A");
  rig.put_hub("b.md", "B");
  rig.put_local("b.md", "B-edit");
  sync::save_base(rig.base, {{"a.md", {h("A"), 1}}, {"b.md", {h("B"), 1}}}, real_ops());
  put(rig.journal(), journal_json(kOldJournal));
  rig.held = {"b.md"};

  sync::RunOutcome out = rig.run();

  ASSERT_TRUE(out.ok());
  EXPECT_EQ(out.report->deferred, 1u);
  EXPECT_EQ(rig.remote.lock_writes, 0);
  EXPECT_EQ(rig.hub_text("b.md"), "B");
  EXPECT_EQ(sync::FileJournal(rig.journal(), real_ops()).load(), kOldJournal);
  EXPECT_THAT(rig.masked_lines(),
              ElementsAre("module=/hub base_before=2 base_after=2 up=0 down=0 delL=0 delR=0 conflict=0 defer=1 "
                          "warn=0 locks_seen=0 fast=1 took=#ms list=#"));
  const sync::BaseMap base = sync::load_base(rig.base, real_ops());
  EXPECT_NE(base.at("a.md").mtime_ms, 1u) << "refreshed from the listing";
  EXPECT_EQ(base.at("b.md"), (sync::BaseEntry{h("B"), 1})) << "the held change is still to come";
}

// The cursor is only kept when the run left nothing behind: the next run
// with an unchanged store would otherwise skip the waiting change.
TEST(ChangeCursor, StoredOnlyWhenNothingWasLeftBehind) {
  struct Case {
    const char* name;
    std::function<void(RunRig&)> setup;
    bool stored;
  };
  const Case cases[] = {
      {"empty plan", [](RunRig&) {}, true},
      {"clean success", [](RunRig& r) { r.put_hub("new.md", "N"); }, true},
      {"held-only plan", [](RunRig& r) { r.put_hub("b.md", "B-remote"), r.held = {"b.md"}; }, false},
      {"success with a held action",
       [](RunRig& r) {
         r.put_hub("new.md", "N");
         r.put_hub("b.md", "B-remote");
         r.held = {"b.md"};
       },
       false},
      {"success with a deferred action",
       [](RunRig& r) {
         r.put_hub("b.md", "B-remote");
         // The local file changes after the listing: the download waits.
         r.remote.hook = [&r](std::string_view op, const std::string& rel) {
           if (op == "read" && rel == "b.md") RunRig::write_file(r.local_root / "b.md", "B-local-late");
         };
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig rig;
    rig.put_both("a.md", "A");
    rig.put_both("b.md", "B");
    sync::save_base(rig.base, {{"a.md", {h("A"), 1}}, {"b.md", {h("B"), 1}}}, real_ops());
    rig.remote.cursor = "cur-1";
    rig.remote.hint = FakeHub::Hint::Cursor;
    c.setup(rig);
    ASSERT_TRUE(rig.run().ok());
    EXPECT_EQ(rig.remote.stored_cursors.size(), c.stored ? 1u : 0u);

    // What was left waits for the next run even though the store did not
    // change in between.
    rig.held.clear();
    rig.remote.hook = nullptr;
    rig.lines.clear();
    ASSERT_TRUE(rig.run().ok());
    if (!c.stored) {
      EXPECT_EQ(rig.lines[0].find(" fast=2 "), std::string::npos) << rig.lines[0];
      EXPECT_EQ(rig.local_text("b.md"), rig.hub_text("b.md"));
    }
  }
}

TEST(FastPaths, AnEmptyPlanWithoutAHintRefreshesTheBaseAndDropsTheJournal) {
  RunRig rig;
  rig.put_both("a.md", "A");
  sync::save_base(rig.base, {{"a.md", {h("A"), 1}}}, real_ops());
  put(rig.journal(), journal_json(kOldJournal));
  ASSERT_TRUE(rig.run().ok());
  EXPECT_THAT(rig.lines[0], HasSubstr(" defer=0 warn=0 locks_seen=0 fast=1 "));
  EXPECT_FALSE(fs::exists(rig.journal()));
  EXPECT_EQ(sync::load_base(rig.base, real_ops()).at("a.md").mtime_ms, rig.local.mtime("a.md"));

  // Run again with nothing changed: the base already says it all, and the
  // file is left as it is (a write would replace it with a new file).
  struct stat st_before, st_after;
  ASSERT_EQ(::stat(rig.base.c_str(), &st_before), 0);
  ASSERT_TRUE(rig.run().ok());
  ASSERT_EQ(::stat(rig.base.c_str(), &st_after), 0);
  EXPECT_EQ(st_after.st_ino, st_before.st_ino);
  // A change on one side is written.
  rig.put_both("b.md", "B");
  ASSERT_TRUE(rig.run().ok());
  EXPECT_TRUE(sync::load_base(rig.base, real_ops()).contains("b.md"));
}

// ---------------------------------------------------------------------------

TEST(Guard, TripsOnHalfOfASideAndAtLeastThree) {
  struct Case {
    const char* name;
    int local_files;   // files on both sides, all in the base
    int removed_here;  // removed from the hub: local deletions planned
    int held_removed;  // of those, held
    bool allow;
    std::string guard;  // "" when the run goes ahead
  };
  const Case cases[] = {
      {"3 of 6", 6, 3, 0, false, R"({"deleteLocal":3,"localTotal":6,"deleteRemote":0,"remoteTotal":3})"},
      {"3 of 7", 7, 3, 0, false, ""},
      {"2 of 2", 2, 2, 0, false, ""},
      {"held deletions are not counted but held files are", 6, 4, 2, false, ""},
      {"4 of 6 with one held", 6, 4, 1, false, R"({"deleteLocal":3,"localTotal":6,"deleteRemote":0,"remoteTotal":2})"},
      {"allowed", 6, 3, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig rig;
    sync::BaseMap base;
    for (int i = 0; i < c.local_files; ++i) {
      const std::string name = "n" + std::to_string(i) + ".md";
      rig.put_local(name, name);
      if (i >= c.removed_here) rig.put_hub(name, name);
      if (i < c.held_removed) rig.held.insert(name);
      base[name] = {h(name), 1};
    }
    sync::save_base(rig.base, base, real_ops());
    rig.options.allow_mass_delete = c.allow;

    sync::RunOutcome out = rig.run();

    if (c.guard.empty()) {
      ASSERT_TRUE(out.ok()) << out.error;
      EXPECT_EQ(out.report->deleted_local, static_cast<unsigned>(c.removed_here - c.held_removed));
      continue;
    }
    EXPECT_EQ(out.error, "sync-guard:" + c.guard);
    EXPECT_THAT(rig.masked_lines(), ElementsAre("module=/hub base_before=" + std::to_string(c.local_files) +
                                                " GUARD=" + c.guard + " took=#ms"));
    EXPECT_TRUE(fs::exists(rig.local_root / "n0.md")) << "nothing was removed";
    EXPECT_EQ(sync::load_base(rig.base, real_ops()).size(), static_cast<std::size_t>(c.local_files));
  }
}

TEST(Lock, BusyThenFreeSixSecondsLaterIsOneRunAndOneLine) {
  RunRig rig;
  rig.put_local("a.md", "A");
  const std::string other = sync::lock_record("n-other", kRunNow, "Other 1714000000", "install-2");
  rig.put_hub(".velmor-sync.lock", other);
  std::vector<std::chrono::milliseconds> sleeps;
  rig.clock.sleep = [&](std::chrono::milliseconds d) {
    sleeps.push_back(d);
    rig.fake.advance(static_cast<std::uint64_t>(d.count()));
    if (d == std::chrono::seconds(6)) fs::remove(rig.hub_root / ".velmor-sync.lock");  // the other device ends
  };

  sync::RunOutcome out = rig.run();

  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_THAT(sleeps, ElementsAre(std::chrono::seconds(6), std::chrono::milliseconds(900)));
  EXPECT_THAT(rig.masked_lines(),
              ElementsAre("module=/hub base_before=0 base_after=1 up=1 down=0 delL=0 delR=0 conflict=0 defer=0 "
                          "warn=0 locks_seen=1 took=#ms list=# lock=# exec=#"));
  EXPECT_THAT(rig.lines[0], HasSubstr(" took=6900ms list=0 lock=6900 exec=0")) << "the wait is the lock's time";
  EXPECT_FALSE(fs::exists(rig.hub_root / ".velmor-sync.lock"));
}

TEST(Lock, BusyTwiceFailsWithTheBusyTextAfterOneRetry) {
  RunRig rig;
  rig.put_local("a.md", "A");
  rig.put_hub(".velmor-sync.lock", sync::lock_record("n-other", kRunNow, "Other 1714000000", "install-2"));
  sync::RunOutcome out = rig.run();
  EXPECT_EQ(out.error, "Another device is syncing this folder (Other 1714000000). Try again in a moment.");
  EXPECT_EQ(rig.fake.now(), kRunNow + 6000);
  EXPECT_THAT(rig.masked_lines(), ElementsAre("module=/hub base_before=0 ERROR=" + out.error + " took=#ms"));
  EXPECT_FALSE(fs::exists(rig.base)) << "the lock was never held: no base is written";
}

TEST(Journal, AFinishedUploadIsTakenIntoTheBaseBeforePlanning) {
  RunRig rig;
  // The earlier run uploaded x.md and died before recording it; x.md was
  // then edited here. Recovered, this is a plain upload; otherwise both
  // sides would differ with no base: a conflict.
  rig.put_hub("x.md", "first");
  rig.put_local("x.md", "second");
  put(rig.journal(), journal_json({{"x.md", {sync::Intent{true, h("first")}}}}));

  sync::RunOutcome out = rig.run();

  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_EQ(out.report->uploaded, 1u);
  EXPECT_EQ(out.report->conflicts, 0u);
  EXPECT_EQ(rig.hub_text("x.md"), "second");
}

// A download from the hub folder is read and written beside its local file
// in the lock's wait. Under the lock it is put in place only if the listing
// there still has those bytes and the local file is still as listed; a
// prepared copy that goes unused leaves no part file behind.
TEST(LockWait, DownloadsPreparedInTheWaitAreUsedOnlyWhileStillCurrent) {
  struct Case {
    const char* name;
    std::function<void(RunRig&)> under_lock;  // just before the hub is listed under the lock
    std::optional<std::string> local_after;
    std::size_t downloaded, deferred;
    int hub_reads;  // of n.md, in the whole run
  } cases[] = {
      {"unchanged: the prepared copy is the copy", [](RunRig&) {}, "v1", 1, 0, 1},
      {"the hub file changed meanwhile: fetched again",
       [](RunRig& r) { r.put_hub("n.md", "v2 from another device"); }, "v2 from another device", 1, 0, 2},
      {"a local file appeared meanwhile: left alone", [](RunRig& r) { r.put_local("n.md", "typed here"); },
       "typed here", 0, 1, 1},
      {"the hub file is gone meanwhile: nothing to fetch", [](RunRig& r) { fs::remove(r.hub_root / "n.md"); },
       std::nullopt, 0, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig rig;
    rig.put_hub("n.md", "v1");
    int lists = 0, reads = 0;
    rig.remote.hook = [&](std::string_view op, const std::string& rel) {
      if (op == "list" && ++lists == 2) c.under_lock(rig);
      if (op == "read" && rel == "n.md") ++reads;
    };
    const sync::RunOutcome out = rig.run();
    ASSERT_TRUE(out.ok()) << out.error;
    EXPECT_EQ(lists, 2) << "the quick look and the look under the lock";
    EXPECT_EQ(rig.local_text("n.md"), c.local_after);
    EXPECT_EQ(out.report->downloaded, c.downloaded);
    EXPECT_EQ(out.report->deferred, c.deferred);
    EXPECT_EQ(reads, c.hub_reads);
    const sync::BaseMap base = sync::load_base(rig.base, real_ops());
    if (c.downloaded == 1) EXPECT_EQ(base.at("n.md").hash, h(*c.local_after));
    for (const auto& e : fs::recursive_directory_iterator(rig.local_root)) {
      EXPECT_FALSE(e.path().filename().string().ends_with(".part")) << e.path();
    }
  }
}

TEST(Report, MoreThanFourConflictsListTheFirstFour) {
  RunRig rig;
  for (char c : std::string("abcde")) {
    const std::string name = std::string(1, c) + ".md";
    rig.put_local(name, "here");
    rig.put_hub(name, "there");
  }
  sync::RunOutcome out = rig.run();
  ASSERT_TRUE(out.ok()) << out.error;
  EXPECT_EQ(out.report->conflicts, 5u);
  EXPECT_THAT(rig.lines[0], HasSubstr(" conflict=5 defer=0 warn=0 locks_seen=1 "
                                      "conflict_files=[a.md, b.md, c.md, d.md] took="));
}

TEST(Report, DeletionNamesAndTheFirstWarningFollowTheCounts) {
  RunRig rig;
  sync::BaseMap base;
  for (const char* n : {"r1.md", "r2.md", "l1.md", "keep1.md", "keep2.md", "keep3.md"}) {
    rig.put_both(n, n);
    base[n] = {h(n), 1};
  }
  fs::remove(rig.local_root / "r1.md");
  fs::remove(rig.local_root / "r2.md");
  fs::remove(rig.hub_root / "l1.md");
  rig.put_hub("bad\\name.md", "x");
  sync::save_base(rig.base, base, real_ops());

  ASSERT_TRUE(rig.run().ok());
  EXPECT_THAT(rig.masked_lines(),
              ElementsAre("module=/hub base_before=6 base_after=3 up=0 down=0 delL=1 delR=2 conflict=0 defer=0 "
                          "warn=1 locks_seen=1 delR_files=[r1.md, r2.md] delL_files=[l1.md] "
                          "warn1=unsyncable name on remote: bad\\name.md (skipped) took=#ms list=# lock=# exec=#"));
}

TEST(BaseSave, AFailedSaveAfterTheSuccessLineIsLoggedAfterIt) {
  RunRig rig;
  rig.put_local("a.md", "A");
  fs::create_directories(rig.base);  // load gives an empty base, save fails
  sync::RunOutcome out = rig.run();
  EXPECT_EQ(out.error, "Is a directory (os error 21)");
  EXPECT_THAT(rig.masked_lines(),
              ElementsAre(HasSubstr(" up=1 "), "module=/hub base_before=0 ERROR=Is a directory (os error 21) took=#ms"));
  EXPECT_EQ(rig.hub_text("a.md"), "A");
}

TEST(SettledBase, AgreementTakesTheLocalTimeAndOtherwiseTheOldEntryStays) {
  const sync::FileMap local = {{"same", {"same", "h1", 50, 1}},
                               {"differs", {"differs", "h2", 60, 1}},
                               {"new", {"new", "h3", 70, 1}},
                               {"empty", {"empty", "", 80, 0}}};
  const sync::FileMap remote = {{"same", {"same", "h1", 5, 1}},
                                {"differs", {"differs", "h9", 6, 1}},
                                {"remote-only", {"remote-only", "h4", 7, 1}},
                                {"empty", {"empty", sync::content_hash(""), 8, 0}}};
  const sync::BaseMap base = {{"differs", {"old", 1}}, {"remote-only", {"h4", 2}}, {"gone", {"h5", 3}},
                              {"empty", {"", 4}}};
  EXPECT_EQ(sync::settled_base(local, remote, base),
            (sync::BaseMap{{"same", {"h1", 50}}, {"differs", {"old", 1}}, {"remote-only", {"h4", 2}},
                           {"empty", {"", 4}}}));
}

TEST(GuardRecord, ParsesOnlyAWholeRecord) {
  struct Case {
    const char* json;
    std::optional<sync::DeleteGuard> want;
  };
  const Case cases[] = {
      {R"({"deleteLocal":3,"localTotal":4,"deleteRemote":0,"remoteTotal":1})", sync::DeleteGuard{3, 4, 0, 1}},
      {R"({"remoteTotal":1,"deleteRemote":0,"localTotal":4,"deleteLocal":3,"extra":true})",
       sync::DeleteGuard{3, 4, 0, 1}},
      {R"({"deleteLocal":3,"localTotal":4,"deleteRemote":0})", std::nullopt},
      {R"({"deleteLocal":-3,"localTotal":4,"deleteRemote":0,"remoteTotal":1})", std::nullopt},
      {R"({"deleteLocal":3.5,"localTotal":4,"deleteRemote":0,"remoteTotal":1})", std::nullopt},
      {R"({"deleteLocal":3,"deleteLocal":3,"localTotal":4,"deleteRemote":0,"remoteTotal":1})", std::nullopt},
      {"[3,4,0,1]", std::nullopt},
      {"junk", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(sync::parse_guard(c.json), c.want) << c.json;
  EXPECT_EQ(sync::to_json(sync::DeleteGuard{3, 4, 0, 1}).dump(),
            R"({"deleteLocal":3,"localTotal":4,"deleteRemote":0,"remoteTotal":1})");
}

}  // namespace

// A symbolic link at a name the other side holds a file at: the link is never
// followed, that one path is left as it is on both sides and named in the
// report and the log, everything else syncs, and once the link is gone the
// next run carries the path.
TEST(SymbolicLinks, OnePathIsLeftAloneAndNamedWhileTheRestSyncs) {
  struct Case {
    const char* name;
    std::function<void(RunRig&)> setup;  // puts the link and the file it stands against
    fs::path link;                       // removed before the second run
    std::string left;                    // the path left alone
    std::string warning;
    std::function<void(RunRig&)> after_removal;  // what the second run must have done
  };
  const Case cases[] = {
      {"a local link named like a note on the hub",
       [](RunRig& r) {
         put(r.dir / "outside" / "target.md", "outside");
         fs::create_symlink(r.dir / "outside" / "target.md", r.local_root / "secret.md");
         r.put_hub("secret.md", "from the hub");
       },
       "local/secret.md", "secret.md",
       "symbolic link on local: secret.md (left as it is; rename or remove the link to sync it)",
       [](RunRig& r) { EXPECT_EQ(r.local_text("secret.md"), "from the hub"); }},
      {"a link in the hub folder named like a local note",
       [](RunRig& r) {
         put(r.dir / "outside" / "target.md", "outside");
         fs::create_symlink(r.dir / "outside" / "target.md", r.hub_root / "secret.md");
         r.put_local("secret.md", "mine");
       },
       "hub/secret.md", "secret.md",
       "symbolic link on remote: secret.md (left as it is; rename or remove the link to sync it)",
       [](RunRig& r) { EXPECT_EQ(r.hub_text("secret.md"), "mine"); }},
      {"a local link to a folder, with a hub note below its name",
       [](RunRig& r) {
         fs::create_directories(r.dir / "outside");
         fs::create_symlink(r.dir / "outside", r.local_root / "linked");
         r.put_hub("linked/n.md", "below");
       },
       "local/linked", "linked/n.md",
       "symbolic link on local: linked/n.md (left as it is; rename or remove the link to sync it)",
       [](RunRig& r) { EXPECT_EQ(r.local_text("linked/n.md"), "below"); }},
      {"a synced note the user replaced by a link",
       [](RunRig& r) {
         put(r.dir / "outside" / "target.md", "outside");
         r.put_hub("secret.md", "synced");
         fs::create_symlink(r.dir / "outside" / "target.md", r.local_root / "secret.md");
         sync::save_base(r.base, {{"secret.md", {h("synced"), 1}}}, real_ops());
       },
       "local/secret.md", "secret.md",
       "symbolic link on local: secret.md (left as it is; rename or remove the link to sync it)",
       // With the link gone the note is simply not on this device any more:
       // the user's removal, carried to the hub.
       [](RunRig& r) { EXPECT_EQ(r.hub_text("secret.md"), std::nullopt); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunRig rig;
    c.setup(rig);
    rig.put_local("mine.md", "M");
    rig.put_hub("theirs.md", "T");

    const sync::RunOutcome first = rig.run();
    ASSERT_TRUE(first.ok()) << first.error;
    EXPECT_THAT(first.report->warnings, ElementsAre(c.warning));
    EXPECT_EQ(rig.hub_text("mine.md"), "M");
    EXPECT_EQ(rig.local_text("theirs.md"), "T");
    if (fs::exists(rig.dir / "outside" / "target.md")) EXPECT_EQ(slurp(rig.dir / "outside" / "target.md"), "outside");
    EXPECT_FALSE(fs::exists(rig.dir / "outside" / "n.md"));
    EXPECT_TRUE(fs::is_symlink(rig.dir / c.link));
    std::string logged;
    for (const auto& l : rig.lines) logged += l + "\n";
    EXPECT_THAT(logged, HasSubstr("left_for_links=1 link_files=[" + c.left + "] hint="));
    EXPECT_THAT(logged, HasSubstr("warn1=" + c.warning));

    fs::remove(rig.dir / c.link);
    const sync::RunOutcome second = rig.run();
    ASSERT_TRUE(second.ok()) << second.error;
    EXPECT_THAT(second.report->warnings, IsEmpty());
    c.after_removal(rig);
  }
}
