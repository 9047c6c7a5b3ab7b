#include "hashcache/hash_cache.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "base/atomic_write.hpp"
#include "hashcache/app_cache.hpp"
#include "support/test_app.hpp"
#include "sync/hash.hpp"
#include "sync/local_provider.hpp"
#include "sync/sync_test_util.hpp"

using namespace velmor;
using namespace velmor::testing;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

namespace {

constexpr std::int64_t kSecond = 1'000'000'000;

std::string md5(std::string_view text) { return sync::content_hash(text); }

std::int64_t ns_of(const struct timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * kSecond + t.tv_nsec; }

struct stat stat_of(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) throw std::runtime_error("lstat failed: " + p.string());
  return st;
}

// A clock far ahead of every file in the test: every record is settled, so
// only the stamps decide.
hashcache::Clock later_clock() {
  return [] { return hashcache::real_clock()() + 3600 * kSecond; };
}

// The hash of each listed path.
std::map<std::string, std::string> hashes(const std::vector<sync::FileEntry>& entries) {
  std::map<std::string, std::string> out;
  for (const auto& e : entries) out[e.path] = e.hash;
  return out;
}

std::vector<std::string> recorded_paths(const hashcache::HashCache& cache, const fs::path& root) {
  auto records = hashcache::decode(slurp(cache.file_for(root)), hashcache::root_key(root));
  if (!records) return {"<damaged>"};
  std::vector<std::string> out;
  for (const auto& r : *records) out.push_back(r.rel);
  return out;
}

// The provider's view of the files' stamps, pinned to what they were at the
// start, with one field moved on when asked: content can then change under
// stamps that say it did not, or one stamp field can change alone.
struct PinnedStamps {
  enum Field { None, Dev, Ino, Size, Mtime, Ctime };
  std::map<std::string, struct stat> pinned;  // by file name
  std::atomic<Field> moved{None};

  void apply(const std::string& name, struct stat* st) const {
    auto it = pinned.find(name);
    if (it == pinned.end()) return;
    const struct stat& p = it->second;
    st->st_dev = p.st_dev;
    st->st_ino = p.st_ino;
    st->st_size = p.st_size;
    st->st_mtim = p.st_mtim;
    st->st_ctim = p.st_ctim;
    switch (moved.load()) {
      case Dev: st->st_dev += 1; break;
      case Ino: st->st_ino += 1; break;
      case Size: st->st_size += 1; break;
      case Mtime: st->st_mtim.tv_nsec = (st->st_mtim.tv_nsec + 1) % kSecond; break;
      case Ctime: st->st_ctim.tv_nsec = (st->st_ctim.tv_nsec + 1) % kSecond; break;
      case None: break;
    }
  }

  base::FileOps ops() {
    base::FileOps ops = base::FileOps::real();
    ops.lstat = [this](const char* path, struct stat* st) {
      if (::lstat(path, st) != 0) return -1;
      apply(fs::path(path).filename().string(), st);
      return 0;
    };
    ops.fstatat = [this](int dir, const char* name, struct stat* st, int flags) {
      if (::fstatat(dir, name, st, flags) != 0) return -1;
      apply(fs::path(name).filename().string(), st);
      return 0;
    };
    ops.fstat = [this](int fd, struct stat* st) {
      if (::fstat(fd, st) != 0) return -1;
      char link[64];
      std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
      std::error_code ec;
      apply(fs::read_symlink(link, ec).filename().string(), st);
      return 0;
    };
    return ops;
  }
};

// ---------------------------------------------------------------------------

struct FieldCase {
  const char* name;
  PinnedStamps::Field field;
  bool read_again;
};

class StampField : public ::testing::TestWithParam<FieldCase> {};

// The content changes at the same size each time; the stamps the listing
// sees stay pinned but for the one field of the row. Only with every field
// unchanged may the remembered hash come back.
TEST_P(StampField, AnyOneFieldChangedAloneForcesARead) {
  TempDir dir;
  put(dir / "kb" / "n.md", "first");
  PinnedStamps stamps;
  stamps.pinned["n.md"] = stat_of(dir / "kb" / "n.md");
  auto cache = std::make_shared<hashcache::HashCache>(dir / "cache", base::FileOps::real(), later_clock());
  sync::LocalFolderProvider provider(dir / "kb", stamps.ops());
  provider.with_hash_cache(cache);

  EXPECT_EQ(hashes(provider.list())["n.md"], md5("first"));
  put(dir / "kb" / "n.md", "secnd");
  stamps.moved = GetParam().field;
  EXPECT_EQ(hashes(provider.list())["n.md"], GetParam().read_again ? md5("secnd") : md5("first"));
}

