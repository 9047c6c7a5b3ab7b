// A full backup deflates its notes on every core and writes them in order.
// What must not change with it: every reader takes the archive whole, every
// note comes back byte for byte, the bytes are the ones the writer would
// have made by itself, a failure anywhere leaves no half backup, and what a
// worker throws becomes the backup's error on the caller's thread.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <atomic>
#include <map>
#include <set>
#include <string_view>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "allocation_watch.hpp"
#include "archive_helpers.hpp"
#include "backup/full_backup.hpp"
#include "backup/zip_archive.hpp"
#include "base/error.hpp"
#include "faults/faulty_ops.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

using namespace velmor;
using namespace velmor::testing;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

namespace {

const std::string kManifest = "{\"app\":\"velmor\",\"exportedAt\":\"2024-05-01T10:00:00.000Z\"}";
constexpr std::size_t kMiB = 1u << 20;

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

std::string prose(std::size_t n, unsigned seed) {
  static const char* kWords[] = {"river ", "plan ", "garden ", "Échéance ", "draft\n", "# title\n", "table "};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) s += kWords[rng() % std::size(kWords)];
  s.resize(n);
  return s;
}

// Knowledge-base files by their relative path.
using Files = std::map<std::string, std::string>;

// Enough notes of uneven size to keep every worker busy, empty ones, names
// beyond ASCII, and notes on both sides of the size deflated on the pool,
// up to one larger than all the pool may hold at once.
Files busy_kb() {
  Files files;
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "notes/n-%03d.md", i);
    files[name] = prose(rng() % 40000, static_cast<unsigned>(i));
  }
  files["empty.md"] = "";
  files["sub/deeper/empty.md"] = "";
  files["\xC3\xBCn\xC3\xAF/\xC3\xA7\xC3\xA0.md"] = prose(5000, 1);             // ünï/çà.md
  files["\xE6\x97\xA5\xE6\x9C\xAC/\xE3\x83\xA1\xE3\x83\xA2.md"] = prose(70000, 2);  // 日本/メモ.md
  files["at-the-cap.bin"] = random_bytes(backup::kWholeNote, 3);
  files["over-the-cap.bin"] = random_bytes(backup::kWholeNote + 1, 4);
  files["larger-than-all-in-flight.md"] = prose(backup::kInFlightBytes + 4 * kMiB, 5);
  return files;
}

void write_kb(const fs::path& kb, const Files& files) {
  for (const auto& [rel, bytes] : files) put(kb / rel, bytes);
}

// The archive as Python's zipfile reads it, against the folder it came from:
// {"bad": first entry failing its CRC or null, "names": [...], "differ":
// [kb entries whose bytes are not the file's]}.
Json python_check(const fs::path& zip, const fs::path& kb) {
  static const char* kScript = R"PY(
import json, os, sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
differ = []
for i in z.infolist():
    if i.filename.startswith("kb/"):
        with open(os.path.join(sys.argv[2], i.filename[3:]), "rb") as f:
            if f.read() != z.read(i):
                differ.append(i.filename)
print(json.dumps({"bad": bad, "names": [i.filename for i in z.infolist()], "differ": differ}))
)PY";
  const fs::path script = zip.parent_path() / "check_zip.py";
  put(script, kScript);
  Json out = Json::parse(run("/usr/bin/python3 '" + script.string() + "' '" + zip.string() + "' '" + kb.string() + "'"));
  fs::remove(script);
  return out;
}

