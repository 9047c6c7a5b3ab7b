// The shell around a run: the registry of running remotes, the install id,
// the diagnostics log, the run tag, the page's events, and folder runs as
// sync_folders starts them.
#include "sync/runs.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <latch>
#include <thread>

#include "app/commands.hpp"
#include "base/error.hpp"
#include "sync/lock.hpp"
#include "sync/run_rig.hpp"
#include "sync/trash_home.hpp"

using namespace velmor;
using namespace velmor::testing;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// An application whose events can be waited for from the test thread.
class EventApp : public App {
 public:
  // The folders sit under the test's own TempDir, so the install id lands in dir/config/sync and
  // tests can read or replace it there.
  explicit EventApp(const TempDir& dir)
      : App(AppPaths{"org.velmor.test", dir / "data", dir / "config", dir / "cache", {}, {}}) {}

  // A run may emit from its own thread while the test thread waits. The lock is dropped before
  // notify_all so the woken waiter doesn't block on a mutex that is still held.
  void emit(std::string_view event, const Json& payload) override {
    {
      std::lock_guard lock(mu_);
      events_.emplace_back(std::string(event), payload);
    }
    cv_.notify_all();
  }
  void present_main_window() override {}

  // The events once `n` have come (or after a generous bound, so a broken
  // build fails instead of hanging).
  std::vector<std::pair<std::string, Json>> events_after(std::size_t n) {
    std::unique_lock lock(mu_);
    // The predicate is checked before any sleep, so n = 0 returns at once with whatever has been
    // recorded. After 60 seconds the list comes back short, and the caller's size check fails.
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return events_.size() >= n; });
    return events_;
  }
  std::vector<std::string> names() {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.first);
    return out;
  }

 private:
  // Guards events_, which the run's thread writes and the test thread reads. The readers return
  // copies, so nothing refers into the vector once the lock is gone.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, Json>> events_;
};

