/*
 * Checks that a file is replaced whole or not at all: new content goes into a part file beside the
 * target, is flushed, and is then renamed over it. The tests take this path in one call with
 * atomic_write(), in two steps with prepare_atomic_write() and commit_atomic_write(), and with a
 * part file that someone else fills between open_part_file() and commit_part_file(). Faults and
 * call order are observed by copying the real FileOps and replacing single calls, while slurp()
 * and leftovers() inspect the disk afterwards. A last test covers the shape and uniqueness of lock
 * nonces.
 */
#include "base/atomic_write.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "base/error.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"
#include "sync/nonce.hpp"

using namespace velmor;
namespace fs = std::filesystem;
using velmor::testing::real_ops;
using velmor::testing::TempDir;

namespace {

// A file that cannot be opened reads as "", the same as an empty one, so an expected "" does not
// prove that the file exists.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Looks only at the folder's direct entries, so a test whose link and target lie in different
// folders has to ask about each of them.
std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    auto name = e.path().filename().string();
    if (name.ends_with(".part")) out.push_back(name);
  }
  return out;
}

TEST(AtomicWrite, CreatesReplacesAndLeavesNoTemporaryFile) {
  TempDir dir;
  auto target = dir / "note.md";
  base::atomic_write(target, std::string_view("first"), real_ops());
  EXPECT_EQ(slurp(target), "first");
  base::atomic_write(target, std::string_view(""), real_ops());
  EXPECT_EQ(slurp(target), "");
  base::atomic_write(target, std::string_view("third"), real_ops());
  EXPECT_EQ(slurp(target), "third");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(AtomicWrite, KeepsPermissionBitsOfTheTarget) {
  TempDir dir;
  auto target = dir / "secret.txt";
  // The unnamed stream is closed at the end of the statement, so the text is in the file before
  // the next line runs. The other tests set up their files in the same way.
  std::ofstream(target) << "old";
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write);
  // The rename puts a new file at this name, so the restricted mode survives only if the writer
  // carries it over from the old one.
  base::atomic_write(target, std::string_view("new"), real_ops());
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST(AtomicWrite, WritesThroughASymbolicLinkAndKeepsTheLink) {
  TempDir dir;
  fs::create_directory(dir / "real");
  std::ofstream(dir / "real" / "a.md") << "old";
  // The link's path is relative and resolves from the link's own folder, not from the working
  // directory of the test.
  fs::create_symlink("real/a.md", dir / "link.md");
  base::atomic_write(dir / "link.md", std::string_view("new"), real_ops());
  EXPECT_TRUE(fs::is_symlink(dir / "link.md"));
  EXPECT_EQ(slurp(dir / "real" / "a.md"), "new");
  EXPECT_TRUE(leftovers(dir.path()).empty());
  // Both folders are checked, since a part file could have been left beside the link or beside the
  // file it points to.
  EXPECT_TRUE(leftovers(dir / "real").empty());
}

// Rewriting a shared file in place could leave it torn under every name;
// the name written is replaced whole and the others keep the old text.
TEST(AtomicWrite, AFileWithSeveralHardLinksIsReplacedAndItsOtherNamesKeepTheOldText) {
  TempDir dir;
  std::ofstream(dir / "a.md") << "old";
  fs::create_hard_link(dir / "a.md", dir / "b.md");
  fs::permissions(dir / "a.md", fs::perms::owner_read | fs::perms::owner_write);
  base::atomic_write(dir / "a.md", std::string_view("new"), real_ops());
  EXPECT_EQ(slurp(dir / "a.md"), "new");
  EXPECT_EQ(slurp(dir / "b.md"), "old");
  // The rename gives a.md a file of its own, so the old one drops from two names to one and b.md
  // is left as its only name.
  EXPECT_EQ(fs::hard_link_count(dir / "a.md"), 1u);
  EXPECT_EQ(fs::hard_link_count(dir / "b.md"), 1u);
  EXPECT_EQ(fs::status(dir / "a.md").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(AtomicWrite, AMissingFolderIsAnErrorWithTheSystemText) {
  TempDir dir;
  try {
    // The parent folder is not created on demand; the failure reaches the caller as an IoError
    // with the system's text and number.
    base::atomic_write(dir / "missing" / "a.md", std::string_view("x"), real_ops());
    FAIL() << "expected an error";
  } catch (const IoError& e) {
    EXPECT_EQ(std::string(e.what()), "No such file or directory (os error 2)");
  }
}

// Single failed calls of every kind are the fault table's (tests/faults);
// here the rename that keeps failing: three attempts, then the error, the old
// content and no temporary file.
TEST(AtomicWrite, ARenameThatKeepsFailingIsReportedAfterThreeAttempts) {
  TempDir dir;
  auto target = dir / "note.md";
  std::ofstream(target) << "precious";
  base::FileOps ops = base::FileOps::real();
  int renames = 0;
  ops.rename = [&](const char*, const char*) {
    ++renames;
    errno = EBUSY;
    return -1;
  };
  // The waits between attempts are replaced with nothing, so the retries cost the test no time.
  ops.sleep = [](std::chrono::milliseconds) {};
  try {
    base::atomic_write(target, std::string_view("replacement"), ops);
    FAIL() << "expected an error";
  } catch (const IoError& e) {
    EXPECT_EQ(e.code(), EBUSY);
  }
  EXPECT_EQ(renames, 3);
  EXPECT_EQ(slurp(target), "precious");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(AtomicWrite, RenameSucceedsOnARetry) {
  TempDir dir;
  auto target = dir / "note.md";
  base::FileOps ops = base::FileOps::real();
  int calls = 0;
  ops.rename = [&](const char* a, const char* b) {
    // Calls 1 and 2 fail with EBUSY and the third goes to the real rename, which is the last
    // attempt the writer allows itself.
    if (++calls < 3) {
      errno = EBUSY;
      return -1;
    }
    return ::rename(a, b);
  };
  std::vector<std::chrono::milliseconds> waits;
  ops.sleep = [&](std::chrono::milliseconds d) { waits.push_back(d); };
  base::atomic_write(target, std::string_view("ok"), ops);
  EXPECT_EQ(slurp(target), "ok");
  // Three attempts have two gaps between them, so exactly two waits of 15 ms are recorded and none
  // follows the success.
  EXPECT_EQ(waits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(15),
                                                            std::chrono::milliseconds(15)}));
}

TEST(AtomicWrite, ConcurrentWritersLeaveOneWholeVersion) {
  TempDir dir;
  auto target = dir / "note.md";
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop changes it while the threads are running.
    // Each thread writes 4096 copies of its own letter, 20 times over, to the one shared target.
    threads.emplace_back([&, i] {
      std::string body(4096, static_cast<char>('a' + i));
      for (int k = 0; k < 20; ++k) base::atomic_write(target, std::string_view(body), real_ops());
    });
  }
  for (auto& t : threads) t.join();
  std::string content = slurp(target);
  ASSERT_EQ(content.size(), 4096u);
  // If every character equals the first, the content came from a single writer. The size check
  // before it rules out a shortened version and makes reading content[0] valid.
  EXPECT_EQ(content.find_first_not_of(content[0]), std::string::npos);
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// The two halves of a write: a prepared write changes nothing at the target
// until it is committed, leaves nothing behind when dropped, and a target
// that stopped being a regular file meanwhile is refused at the commit.
TEST(PreparedWrite, CommittedDroppedOrRefused) {
  // The error is a prefix of the expected message, since a path may follow it. An empty
  // target_after means the target is no longer a readable file and its content is not compared.
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> meanwhile;
    bool commit;
    std::string error;  // "" for none
    std::string target_after;
  } cases[] = {
      {"committed", [](const fs::path&) {}, true, "", "new"},
      {"dropped", [](const fs::path&) {}, false, "", "old"},
      {"edited meanwhile, then committed", [](const fs::path& t) { std::ofstream(t) << "edit"; }, true, "", "new"},
      {"a pipe meanwhile", [](const fs::path& t) { fs::remove(t), ::mkfifo(t.c_str(), 0600); }, true,
       "Not a file: ", ""},
      {"a folder meanwhile", [](const fs::path& t) { fs::remove(t), fs::create_directory(t); }, true,
       "Is a directory (os error 21)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path target = dir / "note.md";
    std::ofstream(target) << "old";
    {
      // The length of 3 leaves out the literal's terminating zero. The enclosing block matters:
      // when it ends, the prepared write is destroyed, and in the dropped case that alone has to
      // remove the part file.
      base::PreparedWrite w =
          base::prepare_atomic_write(target, std::span(reinterpret_cast<const std::uint8_t*>("new"), 3), 07777, real_ops());
      EXPECT_EQ(slurp(target), "old");
      EXPECT_EQ(leftovers(dir.path()).size(), 1u);
      c.meanwhile(target);
      if (c.commit) {
        try {
          base::commit_atomic_write(std::move(w));
          EXPECT_EQ(c.error, "");
        } catch (const std::exception& e) {
          // Every string starts with "", so without this check an unexpected exception in a case
          // that should succeed would pass the prefix test below.
          EXPECT_NE(c.error, "");
          EXPECT_TRUE(std::string(e.what()).starts_with(c.error)) << e.what();
        }
      }
    }
    // The pipe must not be read here: opening one that has no writer would block the test.
    if (!c.target_after.empty()) EXPECT_EQ(slurp(target), c.target_after);
    EXPECT_TRUE(leftovers(dir.path()).empty());
  }
}

// A batch's folders are flushed once each, at flush() and not before, after
// every file's own flush.
TEST(FolderFlushes, EachFolderOnceAtTheEnd) {
  TempDir dir;
  fs::create_directories(dir / "a");
  fs::create_directories(dir / "b");
  std::mutex mu;
  std::map<int, std::string> open_folders;  // by descriptor; a folder closed is not looked up again
  std::vector<std::string> flushed;  // folder names, "file" for a file
  base::FileOps ops = base::FileOps::real();
  ops.open = [&](const char* path, int flags, unsigned mode) {
    const int fd = ::open(path, flags, mode);
    std::lock_guard lock(mu);
    // O_DIRECTORY in the flags is what marks a descriptor as a folder; fsync below logs any
    // descriptor not recorded here as "file".
    if (fd >= 0 && (flags & O_DIRECTORY)) open_folders[fd] = fs::path(path).filename().string();
    return fd;
  };
  ops.fsync = [&](int fd) {
    std::lock_guard lock(mu);
    auto it = open_folders.find(fd);
    flushed.push_back(it == open_folders.end() ? "file" : it->second);
    return ::fsync(fd);
  };
  base::FolderFlushes batch;
  // Two files share folder a and one lies in b, so three commits must lead to three file flushes
  // but only two folder flushes.
  for (const char* rel : {"a/1.md", "a/2.md", "b/3.md"}) {
    base::commit_atomic_write(base::prepare_atomic_write(dir / rel, std::span<const std::uint8_t>(), 07777, ops),
                              &batch);
  }
  // The commits were given the batch, so no folder may appear in the log until flush() is called.
  EXPECT_EQ(flushed, (std::vector<std::string>{"file", "file", "file"}));
  flushed.clear();
  batch.flush(ops);
  // Sorted because the order in which the folders are flushed is not part of what is checked.
  std::sort(flushed.begin(), flushed.end());
  EXPECT_EQ(flushed, (std::vector<std::string>{"a", "b"}));
  flushed.clear();
  batch.flush(ops);  // nothing added since
  EXPECT_TRUE(flushed.empty());
}

// Writes whose part files are flushed as a batch: every content reaches the
// disk before any rename, whether the batch flushed it or the commit had to;
// a flush that failed stops that write at its commit, which keeps the old
// file and never asks the disk again (a second flush can answer success
// over pages the first one lost).
TEST(PreparedWrite, ContentsFlushedTogetherBeforeAnyRename) {
  struct Case {
    const char* label;
    bool batch_flush;
    const char* failing;  // the target whose part file's flush fails, or ""
    std::map<std::string, std::string> after;
    std::string error;  // of the failing commit
  } cases[] = {
      {"flushed as a batch", true, "", {{"a.md", "new a.md"}, {"b.md", "new b.md"}, {"c.md", "new c.md"}}, ""},
      {"left to the commits", false, "", {{"a.md", "new a.md"}, {"b.md", "new b.md"}, {"c.md", "new c.md"}}, ""},
      {"one flush fails in the batch", true, "b.md",
       {{"a.md", "new a.md"}, {"b.md", "old b.md"}, {"c.md", "new c.md"}}, os_error_message(EIO)},
      {"one flush fails at its commit", false, "b.md",
       {{"a.md", "new a.md"}, {"b.md", "old b.md"}, {"c.md", "new c.md"}}, os_error_message(EIO)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    for (const char* n : {"a.md", "b.md", "c.md"}) std::ofstream(dir / n) << "old " << n;
    std::mutex mu;
    std::map<int, std::string> open_parts;  // descriptor → the target its part file is for
    std::vector<std::string> events;
    std::map<std::string, int> flushes;
    // Maps a part file's path back to its target. The names begin with a dot, the target's name
    // and another dot, as in ".b.md."; any other path, such as a folder's, gives "".
    auto target_of = [](const char* path) {
      const std::string name = fs::path(path).filename().string();
      for (const char* n : {"a.md", "b.md", "c.md"}) {
        if (name.starts_with(std::string(".") + n + ".")) return std::string(n);
      }
      return std::string();
    };
    base::FileOps ops = base::FileOps::real();
    auto note_open = [&](int fd, const char* path) {
      std::lock_guard lock(mu);
      if (fd >= 0 && !target_of(path).empty()) open_parts[fd] = target_of(path);
      return fd;
    };
    ops.open = [&](const char* path, int flags, unsigned mode) { return note_open(::open(path, flags, mode), path); };
    ops.openat = [&](int d, const char* path, int flags, unsigned mode) {
      return note_open(::openat(d, path, flags, mode), path);
    };
    ops.close = [&](int fd) {
      std::lock_guard lock(mu);
      // The number is forgotten before the close because the system may hand it out again straight
      // afterwards. A folder opened under a stale number would otherwise be logged as a part
      // file's flush.
      open_parts.erase(fd);
      return ::close(fd);
    };
    ops.fsync = [&](int fd) {
      std::lock_guard lock(mu);
      auto it = open_parts.find(fd);
      if (it == open_parts.end()) return ::fsync(fd);  // a folder
      events.push_back("flush " + it->second);
      ++flushes[it->second];
      // The chosen part file's flush fails without reaching the disk, after it has been logged and
      // counted, so a second try would show in the count.
      if (it->second == c.failing) {
        errno = EIO;
        return -1;
      }
      return ::fsync(fd);
    };
    ops.rename = [&](const char* from, const char* to) {
      std::lock_guard lock(mu);
      events.push_back("rename " + target_of(from));
      return ::rename(from, to);
    };

    std::vector<base::PreparedWrite> writes;
    for (const char* n : {"a.md", "b.md", "c.md"}) {
      const std::string text = std::string("new ") + n;
      // PartFlush::Later leaves the content unflushed, to be flushed by flush_prepared() or else
      // by the commit. The text lives only for this iteration, so its bytes must have been taken
      // by the time the call returns.
      writes.push_back(base::prepare_atomic_write(
          dir / n, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), 07777, ops,
          base::PartFlush::Later));
    }
    EXPECT_TRUE(events.empty()) << "nothing flushed or renamed while preparing";
    if (c.batch_flush) {
      std::vector<base::PreparedWrite*> batch;
      // Pointers into the vector are valid here because it has stopped growing; another push_back
      // could move its elements.
      for (auto& w : writes) batch.push_back(&w);
      // A failed flush is not expected to throw here. It is remembered in its own write and comes
      // out at that write's commit, so the other two still go through.
      base::flush_prepared(batch);
    }
    for (std::size_t i = 0; i < writes.size(); ++i) {
      const std::string error = velmor::testing::error_of([&] { base::commit_atomic_write(std::move(writes[i])); });
      // Index 1 is b.md, the only target that any case makes fail; a.md and c.md must commit
      // without error in all four cases.
      EXPECT_EQ(error, i == 1 && !c.error.empty() ? c.error : "<no error>");
    }

    for (const auto& [name, text] : c.after) EXPECT_EQ(slurp(dir / name), text) << name;
    EXPECT_TRUE(leftovers(dir.path()).empty());
    // One flush each, in every case: a commit does not repeat what the batch has done, and a
    // failed flush is not tried again.
    for (const char* n : {"a.md", "b.md", "c.md"}) EXPECT_EQ(flushes[n], 1) << n;
    // Each rename comes after its own flush, and in a batch after all of them.
    for (std::size_t i = 0; i < events.size(); ++i) {
      if (!events[i].starts_with("rename ")) continue;
      const std::string name = events[i].substr(7);
      // Only the events before the rename are searched, so reaching the end of that range means
      // the flush came later or not at all.
      const auto flushed = std::find(events.begin(), events.begin() + static_cast<std::ptrdiff_t>(i), "flush " + name);
      EXPECT_NE(flushed, events.begin() + static_cast<std::ptrdiff_t>(i)) << name << " renamed unflushed";
      // In a batch, events 0 to 2 are the three flushes, so the first rename can be at index 3 at
      // the earliest. Left to the commits, the log alternates instead: flush a.md, rename a.md,
      // flush b.md and so on.
      if (c.batch_flush) EXPECT_GE(i, 3u) << "a rename before the batch's flushes ended";
    }
  }
}

// A part file another writer fills (a print job's PDF) is put in place the
// way the writer's own are: beside the link's target, the target's mode
// kept, and a failed flush leaves the target as it was and no part file.
TEST(AtomicWrite, APartFileFilledElsewhereReplacesTheTargetThroughALink) {
  TempDir dir;
  fs::create_directory(dir / "real");
  std::ofstream(dir / "real" / "a.pdf") << "OLD";
  fs::permissions(dir / "real" / "a.pdf", fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink("real/a.pdf", dir / "link.pdf");
  const base::PendingPart pending = base::open_part_file(dir / "link.pdf", real_ops());
  // The part file belongs in the folder of the real file, not of the link, so that the final
  // rename stays within one folder and cannot cross file systems.
  EXPECT_EQ(pending.part.parent_path(), dir / "real");
  std::ofstream(pending.part) << "NEW";
  // Filling the part file must not show at the target; only commit_part_file() makes the new
  // content visible.
  EXPECT_EQ(slurp(dir / "real" / "a.pdf"), "OLD");
  base::commit_part_file(pending, real_ops());
  EXPECT_TRUE(fs::is_symlink(dir / "link.pdf"));
  EXPECT_EQ(slurp(dir / "real" / "a.pdf"), "NEW");
  EXPECT_EQ(fs::status(dir / "real" / "a.pdf").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(leftovers(dir / "real").empty());
}

TEST(AtomicWrite, AFilledPartFileThatCannotBeFlushedLeavesTheTargetAlone) {
  TempDir dir;
  auto target = dir / "a.pdf";
  std::ofstream(target) << "OLD";
  base::FileOps ops = base::FileOps::real();
  const base::PendingPart pending = base::open_part_file(target, ops);
  std::ofstream(pending.part) << "NEW";
  // Replaced only after the part file has been opened and filled, so the failure strikes in
  // commit_part_file(), which must then remove the part file and leave the target unrenamed.
  ops.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(velmor::testing::error_of([&] { base::commit_part_file(pending, ops); }), os_error_message(EIO));
  EXPECT_EQ(slurp(target), "OLD");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(LockNonce, IsUniqueAndShaped) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    auto n = sync::lock_nonce();
    EXPECT_GE(n.size(), 20u);
    EXPECT_EQ(n.find_first_not_of("0123456789abcdef"), std::string::npos) << n;
    // insert() reports false in second when the value is already in the set, so a single repeat
    // among the 1000 nonces fails the test.
    EXPECT_TRUE(seen.insert(n).second);
  }
}

}  // namespace
