// The phone's two folders and its one-level listing on real temporary
// folders: what is shown and in which order, which notes count as plans, and
// that no entry (a FIFO, a device, a huge note) can stall the listing or make
// it hold a note whole.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "base/files.hpp"
#include "shell/command_table.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"
#include "trash/trash.hpp"
#include "trash/workspace.hpp"

using namespace velmor;
using namespace velmor::testing;
namespace fs = std::filesystem;
using trash::MobileEntry;

namespace {

// The opening fence whose presence makes a Markdown note a plan. It is 14 bytes long, a length the
// buffer sizes in the StreamIsPlan tests depend on.
const std::string kFence = "```velmor-plan";

// Sets the access and modification times to whole seconds with no nanoseconds, so the milliseconds
// a listing reports are exactly s * 1000. With AT_SYMLINK_NOFOLLOW a link would be stamped itself,
// not its target. A failed ASSERT leaves only this helper; the calling test runs on.
void set_mtime_s(const fs::path& p, std::int64_t s) {
  const struct timespec times[2] = {{s, 0}, {s, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

std::vector<std::string> names(const std::vector<MobileEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// Answers a pointer into the caller's vector, so that vector must outlive the pointer and stay
// unchanged. It is nullptr when no entry has the name, which is why tests check it before they
// dereference it.
const MobileEntry* find(const std::vector<MobileEntry>& entries, const std::string& name) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const MobileEntry& e) { return e.name == name; });
  return it == entries.end() ? nullptr : &*it;
}

// ---------------------------------------------------------------------------
// The two folders.

TEST(MobileRoots, MadeOnceUnderTheDataFolderAndNamedTheSameEveryTime) {
  TempDir dir;
  // Neither share nor app.id exists yet, so the call has to make the missing parents as well.
  const fs::path data = dir / "share" / "app.id";
  const auto first = trash::mobile_roots(data, real_ops());
  EXPECT_EQ(first.notesRoot, (data / "mobile-workspace" / "notes").string());
  EXPECT_EQ(first.kbRoot, (data / "mobile-workspace" / "knowledge").string());
  EXPECT_TRUE(fs::is_directory(first.notesRoot));
  EXPECT_TRUE(fs::is_directory(first.kbRoot));

  // A file placed between the two calls shows that the second one keeps an existing folder and its
  // contents instead of making it afresh.
  put(fs::path(first.notesRoot) / "kept.md", "mine");
  const auto second = trash::mobile_roots(data, real_ops());
  EXPECT_EQ(second.notesRoot, first.notesRoot);
  EXPECT_EQ(second.kbRoot, first.kbRoot);
  EXPECT_EQ(slurp(fs::path(first.notesRoot) / "kept.md"), "mine");
}

TEST(MobileRoots, TheFirstFolderThatCannotBeMadeEndsTheCall) {
  {
    // A file where the notes folder goes: the knowledge folder is not made.
    TempDir dir;
    put(dir / "mobile-workspace" / "notes", "a file");
    EXPECT_EQ(error_of([&] { trash::mobile_roots(dir.path(), real_ops()); }), "File exists (os error 17)");
    EXPECT_FALSE(fs::exists(dir / "mobile-workspace" / "knowledge"));
  }
  {
    // A file where the knowledge folder goes: the notes folder stays.
    TempDir dir;
    put(dir / "mobile-workspace" / "knowledge", "a file");
    EXPECT_EQ(error_of([&] { trash::mobile_roots(dir.path(), real_ops()); }), "File exists (os error 17)");
    EXPECT_TRUE(fs::is_directory(dir / "mobile-workspace" / "notes"));
  }
  // Joined to an empty path, the folder names would be relative and would land in the working
  // folder of the process, so an empty data path must be refused with a message of its own.
  EXPECT_EQ(error_of([&] { trash::mobile_roots({}, real_ops()); }), "No application data folder is known");
}

TEST(MobileRoots, TheCommandAnswersBothPathsInOrder) {
  TempDir dir;
  TestApp app(AppPaths{"app.id", dir / "data", {}, {}, {}, {}});
  TestExecutor exec;
  CommandTable table;
  trash::register_commands(table);
  const Answer a = call(table, app, exec, "mobile_roots", Json::object());
  ASSERT_TRUE(a.ok) << a.text;
  // Compared as raw text, not as parsed JSON, so the order of the keys counts too: notesRoot comes
  // before kbRoot.
  EXPECT_EQ(a.text, R"({"notesRoot":")" + (dir / "data/mobile-workspace/notes").string() + R"(","kbRoot":")" +
                        (dir / "data/mobile-workspace/knowledge").string() + "\"}");
}

// ---------------------------------------------------------------------------
// What a listing shows.

TEST(MobileListDir, NoFolderMeansNoEntriesAndAnUnopenableFolderFails) {
  TempDir dir;
  put(dir / "file.md", "x");
  // Three ways of not being a folder: nothing there, a plain file, and a path that leads through a
  // file. They must give an empty listing, not an error.
  for (const fs::path& p : {dir / "missing", dir / "file.md", dir / "file.md/below"}) {
    EXPECT_TRUE(trash::mobile_list_dir(p.string(), real_ops()).empty()) << p;
  }
  // Permission bits do not stop root, so the refusal is injected through a copied table of
  // operations instead of made with chmod. The folder does exist here, so EACCES (13 on Linux)
  // must reach the caller and not pass for an empty folder.
  base::FileOps refusing = real_ops();
  refusing.open = [](const char*, int, unsigned) {
    errno = EACCES;
    return -1;
  };
  EXPECT_EQ(error_of([&] { trash::mobile_list_dir(dir.path().string(), refusing); }),
            "Permission denied (os error 13)");
}

TEST(MobileListDir, KeepsFoldersAndOpenableFilesButNothingHidden) {
  TempDir dir;
  fs::create_directories(dir / "shots.png");  // a folder, whatever its name says
  fs::create_directories(dir / ".trash");
  fs::create_directories(dir / "sub");
  put(dir / "photo.png", "png");
  put(dir / ".hidden.md", "x");
  put(dir / "notes.md", "x");
  put(dir / "data.json", "{}");
  fs::create_symlink(dir / "sub", dir / "linked");          // no extension: openable
  fs::create_symlink(dir / "sub", dir / "linked.zip");      // an archive's name: not
  const auto entries = trash::mobile_list_dir(dir.path().string(), real_ops());
  // The entries were made moments apart, so their order by time is left out of this check: sorting
  // the names compares only which ones are shown.
  auto shown = names(entries);
  std::sort(shown.begin(), shown.end());
  // photo.png is dropped for its extension while the folder shots.png stays, because extensions
  // are judged for files alone. The two names with a leading dot go, whether folder or file. A
  // link is judged like a file, so linked.zip goes even though it leads to a folder.
  EXPECT_EQ(shown, (std::vector<std::string>{"data.json", "linked", "notes.md", "shots.png", "sub"}));
  ASSERT_NE(find(entries, "linked"), nullptr);
  EXPECT_FALSE(find(entries, "linked")->isDir) << "a link is never a folder here";
  EXPECT_TRUE(find(entries, "shots.png")->isDir);
  EXPECT_EQ(find(entries, "notes.md")->path, (dir / "notes.md").string());
}

TEST(MobileListDir, FoldersFirstThenNewestFirstWithUnreadableTimesLast) {
  TempDir dir;
  struct Row {
    const char* name;
    bool folder;
    std::int64_t mtime_s;
  };
  // The times are chosen so that sorting by time alone would fail: new-dir (2000) is older than
  // a.md (3000) and must still come before it. timeless.md has the newest time on disk, 9000, so
  // it can end up last only if that time was not read.
  const Row rows[] = {{"old-dir", true, 1000},  {"a.md", false, 3000}, {"new-dir", true, 2000},
                      {"b.md", false, 5000},    {"c.md", false, 4000}, {"timeless.md", false, 9000}};
  for (const Row& r : rows) {
    if (r.folder) {
      fs::create_directories(dir / r.name);
    } else {
      put(dir / r.name, "x");
    }
    set_mtime_s(dir / r.name, r.mtime_s);
  }
  base::FileOps ops = real_ops();
  // Copied out before the member is replaced: the lambda needs the real function, and a call
  // through ops.fstatat would only lead back to the lambda.
  const auto real_fstatat = ops.fstatat;
  ops.fstatat = [real_fstatat](int d, const char* name, struct stat* st, int flags) {
    // Only this one name fails. The entry must stay in the listing with time 0, neither vanishing
    // nor ending the whole call.
    if (std::strcmp(name, "timeless.md") == 0) {
      errno = EIO;
      return -1;
    }
    return real_fstatat(d, name, st, flags);
  };
  const auto entries = trash::mobile_list_dir(dir.path().string(), ops);
  EXPECT_EQ(names(entries),
            (std::vector<std::string>{"new-dir", "old-dir", "b.md", "c.md", "a.md", "timeless.md"}));
  // The time of new-dir, 2000 s, given in milliseconds.
  EXPECT_EQ(entries[0].mtimeMs, 2000000u);
  EXPECT_EQ(entries.back().mtimeMs, 0u);
}

TEST(MobileListDir, EqualTimesKeepTheFoldersOwnOrder) {
  TempDir dir;
  for (const char* n : {"x.md", "y.md", "z.md", "w.md"}) {
    put(dir / n, "x");
    set_mtime_s(dir / n, 7000);
  }
  // The raw order is whatever the file system gives, which need not be alphabetical or the order
  // of creation. With four files of equal time the sort has nothing to tell them apart, so it must
  // be stable to give this same list back. Nothing may change in the folder between the two reads,
  // or the raw order could shift.
  std::vector<std::string> raw;
  for (const auto& e : base::list_folder(dir.path(), real_ops())) raw.push_back(e.name);
  EXPECT_EQ(names(trash::mobile_list_dir(dir.path().string(), real_ops())), raw);
}

// ---------------------------------------------------------------------------
// Which notes are plans.

TEST(MobileListDir, PlansAreMarkdownNotesHoldingTheFenceAsUtf8) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string content;
    bool plan;
  };
  // A plan needs three things: a name ending in .md in either letter case, the fence in exact
  // lower case, and valid UTF-8 throughout. broken.md has the fence and then 0xFF, a byte UTF-8
  // never uses; cut.md ends after two bytes of a three-byte sequence. Finding the fence is
  // therefore not enough, as the rest of the note can still rule it out.
  const Case cases[] = {
      {"Plan.MD", "# Roadmap\n\n" + kFence + "\ntasks: []\n```\n", true},
      {"plan.txt", kFence + "\n", false},
      {"plan.markdown", kFence + "\n", false},
      {"mention.md", "we use velmor-plan blocks\n", false},
      {"upper.md", "```VELMOR-PLAN\n", false},
      {"thai.md", "\xE0\xB8\x81 " + kFence + "\n", true},
      {"broken.md", kFence + "\n\xFF\n", false},
      {"cut.md", kFence + "\n\xE0\xB8", false},
      {"empty.md", "", false},
  };
  for (const Case& c : cases) put(dir / c.name, c.content);
  // A folder named like a note, with a real plan inside it: neither its name nor what lies below
  // makes it a plan.
  fs::create_directories(dir / "folder.md");
  put(dir / "folder.md" / "inner.md", kFence);
  const auto entries = trash::mobile_list_dir(dir.path().string(), real_ops());
  for (const Case& c : cases) {
    const MobileEntry* e = find(entries, c.name);
    // Notes that are no plans are still listed; only their flag differs.
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->isPlan, c.plan) << c.name;
  }
  EXPECT_FALSE(find(entries, "folder.md")->isPlan);
}