// Reads the log through read_diag and passes each line through masked(), so the expectations can
// write "#" where the value at the front of a line differs from run to run.
std::vector<std::string> log_lines(const App& app) {
  std::vector<std::string> out;
  std::string text = sync::read_diag(app, real_ops());
  std::size_t start = 0;
  // Only text closed by a line feed counts as a line: "a\nb\n" gives a and b, while a tail without
  // a line feed would be left out.
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    out.push_back(masked(text.substr(start, nl - start)));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Registry

TEST(Registry, ASecondRunOfTheSameRemoteIsSkippedAndTheKeyIsFreeAfterwards) {
  RunRig rig;
  EventApp app(rig.dir);
  rig.put_local("a.md", "A");
  // One-shot signals: entered tells the test that the first run is inside its listing, and release
  // keeps it there while the second run is tried.
  std::latch entered(1), release(1);
  bool first = true;
  rig.remote.hook = [&](std::string_view op, const std::string&) {
    if (op == "list" && first) {
      // Cleared before the wait so that later listings pass straight through. The third run below
      // uses the same hook, and counting entered down again would take the latch below zero.
      first = false;
      entered.count_down();
      release.wait();
    }
  };
  sync::SyncOptions opt;
  opt.clock = &rig.clock;
  // The remote's root is the registry key: the same string goes to sync_providers and to
  // is_running.
  const std::string key = rig.hub_root.string();
  sync::RunOutcome a;
  std::thread runner([&] {
    a = sync::sync_providers(app, rig.local_root.string(), key, rig.local, rig.remote, kRunTag, opt, real_ops());
  });
  // Without this wait the second call could claim the key first, and the test would check the
  // wrong run.
  entered.wait();

  // This call has to return while the first run is still held. If it queued behind that run the
  // test would hang, because release is counted down further below on this same thread.
  sync::RunOutcome b =
      sync::sync_providers(app, rig.local_root.string(), key, rig.local, rig.remote, kRunTag, opt, real_ops());
  EXPECT_EQ(b.error, sync::kAlreadyRunning);
  EXPECT_TRUE(sync::is_running(key));
  // The skip is the one line in the log here, since the first run is still stuck in its listing
  // and has written none.
  EXPECT_THAT(log_lines(app), ElementsAre("# module=" + key + " SKIP=" + std::string(sync::kAlreadyRunning)));

  release.count_down();
  // The outcome a is written by the runner thread, so it may be read only after the join.
  runner.join();
  ASSERT_TRUE(a.ok()) << a.error;
  EXPECT_FALSE(sync::is_running(key));
  EXPECT_EQ(rig.hub_text("a.md"), "A");

  // A further run under the same key shows that the key can really be claimed again, beyond what
  // is_running answers.
  rig.put_local("b.md", "B");
  EXPECT_TRUE(
      sync::sync_providers(app, rig.local_root.string(), key, rig.local, rig.remote, kRunTag, opt, real_ops()).ok());
  EXPECT_EQ(rig.hub_text("b.md"), "B");
}

TEST(Registry, TheClaimLeavesTheRegistryWhateverTheRunThrows) {
  RunRig rig;
  EventApp app(rig.dir);
  sync::SyncOptions opt;
  opt.clock = &rig.clock;
  // An int gets past any handler for std::exception, so the claim has to be released by unwinding
  // and not by a catch of known types.
  opt.hold = [](const std::string&) -> bool { throw 42; };  // not even a std::exception
  rig.put_local("a.md", "A");
  const std::string key = rig.hub_root.string();
  EXPECT_ANY_THROW(
      sync::sync_providers(app, rig.local_root.string(), key, rig.local, rig.remote, kRunTag, opt, real_ops()));
  EXPECT_FALSE(sync::is_running(key));
  // With the throwing callback removed, the same key must be claimable again. A claim left behind
  // would turn this run into a skip.
  opt.hold = nullptr;
  EXPECT_TRUE(
      sync::sync_providers(app, rig.local_root.string(), key, rig.local, rig.remote, kRunTag, opt, real_ops()).ok());
}

// ---------------------------------------------------------------------------
// Install id and the log

TEST(InstallId, MadeOnceKeptAndMadeAgainWhenDeletedOrEmptied) {
  TempDir dir;
  EventApp app(dir);
  const std::string id = sync::install_id(app, real_ops());
  ASSERT_FALSE(id.empty());
  const fs::path file = dir / "config/sync/install-id";
  EXPECT_EQ(slurp(file), id) << "no line end";
  EXPECT_EQ(sync::install_id(app, real_ops()), id);
  // Blanks and a line end around the id, as a text editor might leave them, must not change the
  // id.
  put(file, "  " + id + "\n");
  EXPECT_EQ(sync::install_id(app, real_ops()), id) << "read trimmed";

  fs::remove(file);
  const std::string again = sync::install_id(app, real_ops());
  EXPECT_NE(again, id);
  EXPECT_EQ(slurp(file), again);

  // A file with nothing but white space trims to an empty string and is treated like a missing
  // one: a new id is made and written over it.
  put(file, " \n");
  const std::string third = sync::install_id(app, real_ops());
  EXPECT_NE(third, again);
  EXPECT_EQ(slurp(file), third);
}

TEST(InstallId, FirstRunsAtOnceAgreeOnOneId) {
  TempDir dir;
  EventApp app(dir);
  constexpr int kThreads = 8;
  std::vector<std::string> ids(kThreads);
  // Releases the eight threads together while no id file exists yet, so they compete to create it.
  // A thread that kept an id it had made but not stored would differ from the others.
  std::latch start(kThreads);
  {
    // The jthreads join when this block ends, so ids and the file are read after the last thread
    // is done.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // Each thread writes its own element of a vector sized beforehand, so no lock is needed.
        ids[i] = sync::install_id(app, real_ops());
      });
    }
  }
  for (const auto& id : ids) EXPECT_EQ(id, ids[0]);
  EXPECT_EQ(slurp(dir / "config/sync/install-id"), ids[0]);
}

