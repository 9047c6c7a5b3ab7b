#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <deque>

#include "backup/file_io.hpp"
#include "backup/temp_file.hpp"
#include "craft.hpp"
#include "base/error.hpp"
#include "support/test_app.hpp"

using namespace velmor;
using namespace velmor::backup;
using velmor::testing::get_file;
using velmor::testing::pattern;
using velmor::testing::put_file;
using velmor::testing::TempDir;

namespace fs = std::filesystem;

namespace {

// A reader that plays back a script: a number of bytes to hand out, or an
// error number to throw.
class ScriptedReader : public Reader {
 public:
  struct Step {
    std::size_t bytes = 0;
    int error = 0;
  };
  explicit ScriptedReader(std::deque<Step> steps) : steps_(std::move(steps)) {}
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
  ScriptedReader r({{3}, {0, EINTR}, {2}, {0, EINTR}, {5}});
  Bytes buf(8);
  EXPECT_EQ(read_full(r, buf), 8u);
  EXPECT_EQ(buf, (Bytes{0, 1, 2, 3, 4, 5, 6, 7}));

  ScriptedReader at_end({ScriptedReader::Step{3}});  // then end of input
  EXPECT_EQ(read_full(at_end, buf), 3u);

  ScriptedReader failing({{2}, {0, EIO}, {6}});
  try {
    read_full(failing, buf);
    FAIL() << "expected a failure";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "Input/output error (os error 5)");
  }

  ScriptedReader untouched({ScriptedReader::Step{4}});
  EXPECT_EQ(read_full(untouched, std::span<std::uint8_t>()), 0u);
  EXPECT_EQ(untouched.calls, 0);
}

TEST(FileReaderWriter, MixedReadAndWriteSizesKeepTheBytes) {
  TempDir dir;
  const Bytes data = pattern(100000);
  {
    FileWriter w(dir / "f");
    std::size_t pos = 0;
    for (std::size_t n : {1, 8191, 8192, 3, 20000, 5, 8190, 1}) {
      w.write(std::span(data).subspan(pos, n));
      pos += n;
    }
    w.write(std::span(data).subspan(pos));
    w.sync();
  }
  EXPECT_EQ(get_file(dir / "f"), data);

  FileReader r(dir / "f");
  Bytes back(data.size());
  std::size_t pos = 0;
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
  const std::pair<std::string, bool> cases[] = {
      {"", false},          {"VELMORB", false},      {"VELMORBX", false},
      {"velmorbk", false},  {"VELMORBK", true},      {"VELMORBK\x01 anything", true},
      {"PK\x03\x04zip", false},
  };
  for (const auto& [content, locked] : cases) {
    put_file(dir / "f", Bytes(content.begin(), content.end()));
    EXPECT_EQ(is_locked(dir / "f"), locked) << content;
  }
  try {
    is_locked(dir / "missing");
    FAIL() << "expected a failure";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }
}

TEST(TempFile, PrivateFolderAndExclusiveFile) {
  TempDir parent;
  fs::path dir, path;
  {
    TempFile t("backup", parent.path());
    path = t.path();
    dir = path.parent_path();
    EXPECT_EQ(dir.parent_path(), parent.path());

    const std::string name = path.filename().string();
    const std::string head = "velmor-backup-" + std::to_string(::getpid()) + "-";
    ASSERT_EQ(name.rfind(head, 0), 0u) << name;
    ASSERT_GT(name.size(), head.size() + 4);
    std::string ns = name.substr(head.size(), name.size() - head.size() - 4);
    EXPECT_EQ(ns.find_first_not_of("0123456789"), std::string::npos) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");

    struct stat st;
    ASSERT_EQ(::lstat(dir.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);

    // Whatever a writer leaves beside the file goes with the folder.
    put_file(dir / "library-temp", {1, 2, 3});
  }
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::is_empty(parent.path()));
}

TEST(TempFile, OneOwnerAtATime) {
  TempDir parent;
  fs::path path;
  {
    TempFile outer("restore", parent.path());
    path = outer.path();
    {
      TempFile moved(std::move(outer));
      EXPECT_EQ(moved.path(), path);
      EXPECT_TRUE(outer.path().empty());
    }
    EXPECT_FALSE(fs::exists(path)) << "removed by its new owner";
  }
  EXPECT_TRUE(fs::is_empty(parent.path()));

  {
    TempFile a("restore", parent.path());
    TempFile b("restore", parent.path());
    EXPECT_NE(a.path(), b.path());
    fs::path old_a = a.path();
    a = std::move(b);
    EXPECT_FALSE(fs::exists(old_a)) << "the replaced file is removed at once";
    fs::remove(a.path());  // a file already gone is no error
  }
  EXPECT_TRUE(fs::is_empty(parent.path()));

  try {
    TempFile t("backup", parent / "missing");
    FAIL() << "expected a failure";
  } catch (const IoError& e) {
    EXPECT_STREQ(e.what(), "No such file or directory (os error 2)");
  }
}

TEST(IoErr, SystemAndOtherTexts) {
  EXPECT_EQ(io_err(ENOSPC), "No space left on device (os error 28)");
  EXPECT_EQ(io_err(std::make_error_code(std::errc::permission_denied)), "Permission denied (os error 13)");
  EXPECT_EQ(io_err(std::runtime_error("framework said no")), "framework said no");
}

}  // namespace
