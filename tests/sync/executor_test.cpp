// The transfer executor against two real folders: what it copies, deletes
// and keeps, what it leaves for the next run, and what it records.
#include "sync/executor.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <cstdio>
#include <condition_variable>
#include <latch>
#include <thread>

#include "base/error.hpp"
#include "support/test_app.hpp"
#include "sync/conflict_name.hpp"
#include "sync/guarded_save.hpp"
#include "sync/hash.hpp"
#include "sync/holds.hpp"
#include "sync/sync_test_util.hpp"
#include "sync/turns.hpp"

using namespace velmor;
using namespace velmor::testing;
namespace fs = std::filesystem;
using sync::SyncAction;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace {

// The tag's number is kNow in whole seconds: 1714000000000 ms / 1000 = 1714000000. Copy names made
// from the tag and names a save makes from the same clock therefore collide on purpose in the
// tests below.
constexpr std::uint64_t kNow = 1714000000000;
const std::string kTag = "Dev 1714000000";

// Expected hashes are taken with the same function the sync code exports, so the tests compare
// contents without spelling out a digest.
std::string h(std::string_view s) { return sync::content_hash(s); }

using Watched = WatchedFolder;

// Two folders, their listings, and the run state the executor works on.
struct Pair {
  // Declared first because the watched folders are built from it. Members are destroyed in reverse
  // order, so the folder is removed only after everything that works inside it is gone.
  TempDir dir;
  base::FileOps ops;  // both folders' calls
  Watched local{dir / "local", ops};
  Watched remote{dir / "remote", ops};
  // `lmap` and `rmap` are what the plan believes is on each side. They stay as listed when a test
  // changes files afterwards, and that gap is what the deferral tests rely on.
  sync::FileMap lmap, rmap, updated;
  sync::BaseMap base;
  sync::TombstoneMap tombstones;
  sync::HistoryMap history;
  std::set<std::string> completed;
  sync::SyncReport report;
  bool tombstones_changed = false;
  std::string error;
  // Time stands still at kNow and the callback taking a duration returns at once, so timestamps in
  // tombstones and history can be compared exactly.
  sync::Clock clock{[] { return kNow; }, [](std::chrono::milliseconds) {}, {}};

  // Both roots are there, as a run finds them: a listing never makes one.
  explicit Pair(base::FileOps with = real_ops()) : ops(std::move(with)) {
    fs::create_directories(dir / "local");
    fs::create_directories(dir / "remote");
  }

  fs::path L(const std::string& rel) { return dir / "local" / rel; }
  fs::path R(const std::string& rel) { return dir / "remote" / rel; }
  void both(const std::string& rel, const std::string& l, const std::string& r) {
    put(L(rel), l);
    put(R(rel), r);
  }
  // The listings the plan is made from.
  void list() {
    // Warnings from the listing are dropped; the tests here look at the report of the run instead.
    std::vector<std::string> warnings;
    lmap = sync::to_map_dedup(local.list(), "local", warnings);
    rmap = sync::to_map_dedup(remote.list(), "remote", warnings);
    // The run's view of the remote starts out equal to the listing. Calling list() again resets
    // all three maps, so a Pair can be used for a second run.
    updated = rmap;
  }
  // Runs the actions; the error, if any, lands in `error`.
  void run(const std::vector<SyncAction>& actions, unsigned parallel = 1, sync::HoldTest held = {},
           std::function<void()> before_remote_change = {}) {
    // The context works on the Pair's own maps, report and completed set, so a test reads the
    // outcome from the Pair afterwards, including what a failed run left behind.
    sync::ExecContext ctx{.local_map = lmap,
                          .remote_map = rmap,
                          .local = local,
                          .remote = remote,
                          .report = report,
                          .next_base = base,
                          .tombstones = tombstones,
                          .updated_remote = updated,
                          .history = history,
                          .completed = completed,
                          .clock = clock};
    // Copies go to one list and deletions and conflicts to the other, each keeping the order
    // given. A test that needs a deletion to come before a conflict can rely on that order within
    // the sequential list.
    for (const auto& a : actions) {
      (a.kind == SyncAction::Kind::Upload || a.kind == SyncAction::Kind::Download ? ctx.transfers : ctx.sequential)
          .push_back(a);
    }
    ctx.held = std::move(held);
    ctx.parallel = parallel;
    ctx.run_tag = kTag;
    ctx.before_remote_change = std::move(before_remote_change);
    // The error is caught as text so that a test can go on to check what was recorded before it; a
    // run that got through leaves "<no error>".
    error = error_of([&] { sync::run_sync_core(ctx); });
    // Unlike the maps, this flag lives in the context itself and would be lost with it. It is
    // copied after a failed run as well.
    tombstones_changed = ctx.tombstones_changed;
  }
  std::string local_text(const std::string& rel) { return fs::exists(L(rel)) ? slurp(L(rel)) : "<none>"; }
  std::string remote_text(const std::string& rel) { return fs::exists(R(rel)) ? slurp(R(rel)) : "<none>"; }
};


SyncAction up(std::string p) { return SyncAction::upload(std::move(p)); }
SyncAction down(std::string p) { return SyncAction::download(std::move(p)); }
SyncAction del_local(std::string p) { return SyncAction::delete_local(std::move(p)); }
SyncAction del_remote(std::string p) { return SyncAction::delete_remote(std::move(p)); }
// `local_newer` picks the winner. With true the local text keeps the path and the remote text
// moves to the copy name; with false it is the other way round.
SyncAction clash(std::string p, bool local_newer) {
  std::string copy = sync::conflict_copy_name(p, kTag);
  return SyncAction::conflict(std::move(p), std::move(copy), local_newer);
}

TEST(PoolSize, FollowsTheRequestTheWorkAndTheCap) {
  // The size is the smallest of the request, the number of transfers and 8, but at least 1. So {3,
  // 2} gives 2, {20, 50} is cut to 8, and both {0, 5} and {4, 0} are raised to 1.
  struct Case {
    unsigned parallel;
    std::size_t transfers;
    unsigned want;
  } cases[] = {{0, 5, 1}, {3, 2, 2}, {20, 50, 8}, {4, 0, 1}, {1, 100, 1}, {8, 8, 8}, {3, 3, 3}};
  for (const auto& c : cases) EXPECT_EQ(sync::pool_size(c.parallel, c.transfers), c.want) << c.parallel << "/" << c.transfers;
}

// One of each action, the way a run meets them.
void seed(Pair& p) {
  // The three files to copy have no base entry, so the tests can take the appearance of one as
  // proof that the copy was recorded.
  put(p.L("up.md"), "u");
  put(p.L("sub/up2.md"), "u2");
  put(p.R("down.md"), "d");
  put(p.L("delL.md"), "dl");
  put(p.R("delR.md"), "dr");
  p.both("conf.md", "mine", "theirs");
  p.both("win.md", "mine2", "theirs2");
  p.list();
  // The base hashes of the two deleted files match their contents, meaning they are unchanged
  // since the last sync. The two conflicting files have the hash of "old", which neither side
  // holds any more.
  p.base = {{"delL.md", {h("dl"), 1}}, {"delR.md", {h("dr"), 1}}, {"conf.md", {h("old"), 1}}, {"win.md", {h("old"), 1}}};
}
// The remote side wins conf.md and the local side wins win.md, so one plan covers both directions
// of a conflict.
const std::vector<SyncAction> kSeedPlan = {up("sub/up2.md"),      up("up.md"),          down("down.md"),
                                           del_local("delL.md"), del_remote("delR.md"), clash("conf.md", false),
                                           clash("win.md", true)};

TEST(Executor, CarriesOutEveryKindOfAction) {
  // The end state must not depend on the number of workers, so every check below holds for both.
  for (unsigned parallel : {1u, 3u}) {
    Pair p;
    seed(p);
    p.run(kSeedPlan, parallel);
    ASSERT_EQ(p.error, "<no error>");
    // Comparing the dumped text rather than the fields also pins the key names and their order.
    EXPECT_EQ(sync::to_json(p.report).dump(),
              R"({"uploaded":2,"downloaded":1,"deletedLocal":1,"deletedRemote":1,"conflicts":2,"deferred":0,)"
              R"("warnings":[],"conflictFiles":["conf.md","win.md"],"deletedLocalFiles":["delL.md"],)"
              R"("deletedRemoteFiles":["delR.md"]})");
    const std::string copy = "conf (conflict Dev 1714000000).md", copy2 = "win (conflict Dev 1714000000).md";
    // A finished run leaves the two sides alike, so one expected text serves both. Each conflict
    // ends with the winner under the original name and the loser under the copy name.
    for (auto [rel, want] : std::vector<std::pair<std::string, std::string>>{
             {"up.md", "u"}, {"sub/up2.md", "u2"}, {"down.md", "d"}, {"delL.md", "<none>"}, {"delR.md", "<none>"},
             {"conf.md", "theirs"}, {copy, "mine"}, {"win.md", "mine2"}, {copy2, "theirs2"}}) {
      EXPECT_EQ(p.local_text(rel), want) << rel;
      EXPECT_EQ(p.remote_text(rel), want) << rel;
    }
    // Only copies enter this set. The deletions and conflicts of the same plan do not, though they
    // succeeded too.
    EXPECT_THAT(p.completed, UnorderedElementsAre("up.md", "sub/up2.md", "down.md"));
    std::map<std::string, std::string> base_hashes;
    for (const auto& [k, v] : p.base) base_hashes[k] = v.hash;
    // Both deleted paths must have left the base, and both conflict copies must have joined it
    // under their own names.
    EXPECT_EQ(base_hashes, (std::map<std::string, std::string>{{"up.md", h("u")}, {"sub/up2.md", h("u2")},
                                                                {"down.md", h("d")}, {"conf.md", h("theirs")},
                                                                {copy, h("mine")}, {"win.md", h("mine2")},
                                                                {copy2, h("theirs2")}}));
    // An upload records the time of the local file as it was listed, while a download records the
    // time of the local file it has just written. In both cases the base holds the local side's
    // time.
    EXPECT_EQ(p.base["up.md"].mtime_ms, p.lmap["up.md"].mtime);
    EXPECT_EQ(p.base["down.md"].mtime_ms, *p.local.mtime("down.md"));
    // Both deletions left a tombstone, written to the remote.
    const auto written = sync::read_tombstones(p.remote);
    // A tombstone keeps the hash of the deleted bytes, the time of the run and its tag.
    EXPECT_EQ(written, (sync::TombstoneMap{{"delL.md", {"delL.md", h("dl"), kNow, kTag}},
                                           {"delR.md", {"delR.md", h("dr"), kNow, kTag}}}));
    // The history: new paths get their hash, changed ones keep the older next to it.
    const auto hist = sync::read_history(p.remote);
    EXPECT_EQ(hist.at("up.md").h, std::vector<std::string>{h("u")});
    // The newest hash comes first: win.md now holds "mine2", and the remote text it replaced
    // follows.
    EXPECT_EQ(hist.at("win.md").h, (std::vector<std::string>{h("mine2"), h("theirs2")}));
    EXPECT_FALSE(hist.contains("delR.md"));
  }
}

// Copy threads that move one at a time, the longest waiting first, and give
// up their turn at every operation on either side: a test's schedule.
class FifoTurns : public sync::ThreadTurns {
 public:
  // Threads are counted before they start, so pick() can hold everyone back until the whole pool
  // has arrived. Otherwise the first thread to start could run ahead and the order would depend on
  // the system's scheduling.
  void expect(unsigned threads) override {
    std::lock_guard lock(mu_);
    expected_ += threads;
    announced_ += threads;
  }
  // Moves one thread from expected to live and puts it in the queue. The lock is held from the
  // count to the wait, so pick() cannot see a live thread that is not yet queued.
  void enter() override {
    std::unique_lock lock(mu_);
    --expected_;
    ++live_;
    ++entered_;
    mine() = true;
    wait_turn(lock);
  }
  // The leaving thread is taken out of `live_` before pick() runs; otherwise the waiting ones
  // would always be one short of the live count and nobody would be chosen again.
  void leave() override {
    std::unique_lock lock(mu_);
    mine() = false;
    --live_;
    ++left_;
    running_ = false;
    pick();
  }
  // Returns false at once on a thread that never entered, such as the one running the test. Such a
  // thread may go through the hooks too, and queueing it would upset the counts. For a copy thread
  // it gives up the turn and comes back once it is chosen again.
  bool yield() override {
    if (!mine()) return false;
    std::unique_lock lock(mu_);
    ++yields_;
    running_ = false;
    wait_turn(lock);
    return true;
  }
  unsigned announced_ = 0, entered_ = 0, left_ = 0, yields_ = 0;

 private:
  // One flag for each thread, so it can be read without the lock. leave() sets it back to false.
  static bool& mine() {
    thread_local bool copy_thread = false;
    return copy_thread;
  }
  // Each wait takes a fresh ticket and joins the end of the queue. pick() comes before the wait
  // because this thread may be the last one everybody was waiting for, perhaps even the one
  // chosen. The wait releases the lock so that others can move.
  void wait_turn(std::unique_lock<std::mutex>& lock) {
    const unsigned me = next_++;
    waiting_.push_back(me);
    pick();
    cv_.wait(lock, [&] { return chosen_ == me; });
  }
  // Chooses the oldest ticket, but only when nobody is running, no announced thread is still to
  // come, and every live thread is queued. With two threads, ticket 0 waits alone while one is
  // still expected; when ticket 1 arrives, 0 is chosen. If 0 then yields, it queues as ticket 2
  // and 1 goes next.
  void pick() {
    if (running_ || expected_ > 0 || waiting_.empty() || waiting_.size() < live_) return;
    chosen_ = waiting_.front();
    waiting_.erase(waiting_.begin());
    running_ = true;
    // All are woken because each waits for its own ticket; waking just one could reach a thread
    // that is not chosen, and the chosen one would sleep on.
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<unsigned> waiting_;
  // `chosen_` starts at a value no early ticket has. Were it 0, the first thread would take itself
  // for chosen before the others had arrived.
  unsigned expected_ = 0, live_ = 0, next_ = 0, chosen_ = ~0u;
  bool running_ = false;
};

TEST(ExecutorTurns, CopyThreadsTakingTurnsFinishEvenWhenOneWaitsHoldingTheWriteGate) {
  // A download writes its local file inside the write gate and gives up its
  // turn there; the next download's thread then finds the gate taken and
  // must let the holder move rather than block the only moving thread.
  for (unsigned parallel : {2u, 4u}) {
    Pair p;
    for (const char* n : {"a.md", "b.md", "c.md"}) put(p.R(n), n);
    put(p.L("up.md"), "u");
    p.list();
    FifoTurns turns;
    // Every watched operation on either folder is a point where the turn changes hands, which is
    // how a thread comes to give way while it holds the write gate.
    auto give_way = [&](std::string_view, const std::string&) { turns.yield(); };
    p.local.hook = give_way;
    p.remote.hook = give_way;
    sync::THREAD_TURNS.store(&turns);
    // Four copies are enough to keep four workers: pool_size(4, 4) is 4. With fewer actions the
    // thread counts checked below would no longer be twice `parallel`.
    p.run({down("a.md"), down("b.md"), down("c.md"), up("up.md")}, parallel);
    // The global points at an object on this stack, so it is cleared before the first assertion: a
    // failing ASSERT_EQ returns from the test and would leave the pointer dangling for the code
    // that runs next.
    sync::THREAD_TURNS.store(nullptr);
    ASSERT_EQ(p.error, "<no error>") << parallel;
    EXPECT_EQ(p.report.downloaded, 3u);
    EXPECT_EQ(p.report.uploaded, 1u);
    for (const char* n : {"a.md", "b.md", "c.md"}) EXPECT_EQ(p.local_text(n), n);
    EXPECT_EQ(p.remote_text("up.md"), "u");
    // Every thread of the two pools (one writes the copies beside their
    // files, one puts them in place) was announced before it started, and
    // each came and went once.
    EXPECT_EQ(turns.announced_, 2 * parallel);
    EXPECT_EQ(turns.entered_, 2 * parallel);
    EXPECT_EQ(turns.left_, 2 * parallel);
    // Without this check the test could pass with hooks that never gave way, and so prove nothing.
    EXPECT_GT(turns.yields_, 0u);
  }
}

// The copies' contents reach the disk together, all before the first
// rename, and their folders after the last one, so a power cut can undo a
// copy only before the base records it. A content the disk refused is not
// put in place, and only that copy is missing from the record.
TEST(Executor, CopiesAreFlushedTogetherBeforeAnyIsRenamed) {
  // The empty name is the run without a failure. The other two fail one upload and one download,
  // since the two directions write to different roots.
  for (const std::string failing : {"", "up-07.md", "down-03.md"}) {
    SCOPED_TRACE("failing flush: " + failing);
    std::mutex mu;
    // fsync gets only a descriptor, so these maps are what tells a content from a folder. They are
    // filled on open and emptied on close.
    std::map<int, std::string> parts, folders;  // open descriptors
    std::vector<std::string> events;
    // Set by the first opened name that starts with "..velmor" and not reset. From then on fsync
    // and rename go through without being recorded, so the state files cannot disturb the order
    // checked below.
    bool state_files = false;  // the remote state files' writes, after the copies, are not watched
    base::FileOps ops = real_ops();
    auto note = [&](int fd, const char* path, int flags) {
      std::lock_guard lock(mu);
      const std::string name = fs::path(path).filename().string();
      if (name.starts_with("..velmor")) state_files = true;
      if (fd >= 0 && name.ends_with(".part")) parts[fd] = name;
      // A failed open gives a negative descriptor and is not entered.
      if (fd >= 0 && (flags & O_DIRECTORY)) folders[fd] = name;
      return fd;
    };
    ops.open = [&](const char* path, int flags, unsigned mode) { return note(::open(path, flags, mode), path, flags); };
    ops.openat = [&](int d, const char* path, int flags, unsigned mode) {
      return note(::openat(d, path, flags, mode), path, flags);
    };
    // The entry goes before the descriptor is closed, under the lock. In the other order, another
    // thread could be given the same number and note its file, only for this call to erase the new
    // entry.
    ops.close = [&](int fd) {
      std::lock_guard lock(mu);
      parts.erase(fd);
      folders.erase(fd);
      return ::close(fd);
    };
    // The lock is held across the real call, so the order in `events` is the order in which
    // flushes and renames happened, whichever worker made them.
    ops.fsync = [&](int fd) {
      std::lock_guard lock(mu);
      if (state_files) return ::fsync(fd);
      if (auto it = parts.find(fd); it != parts.end()) {
        events.push_back("content");
        // A part file is named "." + final name + "." + more, so the dots on both sides match
        // exactly one target: ".up-07.md." fits only the upload of up-07.md. The event is recorded
        // before the failure and still counts as a flush tried.
        if (!failing.empty() && it->second.starts_with("." + failing + ".")) {
          // errno must be set along with the -1, as the system call would do; the expected error
          // text at the end is made from this same code.
          errno = EIO;
          return -1;
        }
      } else if (folders.contains(fd)) {
        events.push_back("folder");
      }
      return ::fsync(fd);
    };
    ops.rename = [&](const char* from, const char* to) {
      std::lock_guard lock(mu);
      if (!state_files) events.push_back("rename");
      return ::rename(from, to);
    };
    Pair p(ops);
    std::vector<SyncAction> plan;
    // Twelve uploads and twelve downloads give the 24 contents counted below. The uploads go to a
    // folder the remote does not have yet, so the run must make it as well.
    for (int i = 0; i < 12; ++i) {
      char up_name[16], down_name[16];
      std::snprintf(up_name, sizeof up_name, "up-%02d.md", i);
      std::snprintf(down_name, sizeof down_name, "down-%02d.md", i);
      put(p.L(std::string("sub/") + up_name), up_name);
      put(p.R(down_name), down_name);
      plan.push_back(up(std::string("sub/") + up_name));
      plan.push_back(down(down_name));
    }
    p.list();
    // Only what the run itself does may count, so anything noted during the listing is dropped.
    events.clear();
    p.run(plan, 3);

    const auto first_rename = std::find(events.begin(), events.end(), "rename");
    // Holds in the failing cases too: one refused flush must not keep every other copy from its
    // place.
    ASSERT_NE(first_rename, events.end());
    EXPECT_EQ(std::count(first_rename, events.end(), "content"), 0) << "a content flushed after a rename";
    // The count is 24 even when one flush fails, so a failure does not cut the flushing short.
    EXPECT_EQ(std::count(events.begin(), first_rename, "content"), 24);
    // The reverse search finds the last rename, and base() turns it into the position just after
    // it. The range before that position thus includes the rename, and the range from it holds
    // only what came later.
    const auto last_rename = std::find(events.rbegin(), events.rend(), "rename").base();
    EXPECT_EQ(std::count(events.begin(), last_rename, "folder"), 0) << "a folder flushed before the last rename";
    if (failing.empty()) EXPECT_GE(std::count(last_rename, events.end(), "folder"), 2);  // remote sub/, local root

    // The error stops the copies not yet in place; the record says which are.
    std::size_t done = 0;
    for (int i = 0; i < 12; ++i) {
      char up_name[16], down_name[16];
      std::snprintf(up_name, sizeof up_name, "up-%02d.md", i);
      std::snprintf(down_name, sizeof down_name, "down-%02d.md", i);
      const std::string up_path = std::string("sub/") + up_name;
      const bool up_done = p.remote_text(up_path) == up_name, down_done = p.local_text(down_name) == down_name;
      // When a flush fails, only the failing copy has a known fate. The others may or may not have
      // been in place when the error stopped the run, so for them the checks below ask only that
      // the disk and the record agree.
      if (failing.empty() || failing == up_name) EXPECT_EQ(up_done, failing.empty()) << up_path;
      if (failing.empty() || failing == down_name) EXPECT_EQ(down_done, failing.empty()) << down_name;
      // A copy that is not done must be absent altogether, not there with part of its text.
      if (!up_done) EXPECT_EQ(p.remote_text(up_path), "<none>") << up_path;
      if (!down_done) EXPECT_EQ(p.local_text(down_name), "<none>") << down_name;
      EXPECT_EQ(p.base.contains(up_path), up_done) << up_path;
      EXPECT_EQ(p.base.contains(down_name), down_done) << down_name;
      done += up_done + down_done;
    }
    EXPECT_EQ(p.error, failing.empty() ? "<no error>" : os_error_message(EIO));
    EXPECT_EQ(p.report.uploaded + p.report.downloaded, done);
  }
}

TEST(Executor, TwoFailingWorkersReportOneErrorAndKeepWhatFinished) {
  Pair p;
  for (const char* n : {"a.md", "b.md", "c.md"}) put(p.L(n), n);
  p.list();
  // The write hook holds b.md and c.md until both have arrived, which makes the two failures
  // overlap. It needs at least two workers; with a single one the first arrival would wait
  // forever.
  std::latch both_failing(2);
  p.remote.hook = [&](std::string_view op, const std::string& rel) {
    // a.md passes freely, so there is one finished copy to look for in the record.
    if (op != "write" || rel == "a.md") return;
    both_failing.arrive_and_wait();  // b and c are in two workers at once
    throw CommandError("cannot write " + rel);
  };
  p.run({up("a.md"), up("b.md"), up("c.md")}, 3);
  // Which of the two errors is reported depends on timing, so either is accepted, but not both
  // joined.
  EXPECT_THAT(p.error, ::testing::AnyOf("cannot write b.md", "cannot write c.md"));
  EXPECT_EQ(p.report.uploaded, 1u);
  EXPECT_THAT(p.completed, ElementsAre("a.md"));
  EXPECT_EQ(p.base.at("a.md").hash, h("a.md"));
  EXPECT_FALSE(fs::exists(p.R(".velmor-history.json")));  // nothing after the pool ran
}

// Files that change on either side between the listing and the action are
// left alone and counted as deferred; the next run sees the change.
TEST(Executor, ChangesAfterTheListingAreDeferredAndUntouched) {
  // Each case changes one file after the plan's listing was taken. The base is left empty
  // throughout, so the listing is the only thing the executor can compare with. "v1" and "v2" have
  // the same length, so the size alone does not give the edit away.
  struct Case {
    const char* what;
    std::function<void(Pair&)> before_list, after_list;
    SyncAction action;
    std::map<std::string, std::string> want_local, want_remote;
  } cases[] = {
      {"upload, local edited", [](Pair& p) { put(p.L("n.md"), "v1"); }, [](Pair& p) { put(p.L("n.md"), "v2"); },
       up("n.md"), {{"n.md", "v2"}}, {{"n.md", "<none>"}}},
      {"upload, remote changed", [](Pair& p) { p.both("n.md", "new", "old"); },
       [](Pair& p) { put(p.R("n.md"), "other"); }, up("n.md"), {{"n.md", "new"}}, {{"n.md", "other"}}},
      {"upload of a new path, remote created meanwhile", [](Pair& p) { put(p.L("n.md"), "new"); },
       [](Pair& p) { put(p.R("n.md"), "other"); }, up("n.md"), {{"n.md", "new"}}, {{"n.md", "other"}}},
      {"download, local edited", [](Pair& p) { p.both("n.md", "old", "new"); },
       [](Pair& p) { put(p.L("n.md"), "edit"); }, down("n.md"), {{"n.md", "edit"}}, {{"n.md", "new"}}},
      // A file that cannot be read is not the absence the listing saw.
      {"download of a new path, an unreadable file made meanwhile", [](Pair& p) { put(p.R("n.md"), "new"); },
       [](Pair& p) {
         put(p.L("n.md"), "made");
         // The file is made first and then refuses to be read, for this one path only.
         // local_text() reads it directly, without the hook, so the result can still be checked.
         p.local.hook = [](std::string_view op, const std::string& rel) {
           if (op == "read" && rel == "n.md") throw IoError(EACCES);
         };
       },
       down("n.md"), {{"n.md", "made"}}, {{"n.md", "new"}}},
      {"download of a new path, a link made meanwhile", [](Pair& p) { put(p.R("n.md"), "new"); },
       [](Pair& p) {
         // local_text() follows the link, so reading "outside" shows that the download neither
         // replaced the link nor wrote through it to the file it points at.
         put(p.dir / "outside.md", "outside");
         fs::create_symlink(p.dir / "outside.md", p.L("n.md"));
       },
       down("n.md"), {{"n.md", "outside"}}, {{"n.md", "new"}}},
      {"delete local, re-created", [](Pair& p) { put(p.L("n.md"), "v1"); }, [](Pair& p) { put(p.L("n.md"), "v2"); },
       del_local("n.md"), {{"n.md", "v2"}}, {{"n.md", "<none>"}}},
      {"delete remote, remote changed", [](Pair& p) { put(p.R("n.md"), "v1"); },
       [](Pair& p) { put(p.R("n.md"), "v2"); }, del_remote("n.md"), {{"n.md", "<none>"}}, {{"n.md", "v2"}}},
      {"conflict, local edited", [](Pair& p) { p.both("n.md", "mine", "theirs"); },
       [](Pair& p) { put(p.L("n.md"), "edit"); }, clash("n.md", false), {{"n.md", "edit"}}, {{"n.md", "theirs"}}},
      {"conflict, remote changed", [](Pair& p) { p.both("n.md", "mine", "theirs"); },
       [](Pair& p) { put(p.R("n.md"), "later"); }, clash("n.md", true), {{"n.md", "mine"}}, {{"n.md", "later"}}},
  };
  for (const auto& c : cases) {
    Pair p;
    c.before_list(p);
    p.list();
    c.after_list(p);
    p.run({c.action});
    EXPECT_EQ(p.error, "<no error>") << c.what;
    // A change seen in time is not an error: the run carries on, and the action adds one to this
    // count and nothing to the others.
    EXPECT_EQ(p.report.deferred, 1u) << c.what;
    EXPECT_EQ(p.report.uploaded + p.report.downloaded + p.report.deleted_local + p.report.deleted_remote +
                  p.report.conflicts,
              0u)
        << c.what;
    for (const auto& [rel, want] : c.want_local) EXPECT_EQ(p.local_text(rel), want) << c.what;
    for (const auto& [rel, want] : c.want_remote) EXPECT_EQ(p.remote_text(rel), want) << c.what;
    // No conflict copy was made on either side.
    for (const auto& root : {p.dir / "local", p.dir / "remote"}) {
      // Deferring a conflict must leave no trace, so the check comes before the copy is made. The
      // next test covers a change that arrives later than that.
      for (const auto& e : fs::directory_iterator(root)) {
        EXPECT_EQ(e.path().filename().string().find("conflict"), std::string::npos) << c.what << ": " << e.path();
      }
    }
  }
}

TEST(Executor, AConflictWhoseLocalFileChangesAfterItsChecksKeepsTheCopyAndTheEdit) {
  Pair p;
  p.both("n.md", "mine", "theirs");
  p.list();
  // The remote write of the conflict copy is a moment after the checks on n.md and before the
  // winner is put in place, so the edit lands exactly between the two.
  p.remote.hook = [&](std::string_view op, const std::string& rel) {
    if (op == "write" && rel.find("conflict") != std::string::npos) put(p.L("n.md"), "typed meanwhile");
  };
  p.run({clash("n.md", false)});
  EXPECT_EQ(p.error, "<no error>");
  EXPECT_EQ(p.report.deferred, 1u);
  EXPECT_EQ(p.local_text("n.md"), "typed meanwhile");
  // The loser's text is already under the copy name on both sides when the edit is noticed, and it
  // stays there. The base leaves it out because the conflict was not completed.
  EXPECT_EQ(p.local_text("n (conflict Dev 1714000000).md"), "mine");
  EXPECT_EQ(p.remote_text("n (conflict Dev 1714000000).md"), "mine");
  EXPECT_FALSE(p.base.contains("n (conflict Dev 1714000000).md"));
}

// ---------------------------------------------------------------------------
// Holds

struct HoldsCleared {
  // Holds are kept by name outside any Pair, so they would carry over into later tests. The
  // destructor clears them however the test ends.
  ~HoldsCleared() { sync::sync_set_hold("kb", {}); }
};

TEST(ExecutorHolds, AHoldThatLandsWhileTheRemoteIsReadStopsTheLocalWrite) {
  HoldsCleared cleared;
  Pair p;
  p.both("n.md", "old", "new");
  p.list();
  // `reading` tells the test that the run is inside its remote read, and `held` keeps it there
  // until the hold is set. So the hold is certain to land after the read began and before the
  // local write.
  std::latch reading(1), held(1);
  p.remote.hook = [&](std::string_view op, const std::string& rel) {
    // Other operations must pass untouched. A second remote read of n.md would count `reading`
    // down below zero, which a latch does not allow.
    if (op != "read" || rel != "n.md") return;
    reading.count_down();
    held.wait();
  };
  // The run needs a thread of its own, because it stops inside the hook until this thread releases
  // it.
  std::thread run([&] { p.run({down("n.md")}, 1, [](const std::string& path) { return sync::is_live_held("kb", path); }); });
  reading.wait();
  sync::sync_set_hold("kb", {"n.md"});  // returns at once: the run holds no gate while it reads
  held.count_down();
  run.join();
  EXPECT_EQ(p.error, "<no error>");
  EXPECT_EQ(p.report.deferred, 1u);
  EXPECT_EQ(p.report.downloaded, 0u);
  EXPECT_EQ(p.local_text("n.md"), "old");
  EXPECT_TRUE(p.completed.empty());
}

TEST(ExecutorHolds, AHeldPathIsNeverRead) {
  HoldsCleared cleared;
  // One held path for each kind of action: download, conflict, upload, delete remote and delete
  // local. Each of the five must be deferred, while free.md goes through.
  sync::sync_set_hold("kb", {"n.md", "c.md", "u.md", "dr.md", "dl.md"});
  Pair p;
  p.both("n.md", "old", "new");
  p.both("c.md", "mine", "theirs");
  put(p.L("u.md"), "u");
  put(p.R("dr.md"), "r");
  put(p.L("dl.md"), "l");
  put(p.L("free.md"), "f");
  p.list();
  p.run({down("n.md"), up("u.md"), up("free.md"), del_remote("dr.md"), del_local("dl.md"), clash("c.md", false)}, 2,
        [](const std::string& path) { return sync::is_live_held("kb", path); });
  EXPECT_EQ(p.error, "<no error>");
  EXPECT_EQ(p.report.deferred, 5u);
  EXPECT_EQ(p.report.uploaded, 1u);
  // Nothing at all is read on the remote, so a held path is dropped before its contents are
  // compared, not afterwards.
  EXPECT_EQ(p.remote.reads.load(), 0);
  EXPECT_EQ(p.local.reads.load(), 1);  // free.md alone
  EXPECT_EQ(p.local_text("dl.md"), "l");
  EXPECT_EQ(p.remote_text("dr.md"), "r");
}

// ---------------------------------------------------------------------------
// Conflict copies

TEST(ConflictCopies, AnIdenticalCopyUnderAnotherTagIsReused) {
  Pair p;
  p.both("n.md", "mine", "theirs");
  // The copy lies only on the remote, made by another device from the same losing text. The run
  // must bring it to the local side and not add a second copy with its own tag.
  put(p.R("n (conflict Laptop 1700000000).md"), "mine");
  p.list();
  p.run({clash("n.md", false)});
  ASSERT_EQ(p.error, "<no error>");
  EXPECT_EQ(p.local_text("n (conflict Laptop 1700000000).md"), "mine");
  EXPECT_FALSE(fs::exists(p.L("n (conflict Dev 1714000000).md")));
  EXPECT_FALSE(fs::exists(p.R("n (conflict Dev 1714000000).md")));
  EXPECT_EQ(p.local_text("n.md"), "theirs");
}

TEST(ConflictCopies, ACopyNameTheEditorHoldsIsNeverWritten) {
  // An earlier copy holds the loser's bytes on the remote; locally the name
  // is held (the user has it open), and either missing or holding other
  // text. The loser goes under this run's own name instead.
  const std::string held = "n (conflict Laptop 1700000000).md";
  for (const bool there : {false, true}) {
    SCOPED_TRACE(there ? "held copy has other text" : "held copy missing locally");
    Pair p;
    p.both("n.md", "mine", "theirs");
    put(p.R(held), "mine");
    if (there) put(p.L(held), "typed");
    p.list();
    // The hold is a plain predicate on the copy's name. n.md itself is free, so the conflict must
    // still be settled.
    p.run({clash("n.md", false)}, 1, [&](const std::string& path) { return path == held; });
    ASSERT_EQ(p.error, "<no error>");
    EXPECT_EQ(p.local_text(held), there ? "typed" : "<none>");
    EXPECT_EQ(p.local_text("n (conflict Dev 1714000000).md"), "mine");
    EXPECT_EQ(p.remote_text("n (conflict Dev 1714000000).md"), "mine");
    EXPECT_EQ(p.local_text("n.md"), "theirs");
  }
}

TEST(ConflictCopies, AReusedCopyThatThisRunRemovedIsPlacedAgain) {
  // The user moved the old copy away on one side; the same run removes it
  // from the other and then needs those bytes as the loser's copy. The
  // listing still shows the copy, but both sides must hold it afterwards,
  // as the next base says.
  const std::string copy = "n (conflict Laptop 1700000000).md";
  for (const bool remote_side : {true, false}) {
    SCOPED_TRACE(remote_side ? "removed from the remote" : "removed locally");
    Pair p;
    p.both("n.md", "mine", "theirs");
    // The copy is put only on the side it is about to be removed from, as if the user had already
    // moved it away on the other.
    put(remote_side ? p.R(copy) : p.L(copy), "mine");
    p.base[copy] = sync::BaseEntry{h("mine"), 0};
    p.list();
    // Both actions land in the sequential list in this order, so the copy is already gone when the
    // conflict looks for a place for "mine". Trusting the listing here would leave the base naming
    // a file that one side lacks.
    p.run({remote_side ? del_remote(copy) : del_local(copy), clash("n.md", false)});
    ASSERT_EQ(p.error, "<no error>");
    EXPECT_EQ(p.local_text(copy), "mine");
    EXPECT_EQ(p.remote_text(copy), "mine");
    EXPECT_EQ(p.base.at(copy).hash, h("mine"));
    EXPECT_EQ(p.local_text("n.md"), "theirs");
  }
}

TEST(ConflictCopies, ATakenNameIsBumpedAndNothingIsReplaced) {
  // Each case: what holds which copy name on which side, and whether it is
  // there at the listing or appears after it.
  struct Holder {
    bool local;
    std::string name, bytes;
    bool after_listing;
  };
  // Each bump adds one second to the number in the tag: 1714000000, then 1714000001, then
  // 1714000002.
  const std::string c0 = "n (conflict Dev 1714000000).md", c1 = "n (conflict Dev 1714000001).md",
                    c2 = "n (conflict Dev 1714000002).md";
  struct Case {
    const char* what;
    std::vector<Holder> holders;
    // A name is free only if neither side holds other bytes under it. In the first case c0 is
    // taken locally and c1 remotely, so the copy becomes c2. A holder that already has "mine" does
    // not block the name, so c0 stays in the last two cases.
    std::string want_copy;
  } cases[] = {
      {"listed on either side", {{true, c0, "x", false}, {false, c1, "y", false}}, c2},
      {"appears locally after the listing", {{true, c0, "x", true}}, c1},
      {"appears remotely after the listing", {{false, c0, "x", true}}, c1},
      {"appears on both sides, the second only remotely", {{true, c0, "x", true}, {false, c1, "y", true}}, c2},
      {"appears locally holding the very bytes", {{true, c0, "mine", true}}, c0},
      {"appears remotely holding the very bytes", {{false, c0, "mine", true}}, c0},
  };
  for (const auto& c : cases) {
    Pair p;
    p.both("n.md", "mine", "theirs");
    auto place = [&](bool after) {
      for (const auto& hd : c.holders) {
        if (hd.after_listing == after) put(hd.local ? p.L(hd.name) : p.R(hd.name), hd.bytes);
      }
    };
    // The first group is seen by the listing and the second is not, so for the second the executor
    // can learn that a name is taken only when it tries to use it.
    place(false);
    p.list();
    place(true);
    p.run({clash("n.md", false)});
    ASSERT_EQ(p.error, "<no error>") << c.what;
    EXPECT_EQ(p.report.conflicts, 1u) << c.what;
    EXPECT_EQ(p.local_text(c.want_copy), "mine") << c.what;
    EXPECT_EQ(p.remote_text(c.want_copy), "mine") << c.what;
    for (const auto& hd : c.holders) {
      // Whatever held a name beforehand must still hold its own bytes, even where that name was
      // passed over.
      EXPECT_EQ(hd.local ? p.local_text(hd.name) : p.remote_text(hd.name), hd.bytes) << c.what << ": replaced";
    }
    EXPECT_EQ(p.base.at(c.want_copy).hash, h("mine")) << c.what;
  }
}

TEST(ConflictCopies, AGuardedSaveInTheSameSecondKeepsItsOwnCopy) {
  Pair p;
  p.both("n.md", "mine", "theirs");
  p.list();
  // The editor saves the note while the run reads the remote side: its copy
  // of the disk version takes the same "Dev <seconds>" name the run is about
  // to give the remote version.
  sync::Clock editor_clock{[] { return kNow; }, [](std::chrono::milliseconds) {}, {}};
  std::optional<std::string> editor_copy;
  p.remote.hook = [&](std::string_view op, const std::string& rel) {
    // The save happens once, on the first remote read of n.md; without the last condition a
    // further read would save again and make another copy.
    if (op == "read" && rel == "n.md" && !editor_copy) {
      // The text the editor claims to have seen differs from the "mine" on disk, so the save keeps
      // "mine" under a copy name before it writes "typed".
      editor_copy = sync::guarded_save(p.L("n.md"), "typed", "what the editor saw", "Dev", editor_clock, real_ops());
    }
  };
  p.run({clash("n.md", /*local_newer=*/true)});
  ASSERT_EQ(p.error, "<no error>");
  ASSERT_EQ(editor_copy, "n (conflict Dev 1714000000).md");
  EXPECT_EQ(p.local_text("n (conflict Dev 1714000000).md"), "mine");    // the editor's copy
  EXPECT_EQ(p.local_text("n (conflict Dev 1714000001).md"), "theirs");  // the run's, beside it
  EXPECT_EQ(p.remote_text("n (conflict Dev 1714000001).md"), "theirs");
  // The local note has moved on to "typed", while the remote receives "mine", the text that won
  // when the plan was made.
  EXPECT_EQ(p.local_text("n.md"), "typed");  // the save stands
  EXPECT_EQ(p.remote_text("n.md"), "mine");
  EXPECT_EQ(p.report.conflicts, 1u);
}

TEST(ConflictCopies, ALongNoteNameGetsAFittedCopyThatTheNextRunReuses) {
  // The usual suffix " (conflict Dev 1714000000)" takes 26 bytes, and 250 + 26 = 276 is over the
  // 255 bytes a file name may have on common file systems. The name must therefore be shortened to
  // fit.
  const std::string name = std::string(247, 'a') + ".md";  // 250 bytes
  Pair p;
  p.both("sub/" + name, "mine", "theirs");
  p.list();
  p.run({clash("sub/" + name, false)});
  ASSERT_EQ(p.error, "<no error>");
  std::vector<std::string> copies;
  for (const auto& e : fs::directory_iterator(p.dir / "remote/sub")) {
    // The copy is found by leaving out the note itself, so the test does not depend on how the
    // name is shortened.
    if (e.path().filename() != name) copies.push_back(e.path().filename().string());
  }
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_LE(copies[0].size(), 255u);
  EXPECT_EQ(p.local_text("sub/" + copies[0]), "mine");

  // The same conflict again (another device made "mine" anew): the fitted
  // copy is recognised and reused, not joined by a second one.
  Pair q;
  // The losing text is the same as before but the winner differs, so this is a new conflict that
  // needs the same copy.
  q.both("sub/" + name, "mine", "theirs again");
  put(q.R("sub/" + copies[0]), "mine");
  q.list();
  q.run({clash("sub/" + name, false)});
  ASSERT_EQ(q.error, "<no error>");
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(q.dir / "local/sub")) files += e.is_regular_file();
  // The two are the note and its one copy.
  EXPECT_EQ(files, 2u);
  EXPECT_EQ(q.local_text("sub/" + copies[0]), "mine");
}

// ---------------------------------------------------------------------------
// The remote state files

TEST(RemoteStateFiles, WrittenOnlyWhenTheyChange) {
  Pair p;
  p.both("a.md", "same", "same");
  p.list();
  // This tombstone is one millisecond past its keeping time. That alone must not cause a write; it
  // is dropped only when something else rewrites the file.
  p.tombstones = {{"old.md", {"old.md", h("x"), kNow - sync::kStateKeepMs - 1, "Other 1"}}};
  p.history = {{"a.md", {{h("same"), h("older")}, 5}}};
  int state_writes = 0;
  // The comparison is worked out before the +=, so each write of a remote file whose name starts
  // with ".velmor" adds one and everything else adds nothing.
  p.remote.hook = [&](std::string_view op, const std::string& rel) { state_writes += op == "write" && rel.starts_with(".velmor"); };
  p.run({});
  EXPECT_EQ(p.error, "<no error>");
  EXPECT_EQ(state_writes, 0);
  EXPECT_EQ(p.history.at("a.md"), (sync::HistoryEntry{{h("same"), h("older")}, 5}));

  // A deletion rewrites the tombstones, dropping the year-old one; the
  // deleted path's history entry stays until it is a year old.
  put(p.R("gone.md"), "g");
  // The file was made after the first listing, so the maps must be taken again or the deletion
  // would not find it there.
  p.list();
  p.history["gone.md"] = {{h("g")}, kNow - 10};
  p.run({del_remote("gone.md")});
  EXPECT_EQ(p.error, "<no error>");
  EXPECT_EQ(sync::read_tombstones(p.remote),
            (sync::TombstoneMap{{"gone.md", {"gone.md", h("g"), kNow, kTag}}}));
  EXPECT_TRUE(p.history.contains("gone.md"));
}

TEST(RemoteStateFiles, AnotherRunsChangesAreMergedNotOverwritten) {
  Pair p;
  put(p.R("gone.md"), "g");
  put(p.L("new.md"), "n");
  p.list();
  // The run starts from these tombstones, and the files written below stand for what another run
  // has since put on the remote. The entry for new.md is the same in both, so its removal by this
  // run's upload is the only change to it.
  p.tombstones = {{"new.md", {"new.md", h("n0"), kNow - 100, "Old 1"}}, {"both.md", {"both.md", h("b"), kNow - 50, "Old 1"}}};
  p.history = {};
  // Another device's run rewrote both files after this run read them.
  const sync::TombstoneMap theirs = {{"new.md", {"new.md", h("n0"), kNow - 100, "Old 1"}},
                                     {"both.md", {"both.md", h("b2"), kNow + 5, "Other 1"}},
                                     {"their.md", {"their.md", h("t"), kNow - 1, "Other 1"}}};
  const std::string t = sync::encode_tombstones(theirs);
  put(p.R(".velmor-tombstones.json"), t);
  put(p.R(".velmor-history.json"), R"({"their.md":{"h":[")" + h("t") + R"("],"t":)" + std::to_string(kNow - 1) + "}}");
  // This run changes both.md too, older than theirs.
  p.tombstones["both.md"].ts = kNow - 10;
  p.run({up("new.md"), del_remote("gone.md")});
  ASSERT_EQ(p.error, "<no error>");
  const auto merged = sync::read_tombstones(p.remote);
  EXPECT_FALSE(merged.contains("new.md"));  // this run uploaded it
  // This run's own deletion carries its tag, while an entry known only from the other device keeps
  // that device's.
  EXPECT_EQ(merged.at("gone.md").device, kTag);
  EXPECT_EQ(merged.at("their.md").device, "Other 1");
  EXPECT_EQ(merged.at("both.md").hash, h("b2"));  // the newer one
  const auto hist = sync::read_history(p.remote);
  EXPECT_TRUE(hist.contains("their.md"));
  EXPECT_TRUE(hist.contains("new.md"));
}

TEST(RemoteStateFiles, MergeTakesTheSideThatChanged) {
  using T = sync::Tombstone;
  // The times order them as c (5), a (10), b (20), so `c` against `b` tests the older change
  // losing and `b` against `c` the newer one winning.
  const T a{"p", "h1", 10, "A"}, b{"p", "h2", 20, "B"}, c{"p", "h3", 5, "C"};
  struct Case {
    const char* what;
    // `loaded` is what the run read at its start. A side counts as changed when it differs from
    // that, and an empty optional means the side has no entry.
    std::optional<T> loaded, ours, theirs, want;
  } cases[] = {
      {"only ours changed", a, b, a, b},       {"only theirs changed", a, a, b, b},
      {"ours removed it", a, std::nullopt, a, std::nullopt}, {"theirs removed it", a, a, std::nullopt, std::nullopt},
      {"both changed: newer wins", a, c, b, b}, {"both changed: ours newer", a, b, c, b},
      {"both added", std::nullopt, c, b, b},    {"ours removed, theirs changed", a, std::nullopt, b, b},
  };
  // Turns "no entry" into an empty map rather than a map with an empty entry, so a removal is
  // compared as a removal.
  auto map = [](const std::optional<T>& t) { return t ? sync::TombstoneMap{{"p", *t}} : sync::TombstoneMap{}; };
  for (const auto& cs : cases) {
    // The last case in the table has no second timestamp to compare: a changed entry wins over a
    // removal.
    EXPECT_EQ(sync::merge_tombstones(map(cs.loaded), map(cs.ours), map(cs.theirs)), map(cs.want)) << cs.what;
  }
}

TEST(UpdateHistory, FrontOnceAtMostTwenty) {
  sync::HistoryEntry e{{"b", "a"}, 1};
  bool changed = false;
  // The hash is already at the front, so nothing moves, the time stays 1 and no write is called
  // for.
  sync::update_history(e, "b", 9, changed);
  EXPECT_FALSE(changed);
  EXPECT_EQ(e, (sync::HistoryEntry{{"b", "a"}, 1}));
  // A hash further back moves to the front instead of being added again, and the entry takes the
  // new time.
  sync::update_history(e, "a", 9, changed);
  EXPECT_TRUE(changed);
  EXPECT_EQ(e, (sync::HistoryEntry{{"a", "b"}, 9}));
  // Two old hashes and 25 new ones make 27, of which the newest 20 stay, x24 down to x5.
  for (int i = 0; i < 25; ++i) sync::update_history(e, "x" + std::to_string(i), 10, changed);
  EXPECT_EQ(e.h.size(), 20u);
  EXPECT_EQ(e.h.front(), "x24");
}

// ---------------------------------------------------------------------------
// A lost lock stops the run before its next remote change.

TEST(Executor, StopsAtTheCheckpointWhenTheLockIsLost) {
  Pair p;
  put(p.L("a.md"), "a");
  put(p.L("b.md"), "b");
  p.list();
  int checks = 0;
  // With one worker the two uploads go in order, so the first check belongs to a.md and the
  // second, which throws, to b.md.
  p.run({up("a.md"), up("b.md")}, 1, {}, [&] {
    if (++checks == 2) throw CommandError("Another device is syncing this folder (Studio 1). Try again in a moment.");
  });
  EXPECT_EQ(p.error, "Another device is syncing this folder (Studio 1). Try again in a moment.");
  EXPECT_EQ(p.remote_text("a.md"), "a");
  EXPECT_EQ(p.remote_text("b.md"), "<none>");
  // The upload that finished before the lock was lost stays recorded, so it is not taken for
  // undone work later.
  EXPECT_THAT(p.completed, ElementsAre("a.md"));
}

// ---------------------------------------------------------------------------
// After a failure: the k-th change fails, for every k. The report, the
// completed set and the next base must say exactly what was done.

TEST(ExecutorFailures, TheRecordMatchesWhatWasDoneWhicheverChangeFails) {
  // The loop has no bound of its own. It ends at the first k larger than the number of changes a
  // full run makes, since nothing is injected then; the check at the bottom stops it should that
  // never happen.
  for (int k = 1;; ++k) {
    Pair p;
    seed(p);
    // The base as it was before the run, for comparing entries that must not have moved.
    const sync::BaseMap settled = p.base;
    int changes = 0;
    bool injected = false;
    auto fail_kth = [&](std::string_view op, const std::string& rel) {
      // Only operations that change a folder are counted, over both sides together. Reads do not
      // use up a number, so each k stands for one change.
      if (op != "write" && op != "remove" && op != "write_new") return;
      if (++changes == k) {
        injected = true;
        throw CommandError("injected at " + std::string(op) + " " + rel);
      }
    };
    p.local.hook = fail_kth;
    p.remote.hook = fail_kth;
    p.run(kSeedPlan);
    SCOPED_TRACE("failing change " + std::to_string(k) + ": " + p.error);
    // This works both ways: an injected failure must not be swallowed, and a run without one must
    // not fail for another reason.
    EXPECT_EQ(p.error != "<no error>", injected);

    std::set<std::string> uploaded, downloaded;
    for (const char* rel : {"up.md", "sub/up2.md"}) {
      const bool done = p.remote_text(rel) == p.local_text(rel);
      if (done) uploaded.insert(rel);
      EXPECT_EQ(p.completed.contains(rel), done) << rel;
      EXPECT_EQ(p.base.contains(rel), done) << rel;
      if (done) EXPECT_EQ(p.base.at(rel).hash, h(p.local_text(rel)));
    }
    {
      const bool done = p.local_text("down.md") == "d";
      if (done) downloaded.insert("down.md");
      EXPECT_EQ(p.completed.contains("down.md"), done);
      EXPECT_EQ(p.base.contains("down.md"), done);
    }
    EXPECT_EQ(p.report.uploaded, uploaded.size());
    EXPECT_EQ(p.report.downloaded, downloaded.size());

    const bool del_l = !fs::exists(p.L("delL.md"));
    // The report, the base and the tombstones must all tell the same story as the disk: a deleted
    // file is listed, gone from the base and has a tombstone, and one still there has none of
    // these.
    EXPECT_EQ(p.report.deleted_local_files, del_l ? std::vector<std::string>{"delL.md"} : std::vector<std::string>{});
    EXPECT_EQ(p.base.contains("delL.md"), !del_l);
    EXPECT_EQ(p.tombstones.contains("delL.md"), del_l);
    const bool del_r = !fs::exists(p.R("delR.md"));
    EXPECT_EQ(p.report.deleted_remote_files, del_r ? std::vector<std::string>{"delR.md"} : std::vector<std::string>{});
    EXPECT_EQ(p.base.contains("delR.md"), !del_r);
    EXPECT_EQ(p.tombstones.contains("delR.md"), del_r);

    // A conflict counts once its winner is in place; until then its base
    // entry stays as settled.
    const bool conf = p.local_text("conf.md") == "theirs";
    const bool win = p.remote_text("win.md") == "mine2";
    EXPECT_EQ(p.report.conflict_files.size(), static_cast<std::size_t>(conf + win));
    // The full entry is compared, time included, because the remote's text was written locally and
    // the base must record that file's own time. For win.md only the hash is checked.
    const sync::BaseEntry conf_done{h("theirs"), p.local.mtime("conf.md").value_or(0)};
    EXPECT_EQ(p.base.at("conf.md"), conf ? conf_done : settled.at("conf.md"));
    EXPECT_EQ(p.base.at("win.md").hash, win ? h("mine2") : settled.at("win.md").hash);
    // A failure is reported as an error and must not also be counted as work put off.
    EXPECT_EQ(p.report.deferred, 0u);

    // The state files are written last, and only by a run that got there.
    if (p.error == "<no error>") {
      // Both deletions must have reached the remote file. This is the complete run, so the search
      // for a failing change ends here.
      EXPECT_EQ(sync::read_tombstones(p.remote).size(), 2u);
      break;
    }
    // The injected message names the path that failed. If it is one of the state files, the other
    // may already have been written, so nothing can be said about them; for any earlier failure
    // neither may exist.
    if (p.error.find(".velmor") == std::string::npos) {
      EXPECT_FALSE(fs::exists(p.R(".velmor-tombstones.json")));
      EXPECT_FALSE(fs::exists(p.R(".velmor-history.json")));
    }
    ASSERT_LT(k, 100) << "the run never got through";
  }
}

}  // namespace