TEST(InstallId, NoConfigurationFolderGivesAnEmptyIdAndNoLog) {
  TestApp app;  // no folders at all
  EXPECT_EQ(sync::install_id(app, real_ops()), "");
  EXPECT_EQ(sync::diag_path(app, real_ops()), std::nullopt);
  sync::append_diag(app, "dropped", real_ops());
  EXPECT_EQ(sync::read_diag(app, real_ops()), "");
  // Nothing to compare here: the test passes if clearing without a log path returns without
  // throwing.
  sync::clear_diag(app, real_ops());
}

TEST(DiagLog, KeepsTheNewest2000Lines) {
  TempDir dir;
  EventApp app(dir);
  const fs::path log = *sync::diag_path(app, real_ops());
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "1 line " + std::to_string(i) + "\n";
  put(log, text);

  sync::append_diag_at(log, "line 2000", 2, real_ops());

  const std::string after = slurp(log);
  EXPECT_EQ(std::count(after.begin(), after.end(), '\n'), 2000);
  EXPECT_TRUE(after.starts_with("1 line 1\n"));
  EXPECT_TRUE(after.ends_with("1 line 1999\n2 line 2000\n"));
}

TEST(DiagLog, ReadAndClearWithoutALog) {
  TempDir dir;
  EventApp app(dir);
  EXPECT_EQ(sync::read_diag(app, real_ops()), "");
  // Clearing a log that was never written must do no harm, and the append after it must still
  // create the file.
  sync::clear_diag(app, real_ops());
  sync::append_diag(app, "first", real_ops());
  EXPECT_THAT(log_lines(app), ElementsAre("# first"));
  sync::clear_diag(app, real_ops());
  // Clearing removes the file itself instead of leaving an empty one.
  EXPECT_FALSE(fs::exists(*sync::diag_path(app, real_ops())));
  EXPECT_EQ(sync::read_diag(app, real_ops()), "");
}

TEST(DiagLog, ALineStaysOneLineOfValidText) {
  TempDir dir;
  EventApp app(dir);
  // The line feed and the carriage return each become a space, which together with the space
  // already there gives two before "and". The byte 0xFF is not valid UTF-8 and becomes U+FFFD, the
  // three bytes EF BF BD.
  sync::append_diag(app, "module=/x ERROR=two\nlines\r and \xff", real_ops());
  EXPECT_THAT(log_lines(app), ElementsAre("# module=/x ERROR=two lines  and \xEF\xBF\xBD"));
}

// Runs of different remotes append at once; each append reads and rewrites
// the whole file, so without one lock around them lines go missing.
TEST(DiagLog, ConcurrentAppendsLoseAndTearNoLine) {
  TempDir dir;
  EventApp app(dir);
  constexpr int kThreads = 8, kEach = 300;
  std::latch start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (int i = 0; i < kEach; ++i) {
          sync::append_diag(app, "module=/hub" + std::to_string(t) + " n=" + std::to_string(i), real_ops());
        }
      });
    }
  }
  // The log keeps the last 2000 of the 2400 appends: for every thread a run
  // of its newest lines, in order, ending with its last one.
  std::vector<std::string> lines = log_lines(app);
  ASSERT_EQ(lines.size(), 2000u);
  std::map<int, std::vector<int>> seen;
  for (const std::string& l : lines) {
    int t = -1, n = -1;
    ASSERT_EQ(std::sscanf(l.c_str(), "# module=/hub%d n=%d", &t, &n), 2) << l;
    // sscanf ignores whatever follows the second number, so a torn or joined line could still
    // yield two values. Rebuilding the line and comparing it whole catches that.
    ASSERT_EQ(l, "# module=/hub" + std::to_string(t) + " n=" + std::to_string(n));
    seen[t].push_back(n);
  }
  // The map holds just the threads that still have lines. 400 lines are dropped and a thread
  // writes 300, so one that finished early may rightly be missing, and the number of threads is
  // not checked.
  for (const auto& [t, ns] : seen) {
    ASSERT_FALSE(ns.empty());
    EXPECT_EQ(ns.back(), kEach - 1) << "thread " << t;
    // Trimming takes lines from the front, so what is left of a thread must be consecutive up to
    // 299. A gap means that two appends overwrote each other.
    for (std::size_t i = 1; i < ns.size(); ++i) EXPECT_EQ(ns[i], ns[i - 1] + 1) << "thread " << t;
  }
}