TEST(MobileListDir, AFifoOrALinkToADeviceIsListedWithoutBeingRead) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "f.md").c_str(), 0600), 0);  // no writer: a blocking read would wait forever
  fs::create_symlink("/dev/zero", dir / "z.md");           // a read would never end
  put(dir / "real.md", kFence);
  fs::create_symlink(dir / "real.md", dir / "to-real.md");  // a link to a note is read through
  // Even a plain open for reading blocks on a FIFO without a writer, so a regression shows up as a
  // test hanging on this call and not as a failed check.
  const auto entries = trash::mobile_list_dir(dir.path().string(), real_ops());
  ASSERT_NE(find(entries, "f.md"), nullptr);
  ASSERT_NE(find(entries, "z.md"), nullptr);
  EXPECT_FALSE(find(entries, "f.md")->isPlan);
  EXPECT_FALSE(find(entries, "z.md")->isPlan);
  EXPECT_TRUE(find(entries, "to-real.md")->isPlan);
}

// The stream is read through a small buffer here, so every cut a read can
// make (through the fence, through a UTF-8 sequence) falls on a buffer edge.
TEST(StreamIsPlan, ReadEdgesCutNeitherTheFenceNorAUtf8Sequence) {
  struct Case {
    const char* what;
    std::string text;
    bool plan;
  };
  const std::string thai = "\xE0\xB8\x81";     // three bytes
  const std::string emoji = "\xF0\x9F\x98\x80";  // four bytes
  std::vector<Case> cases;
  // Paddings 0 to 23 move the start of the fence over every position in a 16- or 17-byte block.
  // With padding 5 and a 16-byte buffer, the first read can hold at most 11 bytes of the fence,
  // and the last 3 have to be matched after a later read.
  for (std::size_t pad = 0; pad < 24; ++pad) {
    cases.push_back({"fence after padding", std::string(pad, 'a') + kFence + "\n", true});
    cases.push_back({"multibyte text around the fence", std::string(pad, 'a') + thai + kFence + emoji + thai, true});
    // 0xC3 opens a two-byte sequence, but "(" cannot continue it. The b's move the bad pair
    // further from the fence as the padding grows, so the UTF-8 check has to go on after the fence
    // was found.
    cases.push_back({"invalid byte after the fence", std::string(pad, 'a') + kFence + std::string(pad, 'b') + "\xC3(",
                     false});
    // 0xC0 0xAF would spell "/" in two bytes. UTF-8 allows only the shortest form, so a check that
    // merely counts continuation bytes would let this through.
    cases.push_back({"overlong form after the fence", std::string(pad, 'a') + kFence + "\xC0\xAF", false});
    // Three of the emoji's four bytes: no byte is wrong in itself, so only a check for an
    // unfinished sequence at the end of the stream can catch it.
    cases.push_back({"sequence cut by the end", std::string(pad, 'a') + kFence + emoji.substr(0, 3), false});
    cases.push_back({"fence split by a newline", std::string(pad, 'a') + "```velmor\n-plan", false});
  }
  // 16 leaves two bytes beyond the 14-byte fence, and 17 shifts the cuts against the same texts.
  // The longest text is 62 bytes (23 + 14 + 23 + 2), so 64 has room for any of them uncut.
  for (std::size_t size : {std::size_t{16}, std::size_t{17}, std::size_t{64}}) {
    std::vector<char> buffer(size);
    for (const Case& c : cases) {
      TempDir dir;
      put(dir / "n.md", c.text);
      // Reading moves the descriptor's offset, so each pair of text and buffer size opens its note
      // anew.
      base::UniqueFd fd(::open((dir / "n.md").c_str(), O_RDONLY | O_CLOEXEC), real_ops());
      ASSERT_TRUE(fd.valid());
      EXPECT_EQ(trash::stream_is_plan(fd.get(), buffer, real_ops()), c.plan)
          << c.what << ", " << c.text.size() << " bytes, buffer " << size;
    }
  }
}

