// The remote lock: its records, the attempt against both shapes of store,
// keeping a long run's record fresh, and two processes racing for one folder.
#include "sync/lock.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <set>
#include <unistd.h>

#include "base/error.hpp"
#include "support/test_app.hpp"
#include "sync/fake_store.hpp"
#include "sync/local_provider.hpp"
#include "sync/remover.hpp"
#include "sync/sync_test_util.hpp"

using namespace velmor;
using namespace velmor::testing;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

constexpr std::uint64_t kT = 1714000000000;  // a fixed "now"
const std::string kBusyStudio = "Another device is syncing this folder (Studio 1). Try again in a moment.";
const std::string kBusyUnknown = "Another device is syncing this folder (name unknown). Try again in a moment.";

TEST(ParseLock, RecordsOfBothFormsAndWhatIsNotOne) {
  struct Case {
    std::string text;
    std::optional<sync::ParsedLock> want;
  } cases[] = {
      {"v2\tn1\t5\tStudio 1\tid-1", sync::ParsedLock{"n1", 5, "Studio 1", "id-1"}},
      {"v2\tn1\t5", sync::ParsedLock{"n1", 5, "", ""}},
      {"v2\tn1\t+5\tlab\tid\tmore", sync::ParsedLock{"n1", 5, "lab", "id\tmore"}},
      {"v2\tn1\t5\tlab\r\nStudio 9", sync::ParsedLock{"n1", 5, "lab", ""}},  // first line only
      {"Studio 9\nv2\tn1\t5\tlab", sync::ParsedLock{"", 9, "Studio", ""}},
      {"  Mac mini   1714000000000 \n", sync::ParsedLock{"", 1714000000000, "Mac mini", ""}},
      {"42", sync::ParsedLock{"", 42, "", ""}},
      {"Studio\xE3\x80\x80" "7", sync::ParsedLock{"", 7, "Studio", ""}},  // ideographic space
      {"v2\tn1", std::nullopt},  // no time piece
      {"v2\tn1\t\tlab", std::nullopt},
      {"v2\tn1\t5x\tlab", std::nullopt},
      {"v2\tn1\t-5\tlab", std::nullopt},
      {"v2\tn1\t18446744073709551616\tlab", std::nullopt},  // does not fit 64 bits
      {"v2\tn1\t18446744073709551615", sync::ParsedLock{"n1", 18446744073709551615ull, "", ""}},
      {"", std::nullopt},
      {" \r\n12", std::nullopt},
      {"Studio", std::nullopt},
      {"Studio 12x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(sync::parse_lock(c.text), c.want) << "record: " << c.text;
}

TEST(LockRecord, ReadsBackAsWritten) {
  EXPECT_EQ(sync::lock_record("n", 7, "Studio 1", "id"), "v2\tn\t7\tStudio 1\tid");
  EXPECT_EQ(sync::parse_lock(sync::lock_record("n", 7, "Studio 1", "")), (sync::ParsedLock{"n", 7, "Studio 1", ""}));
}

// The two shapes a store comes in.
enum class Shape { OneRecord, FilePerRecord };
std::string shape_name(const ::testing::TestParamInfo<Shape>& p) {
  return p.param == Shape::OneRecord ? "OneRecord" : "FilePerRecord";
}

struct LockAttempt : ::testing::TestWithParam<Shape> {
  FakeClock fake{kT};
  MemoryStore store{GetParam() == Shape::FilePerRecord, &fake};
  bool multi() const { return GetParam() == Shape::FilePerRecord; }

  // What an attempt of this installation gives: "entered" or the message.
  std::string attempt(const sync::Clock& clock, std::string_view install_id = "me",
                      const std::function<void(sync::HeldLock&)>& inside = {}) {
    try {
      sync::with_remote_lock(
          store, install_id, "Here 1",
          [&](sync::HeldLock& held) {
            if (inside) inside(held);
            return sync::SyncReport{};
          },
          clock);
      return "entered";
    } catch (const CommandError& e) {
      return e.what();
    }
  }
  std::string attempt() { return attempt(fake.clock()); }
};

// Records already in the store, or written by another device while this
// attempt waits, and what the attempt comes to.
TEST_P(LockAttempt, TableOfRecords) {
  struct Case {
    const char* what;
    std::function<std::vector<std::string>(std::uint64_t now)> before, during;
    std::string want_one, want_multi;  // by shape; the folder store dates nothing, so times come from the text
  } cases[] = {
      {"older form, fresh", [](auto now) { return std::vector<std::string>{"Studio 1 " + std::to_string(now - 299'999)}; }, {},
       kBusyStudio, kBusyStudio},
      {"older form, stale by its text, dated now by the store",
       [](auto now) { return std::vector<std::string>{"Studio 1 " + std::to_string(now - 300'000)}; }, {},
       "entered", kBusyStudio},
      {"v2 without a time: unparsed, stale by text, fresh by the store's date",
       [](auto) { return std::vector<std::string>{"v2\tn\t"}; }, {}, "entered", kBusyUnknown},
      {"only the first line counts",
       [](auto now) { return std::vector<std::string>{"junk\nv2\tn\t" + std::to_string(now) + "\tStudio 1\tx"}; }, {},
       "entered", kBusyUnknown},
      {"a time ahead by no more than the bound stays fresh",
       [](auto now) { return std::vector<std::string>{"v2\tn\t" + std::to_string(now + 299'999) + "\tStudio 1\tx"}; }, {},
       kBusyStudio, kBusyStudio},
      // Further ahead the time is not believed; a store that dates its
      // files still has a date of its own to go by.
      {"a time a day ahead",
       [](auto now) { return std::vector<std::string>{"v2\tn\t" + std::to_string(now + 86'400'000) + "\tStudio 1\tx"}; }, {},
       "entered", kBusyStudio},
      {"a time thousands of years ahead",
       [](auto) { return std::vector<std::string>{"v2\tn\t99999999999999\tStudio 1\tx"}; }, {}, "entered", kBusyStudio},
      {"the largest time there is",
       [](auto) { return std::vector<std::string>{"v2\tn\t18446744073709551615\tStudio 1\tx"}; }, {}, "entered",
       kBusyStudio},
      {"an empty label",
       [](auto now) { return std::vector<std::string>{"v2\tn\t" + std::to_string(now) + "\t\tx"}; }, {},
       "Another device is syncing this folder (). Try again in a moment.",
       "Another device is syncing this folder (). Try again in a moment."},
      {"a fresh unparsed record written meanwhile beats every parsed one", {},
       [](auto) { return std::vector<std::string>{"garbage"}; }, kBusyUnknown, kBusyUnknown},
      {"same millisecond, smaller nonce wins", {},
       [](auto now) { return std::vector<std::string>{"v2\t0000\t" + std::to_string(now) + "\tStudio 1\tx"}; },
       kBusyStudio, kBusyStudio},
      {"same millisecond, larger nonce loses", {},
       [](auto now) { return std::vector<std::string>{"v2\tzzzz\t" + std::to_string(now) + "\tStudio 1\tx"}; },
       kBusyStudio, "entered"},  // a folder keeps only the later record
      {"an older record written meanwhile wins", {},
       [](auto now) { return std::vector<std::string>{"v2\tzzzz\t" + std::to_string(now - 1) + "\tStudio 1\tx"}; },
       kBusyStudio, kBusyStudio},
  };
  for (const auto& c : cases) {
    FakeClock clock{kT};
    MemoryStore s{multi(), &clock};
    if (c.before) {
      for (const auto& r : c.before(clock.now())) s.put_record(r);
    }
    sync::Clock cl = clock.clock();
    cl.sleep = [&](std::chrono::milliseconds d) {
      if (c.during) {
        for (const auto& r : c.during(clock.now())) s.put_record(r);
      }
      clock.advance(static_cast<std::uint64_t>(d.count()));
    };
    std::string got;
    try {
      sync::with_remote_lock(s, "me", "Here 1", [](sync::HeldLock&) { return sync::SyncReport{}; }, cl);
      got = "entered";
    } catch (const CommandError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, multi() ? c.want_multi : c.want_one) << c.what;
    // Whatever happened, this attempt's record is not left behind.
    for (const auto& r : s.records()) EXPECT_THAT(r, ::testing::Not(::testing::HasSubstr("Here 1"))) << c.what;
  }
}

// A device whose clock ran ahead lost power mid-run ten minutes ago: its
// record must not keep everyone else out until its date comes round.
TEST_P(LockAttempt, ARecordAheadOfTheClockIsStaleOnceItStopsChanging) {
  struct Case {
    const char* what;
    std::uint64_t ts;
  } cases[] = {
      {"a day ahead", kT + 86'400'000},
      {"thousands of years ahead", 99'999'999'999'999},
      {"an hour ahead", kT + 3'600'000},
      {"dated when written", kT},
  };
  for (const auto& c : cases) {
    FakeClock clock{kT};
    MemoryStore s{multi(), &clock};
    s.put_record(sync::lock_record("ahead", c.ts, "Ahead 1", "other-id"));
    clock.advance(10 * 60'000);
    std::string got;
    std::vector<std::string> inside;
    try {
      sync::with_remote_lock(
          s, "me", "Here 1",
          [&](sync::HeldLock&) {
            inside = s.records();
            return sync::SyncReport{};
          },
          clock.clock());
      got = "entered";
    } catch (const CommandError& e) {
      got = e.what();
    }
    EXPECT_EQ(got, "entered") << c.what;
    // The abandoned record is gone while the run works, and after it.
    EXPECT_THAT(inside, ElementsAre(::testing::HasSubstr("\tHere 1\tme"))) << c.what;
    EXPECT_THAT(s.records(), IsEmpty()) << c.what;
  }
}

TEST_P(LockAttempt, BusyBeforeWritingAnything) {
  store.put_record(sync::lock_record("other", kT - 1000, "Studio 1", "them"));
  const std::size_t writes = store.writes();
  EXPECT_EQ(attempt(), kBusyStudio);
  EXPECT_EQ(store.writes(), writes);
  EXPECT_THAT(store.records(), ElementsAre(sync::lock_record("other", kT - 1000, "Studio 1", "them")));
}

// The first listing cannot be read: on a store that keeps one record, an
// attempt that took that for no records would write its own over another
// device's fresh one and find itself alone after the wait.
TEST_P(LockAttempt, AFirstListingThatFailsWritesNothing) {
  struct Unreadable : MemoryStore {
    using MemoryStore::MemoryStore;
    int failures = 1;
    std::vector<sync::LockFile> lock_list() override {
      if (failures-- > 0) throw IoError(EIO);
      return MemoryStore::lock_list();
    }
  } s{multi(), &fake};
  s.put_record(sync::lock_record("other", kT - 1000, "Studio 1", "them"));
  const std::size_t writes = s.writes();
  std::string got;
  try {
    sync::with_remote_lock(s, "me", "Here 1", [](sync::HeldLock&) { return sync::SyncReport{}; }, fake.clock());
    got = "entered";
  } catch (const CommandError& e) {
    got = e.what();
  }
  EXPECT_EQ(got, "Input/output error (os error 5)");
  EXPECT_EQ(s.writes(), writes);
  EXPECT_THAT(s.records(), ElementsAre(sync::lock_record("other", kT - 1000, "Studio 1", "them")));
}

TEST_P(LockAttempt, OwnLeftoversAreClearedAndOthersAreNot) {
  // A record of this installation under another nonce (a crash, a killed
  // run) does not keep it out; another installation's fresh record does.
  store.put_record(sync::lock_record("old", kT - 1000, "Here 0", "me"));
  std::vector<std::string> seen_inside;
  EXPECT_EQ(attempt(fake.clock(), "me", [&](sync::HeldLock&) { seen_inside = store.records(); }), "entered");
  ASSERT_EQ(seen_inside.size(), 1u);
  EXPECT_THAT(seen_inside[0], ::testing::HasSubstr("\tHere 1\tme"));
  EXPECT_THAT(store.records(), IsEmpty());

  // Without an install id nothing is recognised as one's own.
  store.put_record(sync::lock_record("old", fake.now(), "Here 0", ""));
  EXPECT_EQ(attempt(fake.clock(), ""), "Another device is syncing this folder (Here 0). Try again in a moment.");
}

TEST_P(LockAttempt, LostAfterTheWaitRemovesItsOwnRecord) {
  sync::Clock clock = fake.clock();
  clock.sleep = [&](std::chrono::milliseconds d) {
    // Another device's attempt, begun a moment earlier, lands now.
    store.put_record(sync::lock_record("other", fake.now() - 5, "Studio 1", "them"));
    fake.advance(static_cast<std::uint64_t>(d.count()));
  };
  EXPECT_EQ(attempt(clock), kBusyStudio);
  EXPECT_THAT(store.records(), ElementsAre(sync::lock_record("other", kT - 5, "Studio 1", "them")));
}

// A second device tries the folder while the run is at work.
std::string second_device(MemoryStore& store, FakeClock& fake) {
  try {
    sync::with_remote_lock(store, "them", "Studio 1", [](sync::HeldLock&) { return sync::SyncReport{}; },
                           fake.clock());
    return "entered";
  } catch (const CommandError& e) {
    return e.what();
  }
}

TEST_P(LockAttempt, ALongRunKeepsOthersOutAtItsCheckpoints) {
  std::map<int, std::string> other;
  EXPECT_EQ(attempt(fake.clock(), "me",
                    [&](sync::HeldLock& held) {
                      for (int minute = 1; minute <= 20; ++minute) {
                        fake.advance(60'000);
                        held.check();  // before each remote change
                        if (minute == 10 || minute == 19) other[minute] = second_device(store, fake);
                      }
                    }),
            "entered");
  const std::string busy_here = "Another device is syncing this folder (Here 1). Try again in a moment.";
  EXPECT_EQ(other[10], busy_here);
  EXPECT_EQ(other[19], busy_here);
  EXPECT_THAT(store.records(), IsEmpty());
}

TEST_P(LockAttempt, TheHelperThreadKeepsTheRecordFreshBetweenCheckpoints) {
  std::string other;
  EXPECT_EQ(attempt(fake.clock(/*with_wait=*/true), "me",
                    [&](sync::HeldLock&) {
                      // Twenty quiet minutes, no checkpoint: only the helper writes.
                      for (int step = 0; step < 40; ++step) {
                        fake.until_waiting();
                        fake.advance(30'000);
                        const std::uint64_t now = fake.now();
                        // The new record stands, and then the old one goes.
                        ASSERT_TRUE(store.wait_for_write([&] {
                          const auto records = store.records();
                          auto p = records.size() == 1 ? sync::parse_lock(records[0]) : std::nullopt;
                          return p && p->ts == now;
                        })) << "no refresh at step " << step;
                      }
                      other = second_device(store, fake);
                    }),
            "entered");
  EXPECT_EQ(other, "Another device is syncing this folder (Here 1). Try again in a moment.");
}

TEST_P(LockAttempt, AReplacedRecordStopsTheRunBeforeItsNextRemoteChange) {
  bool wrote = false;
  std::string theirs;
  EXPECT_EQ(attempt(fake.clock(), "me",
                    [&](sync::HeldLock& held) {
                      // Another device took the record for stale (its clock
                      // runs ahead) and wrote its own; a file store keeps one.
                      if (multi()) {
                        for (const auto& r : store.lock_list()) store.lock_remove(r.name);
                      }
                      theirs = sync::lock_record("other", fake.now(), "Studio 1", "them");
                      store.put_record(theirs);
                      fake.advance(sync::kLockRefreshMs);
                      held.check();
                      wrote = true;
                    }),
            kBusyStudio);
  EXPECT_FALSE(wrote);
  EXPECT_THAT(store.records(), ElementsAre(theirs));
}

// Work of this device's own fills the wait once the record is written: the
// records are listed again no sooner than the wait after the record, and a
// record another device writes meanwhile still counts.
TEST_P(LockAttempt, WorkInTheWaitFillsItAndNeverShortensIt) {
  struct Case {
    std::uint64_t work_ms;
    std::vector<std::int64_t> sleeps;
    bool other_writes;  // another device's older record appears during the work
    std::string want;
  } cases[] = {
      {0, {900}, false, "entered"},   {300, {600}, false, "entered"}, {899, {1}, false, "entered"},
      {900, {}, false, "entered"},    {2500, {}, false, "entered"},   {300, {600}, true, kBusyStudio},
      {2500, {}, true, kBusyStudio},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.work_ms);
    FakeClock clock{kT};
    MemoryStore s{multi(), &clock};
    std::vector<std::int64_t> sleeps;
    sync::Clock cl = clock.clock();
    cl.sleep = [&](std::chrono::milliseconds d) {
      sleeps.push_back(d.count());
      clock.advance(static_cast<std::uint64_t>(d.count()));
    };
    bool own_record_written = false;
    auto settle = [&] {
      own_record_written = s.lock_list().size() == 1;
      if (c.other_writes) s.put_record("v2\t0000\t" + std::to_string(clock.now() - 1) + "\tStudio 1\tx");
      clock.advance(c.work_ms);
    };
    std::string got = "entered";
    try {
      sync::with_remote_lock(s, "me", "Here 1", [](sync::HeldLock&) { return sync::SyncReport{}; }, cl, settle);
    } catch (const CommandError& e) {
      got = e.what();
    }
    EXPECT_TRUE(own_record_written);
    EXPECT_EQ(sleeps, c.sleeps);
    EXPECT_EQ(got, c.want);
  }
}

INSTANTIATE_TEST_SUITE_P(Stores, LockAttempt, ::testing::Values(Shape::OneRecord, Shape::FilePerRecord), shape_name);

TEST(LockRelease, DeletesTheRecordInsteadOfTrashingIt) {
  TempDir dir;
  fs::create_directories(dir / "hub");
  fs::create_directories(dir / "trash");
  int trashed = 0;
  sync::LocalFolderProvider hub(dir / "hub", real_ops());
  hub.with_remover(sync::sync_remover(dir / "own-trash", [&](const fs::path& p) {
    ++trashed;
    fs::rename(p, dir / "trash" / p.filename());
  }, real_ops()));
  FakeClock fake{kT};
  bool inside = false;
  sync::with_remote_lock(
      hub, "me", "Here 1",
      [&](sync::HeldLock&) {
        inside = fs::exists(dir / "hub/.velmor-sync.lock");
        return sync::SyncReport{};
      },
      fake.clock());
  EXPECT_TRUE(inside);
  EXPECT_FALSE(fs::exists(dir / "hub/.velmor-sync.lock"));
  EXPECT_EQ(trashed, 0);
  EXPECT_TRUE(fs::is_empty(dir / "trash"));
  EXPECT_FALSE(fs::exists(dir / "own-trash") && !fs::is_empty(dir / "own-trash"));
}

// ---------------------------------------------------------------------------
// Two processes, one hub folder. Each attempt's wait lasts until the other
// process has written its record or given up, so both list the records only
// after every write that could compete; inside, each stays until the other
// has finished its attempt. A pipe's end closing when its process exits
// bounds every wait, so nothing hangs whatever the lock does.

enum Verdict { kInside = 10, kBusy = 11, kBothInside = 12, kOtherError = 13 };

[[noreturn]] void racer(const fs::path& hub, const fs::path& inside_dir, int to_peer, int from_peer, int index) {
  ::signal(SIGPIPE, SIG_IGN);  // the peer may be gone when this one writes
  int verdict = kOtherError;
  try {
    sync::LocalFolderProvider provider(hub, real_ops());
    sync::Clock clock = sync::Clock::real();
    clock.sleep = [&](std::chrono::milliseconds) {
      (void)::write(to_peer, "W", 1);
      char c;
      (void)::read(from_peer, &c, 1);  // the peer's record is down, or the peer is gone
    };
    verdict = kInside;
    sync::with_remote_lock(
        provider, "install-" + std::to_string(index), "Racer " + std::to_string(index),
        [&](sync::HeldLock&) {
          const fs::path mark = inside_dir / "inside";
          const int fd = ::open(mark.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
          if (fd < 0) {
            verdict = kBothInside;
            return sync::SyncReport{};
          }
          ::close(fd);
          (void)::write(to_peer, "I", 1);
          char c;
          while (::read(from_peer, &c, 1) == 1) {
            if (c == 'I') verdict = kBothInside;
          }
          ::unlink(mark.c_str());
          return sync::SyncReport{};
        },
        clock);
  } catch (const CommandError& e) {
    verdict = std::string_view(e.what()).starts_with("Another device is syncing") ? kBusy : kOtherError;
  }
  ::close(to_peer);
  ::close(from_peer);
  ::_exit(verdict);
}

TEST(LockRace, TwoProcessesNeverBothEnter) {
  for (int round = 0; round < 25; ++round) {
    TempDir dir;
    fs::create_directories(dir / "hub");
    int a_to_b[2], b_to_a[2];
    ASSERT_EQ(::pipe(a_to_b), 0);
    ASSERT_EQ(::pipe(b_to_a), 0);
    const pid_t a = ::fork();
    ASSERT_GE(a, 0);
    if (a == 0) {
      ::close(a_to_b[0]);
      ::close(b_to_a[1]);
      racer(dir / "hub", dir.path(), a_to_b[1], b_to_a[0], 1);
    }
    const pid_t b = ::fork();
    ASSERT_GE(b, 0);
    if (b == 0) {
      ::close(b_to_a[0]);
      ::close(a_to_b[1]);
      racer(dir / "hub", dir.path(), b_to_a[1], a_to_b[0], 2);
    }
    for (int fd : {a_to_b[0], a_to_b[1], b_to_a[0], b_to_a[1]}) ::close(fd);
    int sa = 0, sb = 0;
    ASSERT_EQ(::waitpid(a, &sa, 0), a);
    ASSERT_EQ(::waitpid(b, &sb, 0), b);
    ASSERT_TRUE(WIFEXITED(sa) && WIFEXITED(sb));
    std::multiset<int> verdicts{WEXITSTATUS(sa), WEXITSTATUS(sb)};
    EXPECT_EQ(verdicts, (std::multiset<int>{kInside, kBusy})) << "round " << round;
    EXPECT_FALSE(fs::exists(dir / "hub/.velmor-sync.lock")) << "round " << round;
  }
}

}  // namespace