// ---------------------------------------------------------------------------
// Run tag and events

TEST(RunTag, TheDeviceLabelIsCleanedAsACopyNameNeedsIt) {
  struct Case {
    std::string device;
    std::string tag;
  };
  // Slashes, backslashes, tabs and line feeds are removed, while outer spaces stay. A label that
  // is blank, or has nothing left after the removal such as "/\t\n", becomes "device".
  const Case cases[] = {
      {"Studio", "Studio 1714000000"},
      {"   ", "device 1714000000"},
      {"", "device 1714000000"},
      {"  Pat's laptop ", "  Pat's laptop  1714000000"},
      {"Lab/PC\\2", "LabPC2 1714000000"},
      {"Lab\tPC\nnew", "LabPCnew 1714000000"},
      {"/\t\n", "device 1714000000"},
  };
  // The time goes in as milliseconds and is cut, not rounded, to seconds: 1714000000999 gives
  // 1714000000.
  for (const Case& c : cases) EXPECT_EQ(sync::run_tag(c.device, 1714000000999), c.tag) << c.device;
}

TEST(Events, TheGuardMessageNamesTheSideThatTripped) {
  struct Case {
    sync::DeleteGuard guard;
    std::string message;
  };
  // The values are local deletions, local total, remote deletions, remote total. 3 of 4 and 3 of
  // 6, exactly half, name this device; 3 of 7 is under half and 2 of 2 is only two files, so those
  // name the sync folder. The noun follows the total: "1 file", but "0 files".
  const Case cases[] = {
      {{3, 4, 0, 1},
       "Sync stopped before removing 3 of 4 files from this device. They are no longer in the sync folder. "
       "Nothing was changed."},
      {{3, 6, 0, 0},
       "Sync stopped before removing 3 of 6 files from this device. They are no longer in the sync folder. "
       "Nothing was changed."},
      {{2, 2, 5, 1},
       "Sync stopped before removing 5 of 1 file from the sync folder. They are no longer on this device. "
       "Nothing was changed."},
      {{3, 7, 3, 0},
       "Sync stopped before removing 3 of 0 files from the sync folder. They are no longer on this device. "
       "Nothing was changed."},
  };
  for (const Case& c : cases) EXPECT_EQ(sync::guard_message(c.guard), c.message);
}