TEST(StreamIsPlan, AReadFailureIsNoPlan) {
  TempDir dir;
  // The note is a complete plan, so a false answer can only come from the failed read. The failure
  // is answered as "no plan" and not thrown, which lets a listing go on past a note it cannot
  // read.
  put(dir / "n.md", kFence);
  base::FileOps failing = real_ops();
  failing.read = [](int, void*, std::size_t) -> long {
    errno = EIO;
    return -1;
  };
  base::UniqueFd fd(::open((dir / "n.md").c_str(), O_RDONLY | O_CLOEXEC), real_ops());
  std::vector<char> buffer(64);
  EXPECT_FALSE(trash::stream_is_plan(fd.get(), buffer, failing));
}

// A 100 MB note with its fence at the very end is read to the end, and the
// listing's peak memory stays far under the note's size. Measured in a child
// process, whose peak starts small and belongs to the listing alone.
TEST(MobileListDir, AHugeNoteIsStreamedNotHeld) {
  TempDir dir;
  const fs::path note = dir / "big.md";
  {
    const std::string line(1023, 'x');
    std::string block;
    for (int i = 0; i < 1024; ++i) block += line + "\n";  // 1 MiB
    int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    // Each count is checked because a short write, on a full disk for instance, would leave a
    // smaller note and make the memory limit below meaningless.
    for (int i = 0; i < 100; ++i) ASSERT_EQ(::write(fd, block.data(), block.size()), static_cast<long>(block.size()));
    ASSERT_EQ(::write(fd, kFence.data(), kFence.size()), static_cast<long>(kFence.size()));
    ::close(fd);
  }
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child answers through its exit code alone, since a failed gtest check would be recorded
  // only in its own copy of the test state. _exit skips destructors, so the child does not remove
  // the temporary folder the parent still owns.
  if (child == 0) {
    const auto entries = trash::mobile_list_dir(dir.path().string(), real_ops());
    ::_exit(entries.size() == 1 && entries[0].isPlan ? 0 : 1);
  }
  int status = 0;
  struct rusage usage {};
  // wait4 also gives the resource usage of this one child, which waitpid does not.
  ASSERT_EQ(::wait4(child, &status, 0, &usage), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the fence at the end of the note was not found";
  // ru_maxrss is in kilobytes on Linux, so the limit of 16 * 1024 is 16 MB, against 102400 KB for
  // the note.
  struct rusage mine {};
  ::getrusage(RUSAGE_SELF, &mine);
  // The child starts as a copy of this process, so its peak is compared with
  // ours: the listing may add a few MB (its buffer), never the note's 100.
  EXPECT_LT(usage.ru_maxrss - mine.ru_maxrss, 16 * 1024) << "peak KB of the child " << usage.ru_maxrss;
}

}  // namespace