TEST(ParallelBackup, EveryReaderTakesItWholeAndEveryNoteRestoresByteForByte) {
  const Files files = busy_kb();
  std::vector<std::string> expected_names = {backup::kManifestName};
  for (const auto& [rel, bytes] : files) expected_names.push_back("kb/" + rel);  // byte order, as written
  expected_names.push_back(backup::kTimesName);

  for (const bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "plain");
    TempDir dir;
    PrivateTmp tmp;
    write_kb(dir / "kb", files);
    fs::create_directory(dir / "out");
    const fs::path target = dir / "out" / (sealed ? "velmor-backup-1.velmor" : "velmor-backup-1.zip");
    const std::optional<std::string> password = sealed ? std::optional<std::string>("pw") : std::nullopt;
    auto result = backup::write_backup(target.string(), kManifest, (dir / "kb").string(), password, std::nullopt,
                                       1000, 1024 * 1024, tmp.cache(), real_ops());
    EXPECT_EQ(result.kb_files, files.size());

    if (!sealed) {
      Json check = python_check(target, dir / "kb");
      EXPECT_TRUE(check["bad"].is_null()) << check["bad"];
      EXPECT_EQ(check["names"].get<std::vector<std::string>>(), expected_names);
      EXPECT_THAT(check["differ"], IsEmpty());
      EXPECT_THAT(run("zipinfo -t '" + target.string() + "'"),
                  ::testing::HasSubstr(std::to_string(expected_names.size()) + " files"));
    }

    EXPECT_EQ(backup::restore_kb(target.string(), password, (dir / "back").string(), tmp.cache(), real_ops()),
              files.size());
    for (const auto& [rel, bytes] : files) {
      ASSERT_EQ(slurp(dir / "back" / rel), bytes) << rel;
    }
    EXPECT_TRUE(tmp.empty());
  }
}

// An entry deflated away from the writer and handed over whole is stored
// exactly as the writer stores bytes it deflates itself: data, CRC, sizes,
// flags and the directory's text bit alike.
TEST(ParallelBackup, AnEntryDeflatedOnThePoolIsStoredAsTheWriterWouldStoreIt) {
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"empty.md", ""},
      {"short.md", "# a note\n"},
      {"prose.md", prose(300000, 9)},
      {"random.bin", random_bytes(200000, 10)},
      {"mostly-text-then-binary.md", prose(100000, 11) + random_bytes(1000, 12)},
      {"\xC3\xBCn\xC3\xAF.md", "non-ASCII name"},
  };
  TempDir dir;
  const std::uint32_t when = backup::dos_time_utc(1714557600);
  {
    backup::ZipWriter streamed(dir / "streamed.zip", when, 0666, real_ops());
    backup::ZipWriter handed(dir / "handed.zip", when, 0666, real_ops());
    for (const auto& [name, bytes] : entries) {
      streamed.begin_entry(name);
      streamed.write(bytes);
      handed.add_deflated(name, backup::deflate_entry(std::span(
                                    reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())));
    }
    // A name is refused alike either way.
    EXPECT_EQ(error_of([&] { handed.add_deflated("short.md", backup::deflate_entry({})); }),
              "The archive already holds an entry named short.md.");
    streamed.finish(false);
    handed.finish(false);
  }
  EXPECT_EQ(slurp(dir / "handed.zip"), slurp(dir / "streamed.zip"));
}