TEST(Events, EachOutcomeBecomesOneEvent) {
  struct Case {
    const char* name;
    sync::RunOutcome outcome;
    std::string event;
    std::string payload;
  };
  sync::SyncReport report;
  report.uploaded = 1;
  // The stray bytes 0xFF and 0xFE stand for file names that are not UTF-8. JSON text can't carry
  // them, so the payload must show U+FFFD in their place.
  report.warnings = {"duplicate name on local: n\xff.md (kept the newest)"};
  report.conflict_files = {"c\xfe.md"};
  // A failure starting with "sync-guard:" and followed by readable JSON becomes a sentence plus a
  // guard object. If the rest can't be parsed, or is empty, the text goes out unchanged without a
  // guard. The raw strings use the delimiter j because the warning contains a bracket followed by
  // a quote, which would end a plain raw string.
  const Case cases[] = {
      {"done", sync::RunOutcome::success(report), "sync:done",
       R"j({"module":"kb","report":{"uploaded":1,"downloaded":0,"deletedLocal":0,"deletedRemote":0,"conflicts":0,)j"
       R"j("deferred":0,"warnings":["duplicate name on local: n\ufffd.md (kept the newest)"],)j"
       R"j("conflictFiles":["c\ufffd.md"],"deletedLocalFiles":[],"deletedRemoteFiles":[]}})j"},
      {"guard", sync::RunOutcome::failure(R"j(sync-guard:{"deleteLocal":3,"localTotal":4,"deleteRemote":0,"remoteTotal":1})j"),
       "sync:error",
       R"j({"module":"kb","message":"Sync stopped before removing 3 of 4 files from this device. They are no )j"
       R"j(longer in the sync folder. Nothing was changed.","guard":{"deleteLocal":3,"localTotal":4,)j"
       R"j("deleteRemote":0,"remoteTotal":1}})j"},
      {"guard junk", sync::RunOutcome::failure("sync-guard:{not json"), "sync:error",
       R"j({"module":"kb","message":"sync-guard:{not json"})j"},
      {"prefix alone", sync::RunOutcome::failure("sync-guard:"), "sync:error",
       R"j({"module":"kb","message":"sync-guard:"})j"},
      {"other error with bytes that are not text", sync::RunOutcome::failure("Could not read caf\xe9.md"),
       "sync:error", R"j({"module":"kb","message":"Could not read caf\ufffd.md"})j"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [event, payload] = sync::sync_result_event("kb", c.outcome);
    EXPECT_EQ(event, c.event);
    // Compared as parsed JSON, so spacing and the way characters are escaped play no part.
    EXPECT_EQ(payload, Json::parse(c.payload));
    TempDir dir;
    EventApp app(dir);
    sync::emit_sync_result(app, "kb", c.outcome);
    EXPECT_EQ(app.names(), std::vector<std::string>{c.event});
  }
}

// ---------------------------------------------------------------------------
// Folder runs

struct FolderRig {
  // Members are initialised in the order they are declared: app, local and hub need dir, and clock
  // comes from fake. Keep that order when adding to the rig.
  TempDir dir;
  EventApp app{dir};
  FakeClock fake{kRunNow};
  sync::Clock clock = fake.clock();
  fs::path local = dir / "kb";
  fs::path hub = dir / "shared/velmor/kb";

  // Creates just the local folder. The hub is left missing so that the run has to make it.
  FolderRig() { fs::create_directories(local); }

  sync::FolderSyncRequest request(std::string device = "Dev") const {
    sync::FolderSyncRequest r;
    r.module = "kb";
    r.local_root = local.string();
    r.remote_root = hub.string();
    r.device = std::move(device);
    return r;
  }
  // Runs on the test's thread; answers the events.
  std::vector<std::pair<std::string, Json>> run(sync::FolderSyncRequest r, sync::FolderRunSeams seams = {}) {
    seams.clock = &clock;
    // Unless a test brings its own spawn, the body runs inside start_folder_sync, so the run is
    // over when that call returns.
    if (!seams.spawn) seams.spawn = [](std::function<void()> body) { body(); };
    sync::start_folder_sync(app, std::move(r), std::move(seams));
    // Asking for 0 events means no waiting. The run has ended by now, and a missing event shows up
    // at once in the caller's size check instead of after the 60 second bound.
    return app.events_after(0);
  }
};

TEST(FolderRun, AFirstRunCreatesTheSyncFolderAndGoesAhead) {
  FolderRig rig;
  put(rig.local / "a.md", "A");
  auto events = rig.run(rig.request());
  ASSERT_EQ(events.size(), 2u);
  // The start event comes first and carries the module alone; the result follows as the second and
  // last event.
  EXPECT_EQ(events[0], (std::pair<std::string, Json>{"sync:started", Json{{"module", "kb"}}}));
  EXPECT_EQ(events[1].first, "sync:done") << events[1].second.dump();
  EXPECT_EQ(slurp(rig.hub / "a.md"), "A");
  EXPECT_FALSE(sync::is_running(rig.hub.string()));
}

TEST(FolderRun, ASyncFolderThatCannotBeMadeEndsTheRunWithTheReason) {
  FolderRig rig;
  put(rig.local / "a.md", "A");
  const std::string hub = rig.hub.string();
  sync::FolderRunSeams seams;
  seams.ops = base::FileOps::real();
  // Refuses the hub and anything below it, while the parents shared and shared/velmor are still
  // made for real. That way the message names the hub itself.
  seams.ops->mkdir = [hub](const char* path, unsigned mode) {
    if (std::string_view(path).starts_with(hub)) {
      errno = EACCES;
      return -1;
    }
    return base::FileOps::real().mkdir(path, mode);
  };
  auto events = rig.run(rig.request(), seams);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1], (std::pair<std::string, Json>{
                           "sync:error", Json{{"module", "kb"},
                                              {"message", "Could not create " + hub + ": " + os_error_message(EACCES)}}}));
  EXPECT_FALSE(fs::exists(rig.hub));
}