INSTANTIATE_TEST_SUITE_P(Table, StampField,
                         ::testing::Values(FieldCase{"nothing", PinnedStamps::None, false},
                                           FieldCase{"device", PinnedStamps::Dev, true},
                                           FieldCase{"inode", PinnedStamps::Ino, true},
                                           FieldCase{"size", PinnedStamps::Size, true},
                                           FieldCase{"mtime", PinnedStamps::Mtime, true},
                                           FieldCase{"ctime", PinnedStamps::Ctime, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// On a real disk: rewritten at the same size with its modification time put
// back, a file differs only in its change time, which the kernel sets.
TEST(HashCache, AFileRewrittenWithinTheSameSecondAtTheSameSizeIsReadAgain) {
  TempDir dir;
  const fs::path note = dir / "kb" / "n.md";
  const struct timespec pinned[2] = {{0, UTIME_OMIT}, {1714557600, 500000000}};
  put(note, "aaaa");
  ASSERT_EQ(::utimensat(AT_FDCWD, note.c_str(), pinned, 0), 0);
  const struct stat first = stat_of(note);

  sync::LocalFolderProvider provider(dir / "kb", real_ops());
  provider.with_hash_cache(std::make_shared<hashcache::HashCache>(dir / "cache", base::FileOps::real(), later_clock()));
  EXPECT_EQ(hashes(provider.list())["n.md"], md5("aaaa"));

  // Until the kernel's clock has moved on, a rewrite keeps the change time
  // too; that case is the settle rule's (below).
  struct stat second;
  do {
    put(note, "bbbb");
    ASSERT_EQ(::utimensat(AT_FDCWD, note.c_str(), pinned, 0), 0);
    second = stat_of(note);
  } while (ns_of(second.st_ctim) == ns_of(first.st_ctim));
  ASSERT_EQ(second.st_ino, first.st_ino);
  ASSERT_EQ(second.st_size, first.st_size);
  ASSERT_EQ(ns_of(second.st_mtim), ns_of(first.st_mtim));

  EXPECT_EQ(hashes(provider.list())["n.md"], md5("bbbb"));
}

struct SettleCase {
  const char* name;
  std::int64_t read_after_change_ns;  // the clock at the first read, past the file's newest stamp
  bool trusted;
};

class Settle : public ::testing::TestWithParam<SettleCase> {};

// A change within the same clock tick as a read leaves every stamp as it
// was, so a hash is trusted later only when the file had been quiet for the
// settle time before it was read. The rows read a file at a given age, then
// change it under pinned stamps: a hash taken too early must not come back.
TEST_P(Settle, AHashIsTrustedOnlyWhenTheFileWasQuietBeforeItsRead) {
  TempDir dir;
  put(dir / "kb" / "n.md", "first");
  PinnedStamps stamps;
  const struct stat st = stat_of(dir / "kb" / "n.md");
  stamps.pinned["n.md"] = st;
  const std::int64_t newest = std::max(ns_of(st.st_mtim), ns_of(st.st_ctim));
  std::atomic<std::int64_t> now{newest + GetParam().read_after_change_ns};
  auto cache = std::make_shared<hashcache::HashCache>(dir / "cache", base::FileOps::real(), [&] { return now.load(); });
  sync::LocalFolderProvider provider(dir / "kb", stamps.ops());
  provider.with_hash_cache(cache);

  EXPECT_EQ(hashes(provider.list())["n.md"], md5("first"));
  put(dir / "kb" / "n.md", "secnd");
  now = newest + 3600 * kSecond;
  EXPECT_EQ(hashes(provider.list())["n.md"], GetParam().trusted ? md5("first") : md5("secnd"));
  // A hash read again once the file has settled is trusted from then on.
  put(dir / "kb" / "n.md", "third");
  EXPECT_EQ(hashes(provider.list())["n.md"], GetParam().trusted ? md5("first") : md5("secnd"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, Settle,
    ::testing::Values(SettleCase{"same_tick", 0, false}, SettleCase{"just_short", hashcache::kSettleNs - 1, false},
                      SettleCase{"settled", hashcache::kSettleNs, true},
                      SettleCase{"long_settled", 3600 * kSecond, true},
                      SettleCase{"stamp_ahead_of_the_clock", -10 * kSecond, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A file written by another copy of the program (an older one, or one whose
// clock ran behind) may hold a record read too soon; it is read again.
TEST(HashCache, ARecordReadTooSoonIsNotBelievedFromTheFile) {
  TempDir dir;
  put(dir / "kb" / "n.md", "real");
  const struct stat st = stat_of(dir / "kb" / "n.md");
  const std::int64_t newest = std::max(ns_of(st.st_mtim), ns_of(st.st_ctim));
  auto cache = std::make_shared<hashcache::HashCache>(dir / "cache", base::FileOps::real(), later_clock());
  fs::create_directories(dir / "cache");
  const std::string root = hashcache::root_key(dir / "kb");
  base::atomic_write(cache->file_for(dir / "kb"),
                     std::string_view(hashcache::encode(
                         root, {{"n.md", hashcache::Stamp::of(st), newest + hashcache::kSettleNs - 1, "bogus"}})),
                     real_ops());
  sync::LocalFolderProvider provider(dir / "kb", real_ops());
  provider.with_hash_cache(cache);
  EXPECT_EQ(hashes(provider.list())["n.md"], md5("real"));
}

// ---------------------------------------------------------------------------

// A small tree with what the listing treats specially: nested folders, an
// empty file, a file larger than one read, a name that is not UTF-8, a file
// stamped far in the future (never settled, so always read), dot names, part
// files and links.
void make_tree(const fs::path& root) {
  put(root / "future.md", "from the year 3000");
  const struct timespec year_3000[2] = {{0, UTIME_OMIT}, {32503680000, 0}};
  if (::utimensat(AT_FDCWD, (root / "future.md").c_str(), year_3000, 0) != 0) throw std::runtime_error("utimensat");
  put(root / "a.md", "alpha");
  put(root / "empty.md", "");
  put(root / "deep" / "er" / "b.md", "beta");
  put(root / "big.bin", std::string(200 * 1024 + 7, 'x'));
  put(root / "caf\xe9.md", "latin-1 name");
  put(root / ".hidden.md", "not listed");
  put(root / "n.md.part", "not listed");
  fs::create_symlink(root / "a.md", root / "link.md");
}

struct ClockCase {
  const char* name;
  bool settled;  // every file old enough to be trusted
};

class SameAnswer : public ::testing::TestWithParam<ClockCase> {};

TEST_P(SameAnswer, ListingsWithAndWithoutTheCacheAreEqual) {
  TempDir dir;
  make_tree(dir / "kb");
  const auto plain = sync::LocalFolderProvider(dir / "kb", real_ops()).list();
  ASSERT_EQ(plain.size(), 6u);

  std::atomic<int> file_opens{0};
  base::FileOps ops = base::FileOps::real();
  ops.open = [&](const char* path, int flags, unsigned mode) {
    if (!(flags & O_DIRECTORY)) ++file_opens;
    return ::open(path, flags, mode);
  };
  sync::LocalFolderProvider provider(dir / "kb", ops);
  provider.with_hash_cache(std::make_shared<hashcache::HashCache>(
      dir / "cache", base::FileOps::real(), GetParam().settled ? later_clock() : hashcache::real_clock()));
  EXPECT_EQ(provider.list(), plain);  // empty cache
  file_opens = 0;
  EXPECT_EQ(provider.list(), plain);  // filled cache
  // Settled files come from the cache unread; fresh ones are read again.
  EXPECT_EQ(file_opens.load(), GetParam().settled ? 1 : 6);
}

// Files are looked at by name in their open folder; a folder that will not
// open (out of descriptors) leaves the whole path to be looked up instead.
TEST(HashCache, AFolderThatWillNotOpenIsLookedThroughByPath) {
  TempDir dir;
  make_tree(dir / "kb");
  const auto plain = sync::LocalFolderProvider(dir / "kb", real_ops()).list();
  std::atomic<int> file_opens{0};
  base::FileOps ops = base::FileOps::real();
  ops.open = [&](const char* path, int flags, unsigned mode) {
    if (flags & O_PATH) {
      errno = EMFILE;
      return -1;
    }
    if (!(flags & O_DIRECTORY)) ++file_opens;
    return ::open(path, flags, mode);
  };
  sync::LocalFolderProvider provider(dir / "kb", ops);
  provider.with_hash_cache(std::make_shared<hashcache::HashCache>(dir / "cache", base::FileOps::real(), later_clock()));
  EXPECT_EQ(provider.list(), plain);
  file_opens = 0;
  EXPECT_EQ(provider.list(), plain);
  EXPECT_EQ(file_opens.load(), 1);  // the note from the future only
}

INSTANTIATE_TEST_SUITE_P(Clocks, SameAnswer,
                         ::testing::Values(ClockCase{"settled", true}, ClockCase{"just_written", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

struct DamageCase {
  const char* name;
  std::function<void(std::string& bytes, const fs::path& root)> damage;
};

class DamagedCache : public ::testing::TestWithParam<DamageCase> {};

// Whatever is wrong with the file, the listing answers as without a cache
// and the file is written anew.
TEST_P(DamagedCache, IsRebuilt) {
  TempDir dir;
  put(dir / "kb" / "a.md", "alpha");
  put(dir / "kb" / "sub" / "b.md", "beta");
  const auto plain = sync::LocalFolderProvider(dir / "kb", real_ops()).list();
  auto cache = std::make_shared<hashcache::HashCache>(dir / "cache", base::FileOps::real(), later_clock());
  sync::LocalFolderProvider provider(dir / "kb", real_ops());
  provider.with_hash_cache(cache);
  provider.list();

  const fs::path file = cache->file_for(dir / "kb");
  std::string bytes = slurp(file);
  GetParam().damage(bytes, dir / "kb");
  base::atomic_write(file, std::string_view(bytes), real_ops());

  EXPECT_EQ(provider.list(), plain);
  EXPECT_THAT(recorded_paths(*cache, dir / "kb"), UnorderedElementsAre("a.md", "sub/b.md"));
  EXPECT_EQ(provider.list(), plain);
}

// Records for the root's own files with their true stamps, but another
// root's name (or a wrong hash): trusted, they would answer "bogus".
std::string forged(const fs::path& root, const std::string& claimed_root) {
  std::vector<hashcache::Record> records;
  for (const char* rel : {"a.md", "sub/b.md"}) {
    records.push_back({rel, hashcache::Stamp::of(stat_of(root / rel)), hashcache::real_clock()() + 3600 * kSecond,
                       "bogus"});
  }
  return hashcache::encode(claimed_root, records);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamagedCache,
    ::testing::Values(
        DamageCase{"empty", [](std::string& b, const fs::path&) { b.clear(); }},
        DamageCase{"header_only", [](std::string& b, const fs::path&) { b.resize(12); }},
        DamageCase{"cut_in_a_record", [](std::string& b, const fs::path&) { b.resize(b.size() / 2); }},
        DamageCase{"last_byte_missing", [](std::string& b, const fs::path&) { b.pop_back(); }},
        DamageCase{"a_byte_too_many", [](std::string& b, const fs::path&) { b.push_back('\0'); }},
        DamageCase{"garbage", [](std::string& b, const fs::path&) { b.assign(4096, '\x5a'); }},
        DamageCase{"other_version", [](std::string& b, const fs::path&) { b[4] = static_cast<char>(b[4] + 1); }},
        DamageCase{"flipped_bit_in_a_hash",
                   [](std::string& b, const fs::path&) {
                     const std::size_t at = b.find(md5("alpha"));
                     ASSERT_NE(at, std::string::npos);
                     b[at] ^= 0x01;
                   }},
        DamageCase{"another_roots_records",
                   [](std::string& b, const fs::path& root) { b = forged(root, "/some/other/root"); }},
        DamageCase{"forged_records_with_a_wrong_check",
                   [](std::string& b, const fs::path& root) {
                     // A valid file but for its check value: caught by the check alone.
                     std::string good = forged(root, hashcache::root_key(root));
                     good[8] = static_cast<char>(good[8] ^ 0xFF);
                     b = good;
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HashCache, AForgedFileWithItsOwnRootAndCheckIsBelieved) {
  // The counterpart of the table: the same forged records with their own
  // root and a correct check are believed, which is what makes the rows
  // above show the checks and not some other road.
  TempDir dir;
  put(dir / "kb" / "a.md", "alpha");
  put(dir / "kb" / "sub" / "b.md", "beta");
  auto cache = std::make_shared<hashcache::HashCache>(dir / "cache", base::FileOps::real(), later_clock());
  fs::create_directories(dir / "cache");
  base::atomic_write(cache->file_for(dir / "kb"), std::string_view(forged(dir / "kb", hashcache::root_key(dir / "kb"))),
                     real_ops());
  sync::LocalFolderProvider provider(dir / "kb", real_ops());
  provider.with_hash_cache(cache);
  EXPECT_EQ(hashes(provider.list())["a.md"], "bogus");
}

// ---------------------------------------------------------------------------

TEST(HashCache, EachRootKeepsOnlyWhatItsLastListingSaw) {
  TempDir dir;
  put(dir / "one" / "n.md", "one's");
  put(dir / "one" / "gone.md", "soon gone");
  put(dir / "two" / "n.md", "two's");
  auto cache = std::make_shared<hashcache::HashCache>(dir / "cache", base::FileOps::real(), later_clock());
  sync::LocalFolderProvider one(dir / "one", real_ops()), two(dir / "two", real_ops());
  one.with_hash_cache(cache);
  two.with_hash_cache(cache);
  one.list();
  two.list();
  fs::remove(dir / "one" / "gone.md");

  EXPECT_THAT(hashes(one.list()), ElementsAre(std::pair<const std::string, std::string>("n.md", md5("one's"))));
  EXPECT_THAT(hashes(two.list()), ElementsAre(std::pair<const std::string, std::string>("n.md", md5("two's"))));
  EXPECT_NE(cache->file_for(dir / "one"), cache->file_for(dir / "two"));
  EXPECT_THAT(recorded_paths(*cache, dir / "one"), ElementsAre("n.md"));
  EXPECT_THAT(recorded_paths(*cache, dir / "two"), ElementsAre("n.md"));
  // A trailing slash or a "." names the same root.
  EXPECT_EQ(cache->file_for(dir / "one"), cache->file_for(dir.path() / "one" / ""));
  EXPECT_EQ(cache->file_for(dir / "one"), cache->file_for(dir.path() / "." / "one"));
  // Note names are private: the folder is the user's alone.
  EXPECT_EQ(fs::status(dir / "cache").permissions() & fs::perms::all, fs::perms::owner_all);
}

// Rewriting the file on every listing would cost a flush to disk each time
// for nothing; it is rewritten when a file changed, came or went.
TEST(HashCache, TheFileIsWrittenOnlyWhenSomethingChanged) {
  TempDir dir;
  put(dir / "kb" / "a.md", "alpha");
  put(dir / "kb" / "b.md", "beta");
  auto cache = std::make_shared<hashcache::HashCache>(dir / "cache", base::FileOps::real(), later_clock());
  sync::LocalFolderProvider provider(dir / "kb", real_ops());
  provider.with_hash_cache(cache);
  provider.list();
  const fs::path file = cache->file_for(dir / "kb");
  auto written = [&] { return stat_of(file).st_ino; };
  const auto first = written();

  provider.list();
  EXPECT_EQ(written(), first);
  put(dir / "kb" / "c.md", "gamma");
  provider.list();
  const auto second = written();
  EXPECT_NE(second, first);
  fs::remove(dir / "kb" / "a.md");
  provider.list();
  EXPECT_NE(written(), second);
  EXPECT_THAT(recorded_paths(*cache, dir / "kb"), UnorderedElementsAre("b.md", "c.md"));
}

TEST(HashCache, ACacheThatCannotBeWrittenOnlyCostsTime) {
  TempDir dir;
  make_tree(dir / "kb");
  put(dir / "not-a-folder", "a file where the cache folder should be");
  const auto plain = sync::LocalFolderProvider(dir / "kb", real_ops()).list();
  sync::LocalFolderProvider provider(dir / "kb", real_ops());
  provider.with_hash_cache(
      std::make_shared<hashcache::HashCache>(dir / "not-a-folder" / "cache", base::FileOps::real(), later_clock()));
  EXPECT_EQ(provider.list(), plain);
  EXPECT_EQ(provider.list(), plain);
}

// A listing whose order differs from the file's (files came and went in
// between) still finds every record, and puts the file back in order.
TEST(HashCache, RecordsAreFoundWhateverTheListingsOrder) {
  TempDir dir;
  for (int i = 0; i < 40; ++i) put(dir / "kb" / ("n" + std::to_string(i) + ".md"), "note " + std::to_string(i));
  auto cache = std::make_shared<hashcache::HashCache>(dir / "cache", base::FileOps::real(), later_clock());
  const fs::path root = dir / "kb";
  // The file's records reversed, as if the folder had listed the other way round.
  {
    sync::LocalFolderProvider provider(root, real_ops());
    provider.with_hash_cache(cache);
    provider.list();
    auto records = hashcache::decode(slurp(cache->file_for(root)), hashcache::root_key(root));
    ASSERT_TRUE(records);
    std::reverse(records->begin(), records->end());
    base::atomic_write(cache->file_for(root), std::string_view(hashcache::encode(hashcache::root_key(root), *records)),
                       real_ops());
  }
  std::atomic<int> file_opens{0};
  base::FileOps ops = base::FileOps::real();
  ops.open = [&](const char* path, int flags, unsigned mode) {
    if (!(flags & O_DIRECTORY)) ++file_opens;
    return ::open(path, flags, mode);
  };
  sync::LocalFolderProvider provider(root, ops);
  provider.with_hash_cache(cache);
  const auto listed = provider.list();
  EXPECT_EQ(listed, sync::LocalFolderProvider(root, real_ops()).list());
  EXPECT_EQ(file_opens.load(), 0);
  std::vector<std::string> order;
  for (const auto& e : listed) order.push_back(e.path);
  EXPECT_EQ(recorded_paths(*cache, root), order);
}

// Two caches on one folder stand for two processes; each is shared by two
// listing threads. One note changes all the time, so every listing writes.
// No listing is ever wrong about a note that did not change, and the file
// is always whole.
TEST(HashCache, ConcurrentListingsNeverTearTheFileOrMixRoots) {
  TempDir dir;
  for (const char* root : {"one", "two"}) {
    for (int i = 0; i < 30; ++i) put(dir / root / ("n" + std::to_string(i) + ".md"), std::string(root) + std::to_string(i));
  }
  std::vector<std::shared_ptr<hashcache::HashCache>> caches;
  for (int c = 0; c < 2; ++c) {
    caches.push_back(std::make_shared<hashcache::HashCache>(dir / "cache", base::FileOps::real(), later_clock()));
  }
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::atomic<int> torn{0};

  std::thread changer([&] {
    for (int k = 0; !stop; ++k) put(dir / "one" / "changing.md", std::to_string(k));
  });
  std::thread reader([&] {
    while (!stop) {
      for (const char* root : {"one", "two"}) {
        const fs::path file = caches[0]->file_for(dir / root);
        std::string bytes = slurp(file);
        if (!bytes.empty() && !hashcache::decode(bytes, hashcache::root_key(dir / root))) ++torn;
      }
    }
  });
  std::vector<std::thread> listers;
  for (int t = 0; t < 4; ++t) {
    listers.emplace_back([&, t] {
      const std::string root = t % 2 ? "one" : "two";
      sync::LocalFolderProvider provider(dir / root, real_ops());
      provider.with_hash_cache(caches[t / 2]);
      for (int round = 0; round < 15; ++round) {
        for (const auto& e : provider.list()) {
          if (e.path == "changing.md") continue;
          const std::string stem = e.path.substr(1, e.path.size() - 4);
          if (e.hash != md5(root + stem)) ++wrong;
        }
      }
    });
  }
  for (auto& t : listers) t.join();
  stop = true;
  changer.join();
  reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_THAT(part_files(dir / "cache"), ::testing::IsEmpty());
}

// ---------------------------------------------------------------------------

TEST(AppHashCache, LivesInTheProgramsStateFolder) {
  TempDir dir;
  put(dir / "kb" / "n.md", "x");
  struct Row {
    fs::path executable;
    fs::path folder;
  };
  for (const Row& row : {Row{"/usr/bin/velmor", dir / "data" / "hash-cache"},
                         Row{"/src/velmor/target/debug/velmor", dir / "data.dev" / "hash-cache"}}) {
    SCOPED_TRACE(row.executable.string());
    TestApp app(AppPaths{"app.velmor.Velmor", dir / "data", {}, {}, {}, row.executable});
    auto cache = hashcache::app_hash_cache(app, real_ops());
    ASSERT_TRUE(cache);
    EXPECT_EQ(hashcache::app_hash_cache(app, real_ops()), cache);  // one per program
    EXPECT_EQ(cache->file_for(dir / "kb").parent_path(), row.folder);
  }
  TestApp no_data;
  EXPECT_EQ(hashcache::app_hash_cache(no_data, real_ops()), nullptr);
}

}  // namespace
