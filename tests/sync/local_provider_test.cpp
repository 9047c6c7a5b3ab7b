/*
 * Checks a sync provider that works on a local folder, using real temporary folders. The main rule
 * is that list() gives the whole folder or throws, since a file missing from it would be taken for
 * a deleted one; only links, private and part names, and files that have just gone are left out.
 * Disk errors are brought about by copying the real FileOps and replacing single calls before the
 * provider is built on the copy. Later tests cover single-file calls, refused paths, the lock
 * record and shared use by threads.
 */
#include "sync/local_provider.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "base/error.hpp"
#include "support/test_app.hpp"
#include "support/unprivileged.hpp"
#include "sync/hash.hpp"
#include "sync/sync_test_util.hpp"

using namespace velmor;
using namespace velmor::testing;
namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

TEST(ContentHash, IsLowercaseHexMd5) {
  EXPECT_EQ(sync::content_hash(std::string_view("")), sync::kEmptyContentHash);
  EXPECT_EQ(sync::content_hash(std::string_view("hello")), "5d41402abc4b2a76b9719d911017c592");
  // Feeding "hel" and then "lo" must give the digest of "hello", so a file can be hashed in chunks
  // of any size.
  sync::Md5 md;
  md.update("hel", 3);
  md.update("lo", 2);
  EXPECT_EQ(md.finish(), "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(md.finish(), sync::kEmptyContentHash);  // starts over
}

TEST(LocalListing, GivesPathHashTimeAndSizeOfEveryFile) {
  TempDir dir;
  put(dir / "empty.md", "");
  put(dir / "a" / "b" / "deep.md", "hello");
  // The listing keeps whole milliseconds and cuts off the rest: 1714557600 s and 123456789 ns
  // become 1714557600123.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1714557600, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "a/b/deep.md").c_str(), times, 0), 0);

  auto entries = sync::LocalFolderProvider(dir.path(), real_ops()).list();
  // The test does not rely on the order of the listing, so it sorts by path before comparing by
  // position.
  std::sort(entries.begin(), entries.end(), [](auto& x, auto& y) { return x.path < y.path; });
  // Only "deep.md" was given a known time. The time of "empty.md" is whatever the write left, so
  // it is filled in from the entry itself.
  EXPECT_THAT(entries, ElementsAre(sync::FileEntry{"a/b/deep.md", "5d41402abc4b2a76b9719d911017c592",
                                                   1714557600123, 5},
                                   sync::FileEntry{"empty.md", std::string(sync::kEmptyContentHash),
                                                   entries[1].mtime, 0}));
}

TEST(LocalListing, SkipsDotNamesPartFilesAndLinks) {
  TempDir dir;
  // "notes.partial" and "part" are near misses that must stay listed: the name has to end in
  // ".part" to be skipped. The rule holds for folders too, so "x.part/inside.md" goes with its
  // folder.
  for (const char* p : {".git/config", ".velmor-sync.lock", "x.part/inside.md", "a.part", ".part",
                        "sub/.hidden.md", "notes.partial", "part", "sub/kept.md", "outside/target.md"}) {
    put(dir / p, "x");
  }
  fs::create_symlink(dir / "outside/target.md", dir / "sub/link.md");
  fs::create_symlink(dir / "outside", dir / "linked-folder");
  fs::remove_all(dir / "outside");  // a dangling link is skipped as well
  // The links made earlier now dangle, so this one points to a folder that exists. Following it
  // would list "t.md" a second time, under "sub/folder-link".
  put(dir / "outside2/t.md", "x");
  fs::create_symlink(dir / "outside2", dir / "sub/folder-link");

  auto paths = listed_paths(sync::LocalFolderProvider(dir.path(), real_ops()).list());
  EXPECT_THAT(paths, ElementsAre("notes.partial", "outside2/t.md", "part", "sub/kept.md"));
}

TEST(LocalListing, NamesAreListedAsTheFileSystemHasThem) {
  // A "\" is an ordinary character here and is not turned into "/"; bytes that
  // are not UTF-8 stay as they are, so the name still reads the file.
  TempDir dir;
  // Being listed does not mean the name is accepted by the other calls:
  // PathsThatLeaveTheRootAreRefused expects read() to refuse "a\b.md".
  put(dir / "a\\b.md", "x");
  put(dir / "caf\xe9.md", "y");
  sync::LocalFolderProvider p(dir.path(), real_ops());
  EXPECT_THAT(listed_paths(p.list()), ElementsAre("a\\b.md", "caf\xe9.md"));
}

// An unmounted disk or a folder moved away must never come back as an empty
// folder: listed empty, it would turn every file of the other side into a
// removal; written to, it would grow a stray folder where the disk was.
TEST(LocalRoot, ARootThatIsNotAFolderIsReportedAndNeverMade) {
  // Each `make` puts the root path "disk/kb" into one state in which it is not a folder. The first
  // makes nothing, so even "disk" is missing.
  struct Root {
    const char* what;
    std::function<void(const fs::path&)> make;
  } roots[] = {
      {"missing with its parent", [](const fs::path&) {}},
      {"missing", [](const fs::path& r) { fs::create_directories(r.parent_path()); }},
      {"a file", [](const fs::path& r) {
         fs::create_directories(r.parent_path());
         put(r, "x");
       }},
      {"a dangling link", [](const fs::path& r) {
         fs::create_directories(r.parent_path());
         fs::create_symlink(r.parent_path() / "gone", r);
       }},
  };
  struct Op {
    const char* what;
    std::function<void(sync::LocalFolderProvider&)> run;
  } ops[] = {
      {"list", [](auto& p) { p.list(); }},
      {"write at the top", [](auto& p) { p.write("n.md", bytes("x")); }},
      {"write into folders", [](auto& p) { p.write("a/b/n.md", bytes("x")); }},
      {"write a new file", [](auto& p) { p.write_new("a/n.md", bytes("x")); }},
  };
  for (const auto& root : roots) {
    for (const auto& op : ops) {
      // A new folder for each pair of root and operation, 16 in all, so that a folder wrongly made
      // by one operation cannot let the next one pass.
      TempDir dir;
      const fs::path r = dir / "disk" / "kb";
      root.make(r);
      sync::LocalFolderProvider p(r, real_ops());
      p.with_label("The sync folder");
      EXPECT_EQ(error_of([&] { op.run(p); }),
                "The sync folder was not found: " + r.string() + ". Sync did not run, so nothing was removed.")
          << root.what << ", " << op.what;
      // is_directory() follows links, so for the dangling link this also shows that no folder was
      // made at its target.
      EXPECT_FALSE(fs::is_directory(r)) << root.what << ", " << op.what;
    }
  }
  TempDir dir;
  // Without with_label() the message opens with the default wording, "The folder to sync".
  EXPECT_EQ(error_of([&] { sync::LocalFolderProvider(dir / "kb", real_ops()).list(); }),
            "The folder to sync was not found: " + (dir / "kb").string() + ". Sync did not run, so nothing was removed.");
}

TEST(LocalRoot, WritesMakeTheFoldersBelowTheRoot) {
  TempDir dir;
  put(dir / "kb" / "a" / "old.md", "x");
  put(dir / "kb" / "file", "x");
  sync::LocalFolderProvider p(dir / "kb", real_ops());
  p.write("a/b/c/n.md", bytes("new"));
  EXPECT_EQ(slurp(dir / "kb/a/b/c/n.md"), "new");
  EXPECT_TRUE(p.write_new("d/n.md", bytes("new")));
  EXPECT_EQ(slurp(dir / "kb/d/n.md"), "new");
  // A regular file stands where a folder is needed. The write must fail with EEXIST instead of
  // replacing that file.
  EXPECT_EQ(error_of([&] { p.write("file/n.md", bytes("x")); }), os_error_message(EEXIST));
}

// Links are skipped below the root, but the root itself may be one, for instance when the user
// keeps the folder elsewhere.
TEST(LocalListing, ARootThatIsALinkToAFolderIsListed) {
  TempDir dir;
  put(dir / "real" / "n.md", "x");
  fs::create_symlink(dir / "real", dir / "kb");
  EXPECT_THAT(listed_paths(sync::LocalFolderProvider(dir / "kb", real_ops()).list()), ElementsAre("n.md"));
}

TEST(LocalListing, AFileThatVanishesMeanwhileIsLeftOut) {
  TempDir dir;
  put(dir / "stays.md", "x");
  put(dir / "goes.md", "y");
  base::FileOps ops = base::FileOps::real();
  // Stands for a file deleted between reading the folder and opening the entry. ENOENT is the one
  // error that may drop an entry; other paths go to the real open().
  ops.open = [](const char* p, int flags, unsigned mode) {
    if (std::string_view(p).ends_with("goes.md")) {
      errno = ENOENT;
      return -1;
    }
    return ::open(p, flags, mode);
  };
  EXPECT_THAT(listed_paths(sync::LocalFolderProvider(dir.path(), ops).list()), ElementsAre("stays.md"));
}

TEST(LocalListing, AReadFailureFailsTheWholeListing) {
  TempDir dir;
  for (int i = 0; i < 100; ++i) put(dir / ("n" + std::to_string(i) + ".md"), "x");
  base::FileOps ops = base::FileOps::real();
  // Every read fails, yet the caller gets one error and no partial list, however many of the 100
  // files were tried.
  ops.read = [](int fd, void* buf, std::size_t n) -> long {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(error_of([&] { sync::LocalFolderProvider(dir.path(), ops).list(); }),
            "Input/output error (os error 5)");
}

// A file listed without its time would look older than any deletion of the
// same bytes another device recorded, and be removed as one of them.
TEST(LocalListing, AFileWhoseTimeCannotBeReadFailsTheListing) {
  TempDir dir;
  put(dir / "n.md", "x");
  base::FileOps ops = base::FileOps::real();
  // The content can still be read here; only the time is missing, and that alone must fail the
  // listing.
  ops.fstat = [](int, struct stat*) {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(error_of([&] { sync::LocalFolderProvider(dir.path(), ops).list(); }),
            "Input/output error (os error 5)");
}

TEST(LocalListing, UnreadableFilesAndFoldersFailTheListing) {
  TempDir dir;
  open_to_all(dir.path());
  put(dir / "ok.md", "x");
  put(dir / "locked.md", "secret");
  fs::permissions(dir / "locked.md", fs::perms::none);
  {
    // Permission bits do not hold back root, so the refusals can only be seen from inside this
    // scope.
    Unprivileged nobody;
    EXPECT_EQ(error_of([&] { sync::LocalFolderProvider(dir.path(), real_ops()).list(); }),
              "Permission denied (os error 13)");
    // read_opt() answers with nothing only for a missing file. One that exists but may not be read
    // is an error, or it would pass for a deleted one.
    EXPECT_EQ(error_of([&] { sync::LocalFolderProvider(dir.path(), real_ops()).read_opt("locked.md"); }),
              "Permission denied (os error 13)");
  }
  // With this file gone, the closed folder is the only thing left that can make the second listing
  // fail.
  fs::remove(dir / "locked.md");
  fs::create_directory(dir / "closed");
  fs::permissions(dir / "closed", fs::perms::none);
  Unprivileged nobody;
  EXPECT_EQ(error_of([&] { sync::LocalFolderProvider(dir.path(), real_ops()).list(); }),
            "Permission denied (os error 13)");
}

// A folder that does not tell its entries' kinds makes the walk look each one
// up. An entry left out of the listing reads to the planner as a deleted
// file, so only one that is no longer there may be left out.
TEST(LocalListing, AnEntryWhoseKindCannotBeLookedUpFailsTheListingUnlessItIsGone) {
  // An empty `want` means that the listing succeeds without "flaky.md"; otherwise it is the
  // message list() must fail with.
  struct Case {
    const char* name;
    int err;
    std::string want;
  } cases[] = {
      {"gone meanwhile", ENOENT, ""},
      {"no permission", EACCES, "Permission denied (os error 13)"},
      {"a failing disk", EIO, "Input/output error (os error 5)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    put(dir / "stays.md", "x");
    put(dir / "flaky.md", "y");
    const base::FileOps& real = real_ops();
    base::FileOps ops = real;
    // Lists through the real call, then blanks each kind so that the walk has to use lstat. It
    // goes through `real` because ops.list_dir is this very lambda, and calling that would recurse
    // without end.
    ops.list_dir = [&real](int fd, std::vector<base::DirEntry>& out) {
      const int r = real.list_dir(fd, out);
      for (auto& e : out) e.type = DT_UNKNOWN;
      return r;
    };
    ops.lstat = [&c](const char* p, struct stat* st) {
      if (std::string_view(p).ends_with("flaky.md")) {
        errno = c.err;
        return -1;
      }
      return ::lstat(p, st);
    };
    sync::LocalFolderProvider provider(dir.path(), ops);
    if (c.want.empty()) {
      EXPECT_THAT(listed_paths(provider.list()), ElementsAre("stays.md")) << c.name;
    } else {
      EXPECT_EQ(error_of([&] { provider.list(); }), c.want) << c.name;
    }
  }
}

TEST(LocalListing, NamesTheLinksItPassesOver) {
  TempDir dir;
  put(dir / "outside/target.md", "x");
  put(dir / "kb/kept.md", "x");
  fs::create_directories(dir / "kb/sub");
  fs::create_symlink(dir / "outside/target.md", dir / "kb/sub/link.md");
  fs::create_symlink(dir / "outside", dir / "kb/linked-folder");
  fs::create_symlink(dir / "nowhere", dir / "kb/dangling.md");
  fs::create_symlink(dir / "outside", dir / "kb/.dot-link");  // a private name stays unnamed

  sync::LocalFolderProvider provider(dir / "kb", real_ops());
  provider.list();
  // Asked for after list(), whose walk passes over the links. They are named by their own path
  // below the root, not by their target, and a dangling one is named like the others.
  std::vector<std::string> links = provider.links();
  std::sort(links.begin(), links.end());
  EXPECT_THAT(links, ElementsAre("dangling.md", "linked-folder", "sub/link.md"));
}

TEST(LocalFiles, ReadWriteAndRemove) {
  TempDir dir;
  sync::LocalFolderProvider p(dir.path(), real_ops());
  // A missing file is an error for read(), but an empty answer for read_opt() and mtime().
  EXPECT_EQ(error_of([&] { p.read("missing.md"); }), "No such file or directory (os error 2)");
  EXPECT_EQ(p.read_opt("missing.md"), std::nullopt);
  EXPECT_EQ(p.mtime("missing.md"), std::nullopt);

  p.write("two/deep/n.md", bytes("content"));
  EXPECT_EQ(slurp(dir / "two/deep/n.md"), "content");
  EXPECT_EQ(text(p.read("two/deep/n.md")), "content");
  EXPECT_EQ(text(*p.read_opt("two/deep/n.md")), "content");
  struct stat st;
  ASSERT_EQ(::stat((dir / "two/deep/n.md").c_str(), &st), 0);
  EXPECT_EQ(p.mtime("two/deep/n.md"), sync::mtime_ms(st.st_mtim));

  p.remove("two/deep/n.md");
  EXPECT_FALSE(fs::exists(dir / "two/deep/n.md"));
  p.remove("two/deep/n.md");  // already gone: success
  // remove() took the file but left its folders, so "two" is still there and reading it fails as a
  // folder.
  EXPECT_EQ(error_of([&] { p.read("two"); }), "Is a directory (os error 21)");
}

// A failed write under every kind of failed call is the fault table's
// (tests/faults).
TEST(LocalFiles, WriteKeepsPermissionBits) {
  TempDir dir;
  put(dir / "n.md", "old");
  // Owner read and write only. If a write put a new file in place without carrying the mode over,
  // group and others would usually gain read access through the umask.
  fs::permissions(dir / "n.md", fs::perms::owner_read | fs::perms::owner_write);
  sync::LocalFolderProvider(dir.path(), real_ops()).write("n.md", bytes("new"));
  EXPECT_EQ(fs::status(dir / "n.md").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// Paths that could reach outside the root are refused by every operation.
TEST(LocalFiles, PathsThatLeaveTheRootAreRefused) {
  TempDir dir;
  put(dir / "outside" / "secret.md", "secret");
  put(dir / "root" / "in.md", "in");
  fs::create_symlink(dir / "outside", dir / "root" / "escape");
  fs::create_symlink(dir / "outside" / "secret.md", dir / "root" / "file-link.md");
  sync::LocalFolderProvider p(dir / "root", real_ops());

  // The explicit length 7 keeps the zero byte in the string; a C call would stop there and open
  // the real "in.md". "escape/new.md" does not exist, so its refusal must come from the link on
  // the way, not from the file at the end.
  for (const std::string& rel : std::vector<std::string>{"../outside/secret.md", "/etc/passwd", "a/../../outside/secret.md", "", "a//b.md",
                          "./in.md", std::string("in.md\0x", 7), "escape/secret.md", "escape/new.md",
                          "file-link.md", "a\\b.md"}) {
    SCOPED_TRACE(rel);
    EXPECT_THAT(error_of([&] { p.read(rel); }), ::testing::StartsWith("Refused a path"));
    EXPECT_THAT(error_of([&] { p.read_opt(rel); }), ::testing::StartsWith("Refused a path"));
    EXPECT_THAT(error_of([&] { p.write(rel, bytes("x")); }), ::testing::StartsWith("Refused a path"));
    EXPECT_THAT(error_of([&] { p.remove(rel); }), ::testing::StartsWith("Refused a path"));
    // mtime() is the exception: it throws nothing and answers a refused path as it does a missing
    // file.
    EXPECT_EQ(p.mtime(rel), std::nullopt);
  }
  // The messages alone do not prove that nothing was touched, so the disk is checked as well:
  // target unchanged, no new file outside, and the link not removed.
  EXPECT_EQ(slurp(dir / "outside" / "secret.md"), "secret");
  EXPECT_FALSE(fs::exists(dir / "outside" / "new.md"));
  EXPECT_TRUE(fs::is_symlink(dir / "root" / "file-link.md"));
}

TEST(LocalFiles, TheDefaultLockRecordIsOneDotFile) {
  TempDir dir;
  sync::LocalFolderProvider p(dir.path(), real_ops());
  EXPECT_THAT(p.lock_list(), IsEmpty());
  p.lock_write(bytes("first"));
  // Takes the place of "first", as the folder has room for one record. The byte 0xff is not UTF-8
  // and comes back as the replacement character, EF BF BD.
  p.lock_write(bytes("Studio 1714000000 \xff"));
  EXPECT_THAT(p.lock_list(),
              ElementsAre(sync::LockFile{".velmor-sync.lock", "Studio 1714000000 \xef\xbf\xbd", 0}));
  EXPECT_THAT(p.list(), IsEmpty());  // never synced as content
  // With a single record the name does not matter: any name removes it.
  p.lock_remove("whatever name");
  EXPECT_FALSE(fs::exists(dir / ".velmor-sync.lock"));
  EXPECT_THAT(p.lock_list(), IsEmpty());
}

// The folder keeps one record: one that cannot be read may be another
// device's fresh one, which a lock attempt must not write over.
TEST(LocalFiles, AnUnreadableLockRecordIsAnError) {
  TempDir dir;
  // A folder under the lock file's name makes the read fail for every user, root included. A
  // missing file, by contrast, gives an empty list.
  fs::create_directory(dir / ".velmor-sync.lock");
  EXPECT_EQ(error_of([&] { sync::LocalFolderProvider(dir.path(), real_ops()).lock_list(); }),
            "Is a directory (os error 21)");
}

TEST(LocalFiles, EightThreadsShareOneProvider) {
  TempDir dir;
  sync::LocalFolderProvider p(dir.path(), real_ops());
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      // An exception leaving a thread's function would end the whole process, so it is counted as
      // a failure instead.
      try {
        for (int k = 0; k < 25; ++k) {
          std::string rel = "t" + std::to_string(t) + "/n" + std::to_string(k) + ".md";
          // Each thread writes its own letter, 'a' to 'h', at a length that grows with k. A
          // "shared.md" holding two different letters would therefore be a mix of two writes.
          std::string body(1000 + k, static_cast<char>('a' + t));
          p.write(rel, bytes(body));
          p.write("shared.md", bytes(body));
          if (text(p.read(rel)) != body) ++failures;
          auto shared = text(p.read("shared.md"));
          if (shared.find_first_not_of(shared[0]) != std::string::npos) ++failures;
          // Lists at k = 0, 5, 10, 15 and 20 while other threads write and remove. A file that
          // goes away during the walk must not make it throw.
          if (k % 5 == 0) p.list();
          if (k % 2 == 0) p.remove(rel);
        }
      } catch (const CommandError&) {
        ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  // The 13 even values of k from 0 to 24 were removed, leaving 12 files for each of 8 threads,
  // plus "shared.md": 97.
  EXPECT_EQ(p.list().size(), 8u * 12u + 1u);
  // No ".part" file may stay behind, even after many threads wrote the same path at once. list()
  // skips such names, so they have to be looked for separately.
  EXPECT_THAT(part_files(dir.path()), IsEmpty());
}

}  // namespace
