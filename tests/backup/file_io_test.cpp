/*
 * Tests the file layer under the backups: reading until a buffer is full, buffered reading and
 * writing, recognising a sealed file, and the temporary files that hold plain copies. A scripted
 * reader stands in for the source where interruptions and short reads are needed; the rest works
 * on real files in temporary folders. A TempFile makes a private folder and only names the file in
 * it, a writer then creates that file, and the owner's destructor removes the folder with its
 * contents. sweep_work_folder covers the case where that destructor did not run.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <deque>

#include "backup/file_io.hpp"
#include "backup/temp_file.hpp"
#include "craft.hpp"
#include "base/error.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

using namespace velmor;
using namespace velmor::backup;
using velmor::testing::Bytes;
using velmor::testing::error_of;
using velmor::testing::get_file;
using velmor::testing::pattern;
using velmor::testing::real_ops;
using velmor::testing::put_file;
using velmor::testing::TempDir;

namespace fs = std::filesystem;

namespace {

// A reader that plays back a script: a number of bytes to hand out, or an
// error number to throw.
class ScriptedReader : public Reader {
 public:
  // A non-zero `error` wins over `bytes`, so a step either hands out data or throws.
  struct Step {
    std::size_t bytes = 0;
    int error = 0;
  };
  explicit ScriptedReader(std::deque<Step> steps) : steps_(std::move(steps)) {}
  // An exhausted script reads as end of input. Each call uses up a whole step: if the buffer is
  // smaller than the step, the surplus is dropped and not kept for the next call. The bytes handed
  // out count up from 0, so a gap or repeat in the result shows where data was lost.
  std::size_t read(std::span<std::uint8_t> buf) override {
    ++calls;
    if (steps_.empty()) return 0;
    Step s = steps_.front();
    steps_.pop_front();
    if (s.error != 0) throw IoError(s.error);
    std::size_t n = std::min(s.bytes, buf.size());
    for (std::size_t i = 0; i < n; ++i) buf[i] = static_cast<std::uint8_t>(next_++);
    return n;
  }
  int calls = 0;

 private:
  std::deque<Step> steps_;
  int next_ = 0;
};

TEST(ReadFull, FillsAcrossShortReadsAndRetriesInterruptions) {
  // The buffer of 8 is filled by 3, 2 and then 3 of the last step's 5 bytes. The two interruptions
  // between them must neither end the read nor reset the position.
  ScriptedReader r({{3}, {0, EINTR}, {2}, {0, EINTR}, {5}});
  Bytes buf(8);
  EXPECT_EQ(read_full(r, buf), 8u);
  EXPECT_EQ(buf, (Bytes{0, 1, 2, 3, 4, 5, 6, 7}));

  ScriptedReader at_end({ScriptedReader::Step{3}});  // then end of input
  // A count below the buffer size is how the caller learns that the input ended; it is not an
  // error.
  EXPECT_EQ(read_full(at_end, buf), 3u);

  // Two bytes had already arrived, yet the error is thrown and not hidden behind a short count.
  ScriptedReader failing({{2}, {0, EIO}, {6}});
  try {
    read_full(failing, buf);
    FAIL() << "expected a failure";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "Input/output error (os error 5)");
  }

  ScriptedReader untouched({ScriptedReader::Step{4}});
  // An empty buffer is full from the start, so the reader must not be called at all.
  EXPECT_EQ(read_full(untouched, std::span<std::uint8_t>()), 0u);
  EXPECT_EQ(untouched.calls, 0);
}

TEST(FileReaderWriter, MixedReadAndWriteSizesKeepTheBytes) {
  TempDir dir;
  const Bytes data = pattern(100000);
  {
    FileWriter w(dir / "f", 0666, real_ops());
    std::size_t pos = 0;
    // The sizes fall just below, at and well above 8192, and the first two add up to exactly 8192.
    // These writes cover 44583 bytes and the one after the loop the remaining 55417.
    for (std::size_t n : {1, 8191, 8192, 3, 20000, 5, 8190, 1}) {
      w.write(std::span(data).subspan(pos, n));
      pos += n;
    }
    w.write(std::span(data).subspan(pos));
    w.sync();
  }
  EXPECT_EQ(get_file(dir / "f"), data);

  FileReader r(dir / "f", real_ops());
  Bytes back(data.size());
  std::size_t pos = 0;
  // Cut differently from the writes, so the read boundaries do not line up with the write
  // boundaries. The loop takes 53389 bytes and the next call the other 46611.
  for (std::size_t n : {5, 8192, 1, 30000, 7000, 8191}) {
    ASSERT_EQ(read_full(r, std::span(back).subspan(pos, n)), n);
    pos += n;
  }
  EXPECT_EQ(read_full(r, std::span(back).subspan(pos)), data.size() - pos);
  EXPECT_EQ(back, data);
  std::uint8_t extra[4];
  EXPECT_EQ(read_full(r, extra), 0u);
}

TEST(IsLocked, OnlyTheFullMagic) {
  TempDir dir;
  // Files shorter than the magic, the empty one included, are simply not locked. A missing file is
  // different: it throws, so it cannot be taken for an unlocked one.
  const std::pair<std::string, bool> cases[] = {
      {"", false},          {"VELMORB", false},      {"VELMORBX", false},
      {"velmorbk", false},  {"VELMORBK", true},      {"VELMORBK\x01 anything", true},
      {"PK\x03\x04zip", false},
  };
  for (const auto& [content, locked] : cases) {
    put_file(dir / "f", Bytes(content.begin(), content.end()));
    EXPECT_EQ(is_locked(dir / "f", real_ops()), locked) << content;
  }
  try {
    is_locked(dir / "missing", real_ops());
    FAIL() << "expected a failure";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }
}

// Every file and link below `dir`, relative; folders left out.
std::vector<std::string> files_below(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // is_directory follows links, so a link to a folder needs the second test to be listed. The
    // iterator does not descend into such links, so what they point to stays out.
    if (!e.is_directory() || e.is_symlink()) out.push_back(fs::relative(e.path(), dir).string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// lstat reports on a link itself and not on its target, so a link in place of a folder would not
// pass with the target's mode.
unsigned mode_of(const fs::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) throw std::runtime_error("lstat failed: " + p.string());
  return st.st_mode & 07777;
}

TEST(TempFile, APrivateFolderInTheCacheAndANameForTheWriter) {
  TempDir cache;
  fs::path dir, path;
  {
    // The cache folder itself may be missing yet.
    TempFile t = TempFile::in_cache("backup", cache / "app", real_ops());
    path = t.path();
    dir = path.parent_path();
    EXPECT_EQ(dir.parent_path(), cache / "app" / "backup-work");
    EXPECT_EQ(mode_of(dir.parent_path()), 0700u);
    EXPECT_EQ(mode_of(dir), 0700u);

    const std::string name = path.filename().string();
    const std::string head = "velmor-backup-" + std::to_string(::getpid()) + "-";
    ASSERT_EQ(name.rfind(head, 0), 0u) << name;
    // Guards the substr calls below: the name must have at least one character between the head
    // and the four of ".tmp". For process 42 the name might be velmor-backup-42-123.tmp, where the
    // head takes 17 of 24 characters and leaves "123".
    ASSERT_GT(name.size(), head.size() + 4);
    std::string ns = name.substr(head.size(), name.size() - head.size() - 4);
    EXPECT_EQ(ns.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    // The writer makes the file.
    EXPECT_FALSE(fs::exists(path));
    // The unnamed writer is destroyed at the end of the statement, so the file is closed, empty,
    // with the mode asked for.
    FileWriter(path, 0600, real_ops()).sync();
    EXPECT_EQ(mode_of(path), 0600u);

    // Whatever a writer leaves beside the file goes with the folder.
    put_file(dir / "library-temp", {1, 2, 3});
  }
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::is_empty(cache / "app" / "backup-work"));

  // A work folder someone opened up is made private again.
  fs::permissions(cache / "app" / "backup-work", fs::perms::all);
  TempFile again = TempFile::in_cache("backup", cache / "app", real_ops());
  EXPECT_EQ(mode_of(cache / "app" / "backup-work"), 0700u);
}

TEST(TempFile, AWorkFolderThatIsALinkOrMissingIsRefused) {
  TempDir dir;
  fs::create_directories(dir / "elsewhere");
  fs::create_directories(dir / "cache");
  fs::create_directory_symlink(dir / "elsewhere", dir / "cache" / "backup-work");
  // A link and, below, a plain file in the work folder's place are both refused with the same
  // message. The target staying empty shows that nothing was created through the link first.
  EXPECT_EQ(error_of([&] { TempFile::in_cache("backup", dir / "cache", real_ops()); }),
            "The backup work folder is not private to this user: " + (dir / "cache" / "backup-work").string());
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

  fs::create_directories(dir / "cache2");
  put_file(dir / "cache2" / "backup-work", {1});
  EXPECT_EQ(error_of([&] { TempFile::in_cache("backup", dir / "cache2", real_ops()); }),
            "The backup work folder is not private to this user: " + (dir / "cache2" / "backup-work").string());
  EXPECT_EQ(error_of([&] { TempFile::in_cache("backup", "", real_ops()); }),
            "There is no cache folder for the backup's plain copy.");
}

TEST(TempFile, OneOwnerAtATime) {
  TempDir parent;
  fs::path path;
  {
    TempFile outer("restore", parent.path(), real_ops());
    path = outer.path();
    put_file(path, {1});
    {
      // The new owner ends in this inner scope while `outer` still lives. The file must go now,
      // and the emptied `outer` must not try to remove anything later.
      TempFile moved(std::move(outer));
      EXPECT_EQ(moved.path(), path);
      EXPECT_TRUE(outer.path().empty());
    }
    EXPECT_FALSE(fs::exists(path)) << "removed by its new owner";
  }
  EXPECT_TRUE(fs::is_empty(parent.path()));

  {
    TempFile a("restore", parent.path(), real_ops());
    TempFile b("restore", parent.path(), real_ops());
    EXPECT_NE(a.path(), b.path());
    fs::path old_a = a.path();
    put_file(old_a, {1});
    // Assignment removes the file that `a` held before it takes over the one from `b`; otherwise
    // the old plain copy would have no owner left.
    a = std::move(b);
    EXPECT_FALSE(fs::exists(old_a)) << "the replaced file is removed at once";
    EXPECT_FALSE(fs::exists(old_a.parent_path()));
  }
  EXPECT_TRUE(fs::is_empty(parent.path()));

  try {
    // The constructor does not create a missing parent, unlike in_cache, which makes the cache
    // folder when needed.
    TempFile t("backup", parent / "missing", real_ops());
    FAIL() << "expected a failure";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }
}

// What a dead process left goes at the next start; what a living one holds
// stays, in this process or another.
TEST(SweepWorkFolder, RemovesWhatNoLivingProcessHolds) {
  TempDir cache;
  TempDir outside;
  put_file(outside / "target", {7});

  // A process that made its plain copy and was killed before it could clean up.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    TempFile t = TempFile::in_cache("backup", cache.path(), real_ops());
    put_file(t.path(), {'p', 'l', 'a', 'i', 'n'});
    (void)::write(ready[1], "1", 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ::kill(child, SIGKILL);
  int status = 0;
  // Waiting makes sure the child has really ended before the sweep decides who is still living.
  // SIGKILL runs no destructors, which is why its file is still there.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(files_below(cache.path()).size(), 1u) << "the killed process left its plain copy";

  // A living one in this process, and strays that have no business there.
  TempFile alive = TempFile::in_cache("restore", cache.path(), real_ops());
  put_file(alive.path(), {'m', 'i', 'n', 'e'});
  put_file(cache / "backup-work" / "stray", {1});
  fs::create_symlink(outside / "target", cache / "backup-work" / "planted");

  sweep_work_folder(cache.path(), real_ops());
  // The killed process's copy, the stray and the link are gone; the only file left belongs to the
  // TempFile still held here.
  EXPECT_EQ(files_below(cache.path()), std::vector<std::string>{fs::relative(alive.path(), cache.path()).string()});
  EXPECT_EQ(get_file(alive.path()), (Bytes{'m', 'i', 'n', 'e'}));
  EXPECT_EQ(get_file(outside / "target"), Bytes{7}) << "a link is removed, never followed";

  // A work folder that is a link is not swept through.
  TempDir other;
  fs::create_directories(other / "elsewhere" / "velmor-x");
  put_file(other / "elsewhere" / "velmor-x" / "f", {1});
  fs::create_directory_symlink(other / "elsewhere", other / "backup-work");
  sweep_work_folder(other.path(), real_ops());
  EXPECT_TRUE(fs::exists(other / "elsewhere" / "velmor-x" / "f"));
  sweep_work_folder(other / "missing", real_ops());  // nothing to do, no failure
}

TEST(IoErr, SystemAndOtherTexts) {
  // Error numbers and error codes get the system's text with the number added, while an exception
  // of another kind passes its own text through unchanged.
  EXPECT_EQ(io_err(ENOSPC), "No space left on device (os error 28)");
  EXPECT_EQ(io_err(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
  EXPECT_EQ(io_err(std::runtime_error("framework said no")), "framework said no");
}

}  // namespace