TEST(FolderRun, FoldersInsideEachOtherAreRefusedBeforeAnythingIsListed) {
  struct Case {
    const char* name;
    std::string local;  // relative to the test folder
    std::string remote;
    bool refused;
  };
  const Case cases[] = {
      {"sync folder inside", "kb", "kb/hub", true},
      {"folder to sync inside", "hub/kb", "hub", true},
      {"the same folder", "kb", "kb", true},
      {"the same folder, one with a trailing slash", "kb", "kb/", true},
      {"through a link", "kb", "link-to-kb/inner", true},
      {"siblings sharing a prefix", "kb", "kb2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderRig rig;
    fs::create_directories(rig.dir / "kb");
    // Makes link-to-kb/inner lie inside kb although its spelling doesn't say so. The inner folder
    // doesn't exist yet, so the check has to resolve links in a path whose end is missing.
    fs::create_symlink(rig.dir / "kb", rig.dir / "link-to-kb");
    put(rig.dir / c.local / "a.md", "A");
    sync::FolderSyncRequest r = rig.request();
    r.local_root = (rig.dir / c.local).string();
    r.remote_root = (rig.dir / c.remote).string();
    auto events = rig.run(r);
    ASSERT_EQ(events.size(), 2u);
    // The opposite trap is kb beside kb2: comparing the paths as plain strings would find a shared
    // prefix and refuse two folders that are merely neighbours.
    if (c.refused) {
      EXPECT_EQ(events[1].second, (Json{{"module", "kb"}, {"message", sync::kNestedFolders}}));
      EXPECT_FALSE(fs::exists(rig.dir / "kb/hub")) << "nothing was created";
      EXPECT_FALSE(fs::exists(rig.dir / "kb/inner"));
    } else {
      EXPECT_EQ(events[1].first, "sync:done") << events[1].second.dump();
    }
  }
}

// A "/" in the device name would put conflict copies into a stray folder; a
// TAB or line feed would break the lock record the run must recognise.
TEST(FolderRun, DeviceNamesWithSeparatorsStillNameCopiesBesideTheirFile) {
  // All three labels are cleaned to "LabPC", so one expected copy name serves every pass.
  for (const std::string device : {"Lab/PC", "Lab\tPC", "Lab\nPC"}) {
    SCOPED_TRACE(device);
    FolderRig rig;
    // The two sides hold different text and no earlier run has recorded a common state, so the
    // file counts as one conflict.
    put(rig.local / "notes/n.md", "here");
    put(rig.hub / "notes/n.md", "there");
    // A lock this installation left when it was killed: the run must know it
    // as its own and clear it, not wait for it as another device's.
    put(rig.hub / ".velmor-sync.lock", sync::lock_record("crashed", kRunNow - 1000, sync::run_tag(device, kRunNow),
                                                         sync::install_id(rig.app, real_ops())));
    auto events = rig.run(rig.request(device));
    ASSERT_EQ(events.size(), 2u);
    ASSERT_EQ(events[1].first, "sync:done") << events[1].second.dump();
    EXPECT_EQ(events[1].second["report"]["conflicts"], 1);
    const std::string copy = "notes/n (conflict LabPC 1714000000).md";
    EXPECT_TRUE(fs::is_regular_file(rig.local / copy));
    EXPECT_TRUE(fs::is_regular_file(rig.hub / copy));
    EXPECT_FALSE(fs::exists(rig.hub / ".velmor-sync.lock"));
  }
}

TEST(FolderRun, AThreadThatCannotStartStillEndsTheRun) {
  FolderRig rig;
  sync::FolderRunSeams seams;
  seams.spawn = [](std::function<void()>) {
    // The error std::thread itself throws when the system has no thread to give. The run was
    // already announced, so it still owes the page an ending, and the count of live runs must
    // return to zero.
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "thread");
  };
  auto events = rig.run(rig.request(), seams);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].first, "sync:error");
  EXPECT_THAT(events[1].second["message"].get<std::string>(), HasSubstr("thread"));
  EXPECT_EQ(sync::live_sync_runs(), 0u);
}