// A note whose size is not what fstat said (it grew or shrank in between),
// or whose size is not known, is stored as it reads.
TEST(ParallelBackup, ANoteIsStoredAsItReadsWhateverItsSizeSaid) {
  struct Case {
    const char* label;
    std::function<void(struct stat&)> lie;  // nullptr: fstat fails
  };
  const std::vector<Case> cases = {
      {"it grew past the size read whole", [](struct stat& st) { st.st_size = 10; }},
      {"it grew to twice the size said", [](struct stat& st) { st.st_size /= 2; }},
      {"it shrank", [](struct stat& st) { st.st_size += 5000; }},
      {"its size is unknown", nullptr},
  };
  const Files files = {{"a.md", prose(100, 1)},
                       {"b-big.md", prose(backup::kWholeNote * 3 + 17, 2)},
                       {"c.md", prose(30000, 3)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_kb(dir / "kb", files);
    base::FileOps ops = base::FileOps::real();
    ops.fstat = [&c](int fd, struct stat* st) {
      if (!c.lie) {
        errno = EIO;
        return -1;
      }
      int rc = ::fstat(fd, st);
      if (rc == 0 && S_ISREG(st->st_mode)) c.lie(*st);
      return rc;
    };
    EXPECT_EQ(backup::write_zip(dir / "out.zip", kManifest, (dir / "kb").string(), dir / "none", false, 0666, ops),
              files.size());
    Json check = python_check(dir / "out.zip", dir / "kb");
    EXPECT_TRUE(check["bad"].is_null()) << check["bad"];
    EXPECT_THAT(check["differ"], IsEmpty());
    EXPECT_EQ(check["names"].size(), files.size() + 2);
  }
}

// However the pool's timing falls, a failed write or read leaves nothing
// under the backup's name but what was there, no part file and no plain copy,
// and the backup fails with the system's own sentence for it.
TEST(ParallelBackup, AFailedWriteOrReadLeavesNoHalfBackup) {
  Files files;
  for (int i = 0; i < 200; ++i) files["n-" + std::to_string(i) + ".md"] = prose(2000 + 37 * i, i);
  files["big.bin"] = random_bytes(2 * backup::kWholeNote, 99);

  for (const bool sealed : {false, true}) {
    const std::optional<std::string> password = sealed ? std::optional<std::string>("pw") : std::nullopt;
    auto run_backup = [&](const fs::path& root, const fs::path& cache, const base::FileOps& ops) {
      backup::write_backup((root / "out" / "velmor-backup-1.zip").string(), kManifest, (root / "kb").string(),
                           password, std::nullopt, 1000, 1024 * 1024, cache, ops);
    };
    auto setup = [&](const fs::path& root) {
      write_kb(root / "kb", files);
      put(root / "out" / "velmor-backup-1.zip", "previous backup");
    };

    FaultyOps counting(base::FileOps::real());
    {
      TempDir dir;
      PrivateTmp tmp;
      setup(dir.path());
      run_backup(dir.path(), tmp.cache(), counting.ops());
    }
    for (const Call call : {Call::write, Call::read}) {
      const int count = counting.count(call);
      ASSERT_GT(count, 4);
      for (const int k : {1, 2, count / 3, count / 2, count - 1, count}) {
        SCOPED_TRACE(std::string(sealed ? "sealed, " : "plain, ") + call_name(call) + " #" + std::to_string(k));
        TempDir dir;
        PrivateTmp tmp;
        setup(dir.path());
        FaultyOps faulty(base::FileOps::real(), call, k);
        const std::string error = error_of([&] { run_backup(dir.path(), tmp.cache(), faulty.ops()); });
        ASSERT_TRUE(faulty.failed());
        EXPECT_EQ(error, os_error_message(faulty.failed()->err));
        EXPECT_EQ(slurp(dir / "out" / "velmor-backup-1.zip"), "previous backup");
        EXPECT_THAT(part_files(dir.path()), IsEmpty());
        EXPECT_TRUE(tmp.empty());
      }
    }
  }
}

// What a worker's file call throws, of any kind, becomes the backup's error:
// the first one in the archive's order, whichever was thrown first.
TEST(ParallelBackup, AnExceptionInAWorkerBecomesTheBackupsError) {
  struct Case {
    const char* label;
    Call call;
    std::string error;  // what the earlier of the two failing notes throws
  };
  const std::vector<Case> cases = {
      {"a read throws", Call::read, "read n-100.md"},
      {"an open throws", Call::open, "open n-100.md"},
      {"an fstat throws", Call::fstat, "fstat n-100.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    for (int i = 100; i < 400; ++i) put(dir / "kb" / ("n-" + std::to_string(i) + ".md"), prose(3000, i));
    fs::create_directory(dir / "out");
    std::map<int, std::string> fd_names;
    std::mutex mu;
    auto throws_for = [](const std::string& path) -> std::string {
      for (const char* name : {"n-100.md", "n-300.md"}) {
        if (path.ends_with(std::string("/") + name)) return name;
      }
      return "";
    };
    base::FileOps ops = base::FileOps::real();
    ops.open = [&](const char* path, int flags, unsigned mode) {
      const std::string name = throws_for(path);
      if (!name.empty() && c.call == Call::open) throw std::runtime_error("open " + name);
      int fd = ::open(path, flags, mode);
      std::lock_guard lock(mu);
      if (fd >= 0) fd_names[fd] = name;
      return fd;
    };
    auto name_of = [&](int fd) {
      std::lock_guard lock(mu);
      auto it = fd_names.find(fd);
      return it == fd_names.end() ? std::string() : it->second;
    };
    ops.read = [&](int fd, void* buf, std::size_t n) -> long {
      if (const std::string name = name_of(fd); !name.empty() && c.call == Call::read) {
        throw std::runtime_error("read " + name);
      }
      return ::read(fd, buf, n);
    };
    ops.fstat = [&](int fd, struct stat* st) {
      if (const std::string name = name_of(fd); !name.empty() && c.call == Call::fstat) {
        throw std::runtime_error("fstat " + name);
      }
      return ::fstat(fd, st);
    };
    std::string error;
    try {
      backup::write_backup((dir / "out" / "velmor-backup-1.zip").string(), kManifest, (dir / "kb").string(),
                           std::nullopt, std::nullopt, 1000, 1024, dir / "cache", ops);
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    EXPECT_EQ(error, c.error);
    EXPECT_THAT(tree(dir / "out"), IsEmpty());
  }
}

// A note larger than all the pool may hold streams through the writer: no
// block near its size is ever asked for.
TEST(ParallelBackup, MemoryStaysBoundedWhateverANoteHolds) {
  TempDir dir;
  PrivateTmp tmp;
  for (int i = 0; i < 100; ++i) put(dir / "kb" / ("n-" + std::to_string(i) + ".md"), prose(20000, i));
  put(dir / "kb" / "huge.md", prose(backup::kInFlightBytes + kMiB, 1));
  fs::create_directory(dir / "out");
  AllocationWatch watch;
  backup::write_backup((dir / "out" / "b.zip").string(), kManifest, (dir / "kb").string(), std::nullopt,
                       std::nullopt, 1000, 1024, tmp.cache(), real_ops());
  EXPECT_LT(watch.largest(), 2 * backup::kWholeNote);
}

// Large notes wait for the writer with their files open: only a few at a
// time, or a knowledge base of many large files would run out of descriptors
// and notes would be left out.
TEST(ParallelBackup, OnlyAFewNotesAreOpenAtOnce) {
  TempDir dir;
  for (int i = 0; i < 400; ++i) put(dir / "kb" / ("n-" + std::to_string(i) + ".md"), prose(3000, i));
  std::atomic<int> open_now{0}, most{0};
  std::mutex mu;
  std::set<int> notes;
  base::FileOps ops = base::FileOps::real();
  ops.open = [&](const char* path, int flags, unsigned mode) {
    int fd = ::open(path, flags, mode);
    if (fd >= 0 && std::string_view(path).ends_with(".md")) {
      std::lock_guard lock(mu);
      notes.insert(fd);
      most = std::max(most.load(), ++open_now);
    }
    return fd;
  };
  ops.close = [&](int fd) {
    {
      std::lock_guard lock(mu);
      if (notes.erase(fd)) --open_now;
    }
    return ::close(fd);
  };
  // Every note says it is too large to be read whole.
  ops.fstat = [](int fd, struct stat* st) {
    int rc = ::fstat(fd, st);
    if (rc == 0 && S_ISREG(st->st_mode)) st->st_size = backup::kWholeNote + 1;
    return rc;
  };
  EXPECT_EQ(backup::write_zip(dir / "out.zip", kManifest, (dir / "kb").string(), dir / "none", false, 0666, ops), 400u);
  EXPECT_LE(most.load(), 32) << "notes open at once";
  EXPECT_EQ(open_now.load(), 0);
  EXPECT_TRUE(python_check(dir / "out.zip", dir / "kb")["differ"].empty());
}

}  // namespace