TEST(FolderRun, AnExceptionAnywhereInTheRunEndsItWithOneError) {
  struct Case {
    const char* name;
    std::function<void()> thrower;
    std::string message;
  };
  const Case cases[] = {
      {"std exception", [] { throw std::runtime_error("the disk controller failed"); },
       "the disk controller failed"},
      {"anything else", [] { throw 7; }, "The sync run failed for an unknown reason."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FolderRig rig;
    put(rig.local / "a.md", "A");
    sync::FolderRunSeams seams;
    base::FileOps ops = base::FileOps::real();
    auto thrower = c.thrower;
    // Throws from deep inside the run, at its first directory listing. A std::exception passes its
    // own text to the page, anything else gets a fixed sentence, and in both cases the key is
    // released. The return is never reached but gives the lambda its int result.
    ops.list_dir = [thrower](int, std::vector<base::DirEntry>&) -> int {
      thrower();
      return 0;
    };
    seams.ops = ops;
    auto events = rig.run(rig.request(), seams);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1].second, (Json{{"module", "kb"}, {"message", c.message}}));
    EXPECT_FALSE(sync::is_running(rig.hub.string()));
  }
}

// Through the command table, as the page calls it.
TEST(FolderRun, TheCommandAnswersNullAtOnceAndTheRunReportsByEvents) {
  FolderRig rig;
  TestExecutor exec;
  CommandTable table;
  register_all_commands(table);
  put(rig.local / "a.md", "A");
  Json args = {{"module", "kb"},        {"localRoot", rig.local.string()}, {"remoteRoot", rig.hub.string()},
               {"device", "Dev"},       {"hold", Json::array()},           {"parallel", nullptr},
               {"allowMassDelete", nullptr}};
  // No spawn seam is passed on this path, so null may come back before the run has finished. That
  // is why the events are awaited with events_after(2) and not read directly.
  EXPECT_EQ(call(table, rig.app, exec, "sync_folders", args), Answer::success(nullptr));
  auto events = rig.app.events_after(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].first, "sync:done") << events[1].second.dump();
  EXPECT_EQ(slurp(rig.hub / "a.md"), "A");

  // hold must be present even when it is empty, unlike parallel and allowMassDelete, which were
  // passed as null above. The call is refused while its arguments are read.
  args.erase("hold");
  EXPECT_EQ(call(table, rig.app, exec, "sync_folders", args),
            Answer::failure("invalid args `hold` for command `sync_folders`: command sync_folders missing required "
                            "key hold"));

  const Answer log = call(table, rig.app, exec, "read_sync_diag");
  ASSERT_TRUE(log.ok);
  // The answer is JSON text, so the log has to be parsed out of its string first. base_before=0
  // fits a first run, which has no earlier state to compare with.
  EXPECT_THAT(Json::parse(log.text).get<std::string>(), HasSubstr(" module=" + rig.hub.string() + " base_before=0"));
  EXPECT_EQ(call(table, rig.app, exec, "clear_sync_diag"), Answer::success(nullptr));
  EXPECT_EQ(call(table, rig.app, exec, "read_sync_diag"), Answer::success(""));
}

TEST(FolderRun, OptionsFromTheRequest) {
  FolderRig rig;
  put(rig.local / "a.md", "A");
  put(rig.local / "held.md", "H");
  sync::FolderSyncRequest r = rig.request();
  // A held path is put off, not treated as an error: of the two files one is uploaded, one is
  // counted as deferred, and the hub never receives held.md.
  r.hold = {"held.md"};
  auto events = rig.run(r);
  ASSERT_EQ(events[1].first, "sync:done");
  EXPECT_EQ(events[1].second["report"]["uploaded"], 1);
  EXPECT_EQ(events[1].second["report"]["deferred"], 1);
  EXPECT_FALSE(fs::exists(rig.hub / "held.md"));
}

}  // namespace
