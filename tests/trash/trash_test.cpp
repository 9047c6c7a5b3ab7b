// The workspace trash on real temporary folders, with an injected clock:
// what goes in comes back whole, no name given to it (by the page or by the
// index) reaches outside ".trash", nothing is ever replaced by a move, links
// are removed as links, and a broken or half-written index costs nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

#include "base/error.hpp"
#include "shell/command_table.hpp"
#include "support/file_faults.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"
#include "trash/trash.hpp"

using namespace velmor;
using namespace velmor::testing;
namespace fs = std::filesystem;
using trash::TrashItem;

namespace {

// A clock stopped at ms, so that a test can predict the number in front of a trashed name: at(42)
// turns "report.md" into "42-report.md".
trash::Clock at(std::uint64_t ms) {
  return [ms] { return ms; };
}

// The workspace is a subfolder of the temporary folder, which leaves room beside it for files that
// no operation on the workspace may reach. Members are initialised in the order they are declared,
// so dir has to stay first: the other three are built from it.
struct Workspace {
  TempDir dir;
  std::string root = (dir / "ws").string();
  fs::path trash = dir / "ws" / ".trash";
  fs::path index = dir / "ws" / ".trash" / "index.json";

  // Makes the root but not ".trash", so that tests can see which operations create that folder and
  // which cope without it.
  Workspace() { fs::create_directories(root); }
  fs::path at(const std::string& rel) const { return fs::path(root) / rel; }
  std::string in(const std::string& rel) const { return at(rel).string(); }
};

// Keeps the order of the items instead of sorting, because several tests compare the order of a
// listing.
std::vector<std::string> trashed_names(const std::vector<TrashItem>& items) {
  std::vector<std::string> out;
  for (const auto& i : items) out.push_back(i.trashedName);
  return out;
}

// Uses lstat, so for a link this is the time of the link itself and not of its target.
std::int64_t mtime_s(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mtim.tv_sec;
}

// Sets access and modification time to 1000 seconds after the epoch, so old that any later touch
// is sure to show. A failed ASSERT here returns from this helper alone; the calling test goes on.
void set_old_mtime(const fs::path& p) {
  const struct timespec times[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// ---------------------------------------------------------------------------
// Into the trash.

TEST(TrashIn, TheFirstTrashingMakesTheFolderAndACompactIndex) {
  Workspace ws;
  put(ws.at("report.md"), "text");
  EXPECT_EQ(trash::trash_path(ws.root, ws.in("report.md"), at(42), real_ops()), "42-report.md");
  EXPECT_FALSE(fs::exists(ws.at("report.md")));
  EXPECT_EQ(slurp(ws.trash / "42-report.md"), "text");
  // Compared byte for byte: the order of the keys and the absence of blanks are both part of the
  // expected format. The workspace path is pasted in unescaped, which works as long as the
  // temporary path holds no character that JSON must escape.
  EXPECT_EQ(slurp(ws.index), R"([{"trashedName":"42-report.md","originalPath":")" + ws.in("report.md") +
                                 R"(","name":"report.md","deletedMs":42}])");
}

TEST(TrashIn, EqualNamesInOneMillisecondCountUpAndNothingIsReplaced) {
  Workspace ws;
  // Each file holds the letter of its folder, so the text of a trashed file tells which one it
  // was.
  for (const char* sub : {"a", "b", "c", "d"}) put(ws.at(std::string(sub) + "/report.md"), sub);
  // A dangling link already at the second name: Linux's rename would replace it.
  fs::create_directories(ws.trash);
  // A check that follows links would report this name as free, since the target does not exist.
  // The second trashing therefore has to pass over both "42-report.md" and "42-1-report.md", which
  // is why it ends at "42-2-report.md".
  fs::create_symlink(ws.dir / "nowhere", ws.trash / "42-1-report.md");

  EXPECT_EQ(trash::trash_path(ws.root, ws.in("a/report.md"), at(42), real_ops()), "42-report.md");
  EXPECT_EQ(trash::trash_path(ws.root, ws.in("b/report.md"), at(42), real_ops()), "42-2-report.md");
  EXPECT_EQ(trash::trash_path(ws.root, ws.in("c/report.md"), at(42), real_ops()), "42-3-report.md");
  EXPECT_TRUE(fs::is_symlink(ws.trash / "42-1-report.md"));
  EXPECT_EQ(slurp(ws.trash / "42-3-report.md"), "c");
  // Equal times keep the order they were trashed in.
  EXPECT_EQ(trashed_names(trash::list_trash(ws.root, real_ops())),
            (std::vector<std::string>{"42-report.md", "42-2-report.md", "42-3-report.md"}));
}

// The bytes FF and FE cannot occur in UTF-8, though Linux accepts them in a file name. The
// fallback replaces the whole name, extension included: "7-file", not "7-file.md".
TEST(TrashIn, ANameThatIsNotUtf8IsCalledFile) {
  Workspace ws;
  const std::string odd = ws.in("bad\xff\xfe.md");
  put(odd, "x");
  EXPECT_EQ(trash::trash_path(ws.root, odd, at(7), real_ops()), "7-file");
  auto items = trash::list_trash(ws.root, real_ops());
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].name, "file");
}

TEST(TrashIn, ALongNameIsCutToFitAndComesBackWhole) {
  Workspace ws;
  // 125 two-byte letters and ".md": 253 bytes, so "{ms}-" pushes it past 255.
  std::string name;
  for (int i = 0; i < 125; ++i) name += "\xC3\xA9";
  name += ".md";
  put(ws.at("a/" + name), "first");
  put(ws.at("b/" + name), "second");

  // The time has 13 digits, so with the dash the prefix takes 14 bytes and the full name would
  // need 14 + 253 = 267, which is 12 over the limit of 255.
  const std::string one = trash::trash_path(ws.root, ws.in("a/" + name), at(1700000000000), real_ops());
  const std::string two = trash::trash_path(ws.root, ws.in("b/" + name), at(1700000000000), real_ops());
  for (const std::string& t : {one, two}) {
    EXPECT_LE(t.size(), 255u) << t;
    // In UTF-8 the second byte of a two-byte letter has 10 as its top bits. The letter here is C3
    // A9: A9 & C0 is 80, a whole letter, while a cut after C3 would give C0. The check also shows
    // that the cut takes the end of the name, as the "d" of ".md" would give 40.
    EXPECT_EQ((static_cast<unsigned char>(t.back()) & 0xC0), 0x80u) << "cut inside a letter: " << t;
    EXPECT_TRUE(fs::exists(ws.trash / t));
  }
  // Both names start from the same time and the same text, so they would be equal if the cut also
  // removed what tells them apart.
  EXPECT_NE(one, two);
  // The index keeps the uncut name, so shortening affects just the entry on disk. Both items have
  // the same name, so it does not matter which comes first.
  EXPECT_EQ(trash::list_trash(ws.root, real_ops())[0].name, name);

  EXPECT_EQ(trash::restore_trash(ws.root, two, real_ops()), ws.in("b/" + name));
  EXPECT_EQ(slurp(ws.at("b/" + name)), "second");
}

// Trashes one file first so that there is a real index to compare with; the two failing moves
// after it must not add an entry for something that did not arrive.
TEST(TrashIn, FailuresLeaveTheIndexAsItWas) {
  Workspace ws;
  put(ws.at("kept.md"), "k");
  trash::trash_path(ws.root, ws.in("kept.md"), at(1), real_ops());
  const std::string before = slurp(ws.index);

  // A path that is not there, and one on another file system: the move fails.
  EXPECT_EQ(error_of([&] { trash::trash_path(ws.root, ws.in("missing.md"), at(2), real_ops()); }),
            "No such file or directory (os error 2)");
  put(ws.at("far.md"), "f");
  // These operations make a move fail as it does between two file systems. The error is passed on
  // and the file stays in place; there is no fallback to copying and deleting.
  const base::FileOps across = across_file_systems();
  EXPECT_EQ(error_of([&] { trash::trash_path(ws.root, ws.in("far.md"), at(3), across); }),
            "Invalid cross-device link (os error 18)");
  EXPECT_EQ(slurp(ws.index), before);
  EXPECT_EQ(slurp(ws.at("far.md")), "f");
}

TEST(TrashIn, AFailedIndexWriteLeavesTheEntryInTheTrashUnlisted) {
  Workspace ws;
  put(ws.at("note.md"), "n");
  base::FileOps ops = base::FileOps::real();
  // The move itself works and the flush of the new index then fails. The order matters: the file
  // is already in the trash when the error is raised, and it is not moved back.
  ops.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(error_of([&] { trash::trash_path(ws.root, ws.in("note.md"), at(5), ops); }),
            "Input/output error (os error 5)");
  EXPECT_EQ(slurp(ws.trash / "5-note.md"), "n");
  // The text is kept under its trashed name, but without an index entry a listing does not show
  // it. The half-made index file must be gone as well, which the next check covers.
  EXPECT_TRUE(trash::list_trash(ws.root, real_ops()).empty());
  EXPECT_TRUE(part_files(ws.trash).empty());
}

// ---------------------------------------------------------------------------
// The index as read.

TEST(TrashIndex, AnythingButExactlyAnArrayOfItemsReadsAsEmpty) {
  // One valid item, used whole in some cases and written out with a single fault in others, so
  // that each rejection can be put down to that one fault.
  const std::string good = R"({"trashedName":"1-a.md","originalPath":"/v/a.md","name":"a.md","deletedMs":1})";
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"not JSON", "nonsense"},
      {"an object", "{}"},
      {"a number element", "[" + good + ",1]"},
      {"a missing key", R"([{"trashedName":"1-a.md","originalPath":"/v/a.md","deletedMs":1}])"},
      {"a number for a name", R"([{"trashedName":1,"originalPath":"/v/a.md","name":"a.md","deletedMs":1}])"},
      {"a negative time", R"([{"trashedName":"1-a.md","originalPath":"/v/a.md","name":"a.md","deletedMs":-1}])"},
      {"a fractional time", R"([{"trashedName":"1-a.md","originalPath":"/v/a.md","name":"a.md","deletedMs":1.5}])"},
      {"a time as text", R"([{"trashedName":"1-a.md","originalPath":"/v/a.md","name":"a.md","deletedMs":"1"}])"},
      {"a key twice",
       R"([{"trashedName":"1-a.md","trashedName":"1-a.md","originalPath":"/v/a.md","name":"a.md","deletedMs":1}])"},
      {"text after the array", "[" + good + "] x"},
      {"a second array", "[" + good + "][]"},
      {"cut short", "[" + good},
  };
  for (const auto& c : cases) {
    Workspace ws;
    // The file the item names has to exist. Otherwise the listing would be empty because the entry
    // had vanished, and would prove nothing about how the index was read.
    put(ws.trash / "1-a.md", "a");
    put(ws.index, c.text);
    EXPECT_TRUE(trash::load_trash_index(ws.root, real_ops()).empty()) << c.what;
    EXPECT_TRUE(trash::list_trash(ws.root, real_ops()).empty()) << c.what;
  }
  Workspace ws;
  put(ws.trash / "1-a.md", "a");
  // The counterpart to the cases above: the same item with blanks, tabs and newlines around the
  // array is accepted, so strictness about trailing text does not extend to white space.
  put(ws.index, " \n[" + good + "]\n\t ");
  EXPECT_EQ(trash::load_trash_index(ws.root, real_ops()).size(), 1u) << "blanks around the array are fine";
}

TEST(TrashIndex, AnExtraKeyIsReadAndDroppedAtTheNextWrite) {
  Workspace ws;
  put(ws.trash / "1-a.md", "a");
  // The ignored value "nested" repeats its own key "name". A repeated key spoils the index when it
  // belongs to the item itself, but not inside a value that is going to be dropped.
  put(ws.index, R"([{"trashedName":"1-a.md","originalPath":")" + ws.in("a.md") +
                    R"(","name":"a.md","deletedMs":1,"colour":"red","nested":{"name":1,"name":2}}])");
  ASSERT_EQ(trash::list_trash(ws.root, real_ops()).size(), 1u);
  put(ws.at("b.md"), "b");
  // Trashing another file rewrites the whole index from the items as read, and that is when the
  // extra keys disappear. The old item itself must survive the rewrite.
  trash::trash_path(ws.root, ws.in("b.md"), at(2), real_ops());
  EXPECT_EQ(slurp(ws.index).find("colour"), std::string::npos);
  EXPECT_EQ(trash::list_trash(ws.root, real_ops()).size(), 2u);
}

TEST(TrashIndex, ListingIsNewestFirstAndSkipsVanishedEntriesWithoutRewriting) {
  Workspace ws;
  // The times 10, 30, 20 are out of order on purpose: neither the order of trashing nor its
  // reverse matches newest first, so the listing has to sort.
  for (auto [name, ms] : {std::pair{"a.md", 10}, {"b.md", 30}, {"c.md", 20}}) {
    put(ws.at(name), name);
    trash::trash_path(ws.root, ws.in(name), at(ms), real_ops());
  }
  // Removes the file behind the index's back. Listing then leaves the entry out but must not
  // write, so loading the index still gives three items where the listing gives two.
  fs::remove(ws.trash / "20-c.md");
  const std::string before = slurp(ws.index);
  EXPECT_EQ(trashed_names(trash::list_trash(ws.root, real_ops())), (std::vector<std::string>{"30-b.md", "10-a.md"}));
  EXPECT_EQ(slurp(ws.index), before);
  EXPECT_EQ(trash::load_trash_index(ws.root, real_ops()).size(), 3u);
}

TEST(TrashIndex, ARootWithoutTrashListsEmpty) {
  Workspace ws;
  EXPECT_TRUE(trash::list_trash(ws.root, real_ops()).empty());
  // Here the root itself does not exist, which must read as empty too and not as an error.
  EXPECT_TRUE(trash::list_trash(ws.in("not-there"), real_ops()).empty());
}

// The index written by a child that is killed at its k-th file call (half
// way through a write, or before a flush or a rename), for every k until the
// write gets through: what is left is the old index or the new one, never
// an empty or torn file.
TEST(TrashIndex, AWriterKilledAtAnyStepLeavesTheOldOrTheNewIndex) {
  Workspace ws;
  fs::create_directories(ws.trash);
  std::vector<TrashItem> lists[2];
  // The two lists differ greatly in size: 300 items with paths of over 200 bytes against 100 short
  // ones. A new index written over the old one in place would leave a remainder that could not be
  // read as either list.
  for (int i = 0; i < 300; ++i) lists[0].push_back({std::to_string(i) + "-a.md", "/v/" + std::string(200, 'a'), "a.md", std::uint64_t(i)});
  for (int i = 0; i < 100; ++i) lists[1].push_back({std::to_string(i) + "-b.md", "/v/b.md", "b.md", std::uint64_t(i)});
  trash::save_trash_index(ws.root, lists[0], real_ops());

  bool finished = false;
  // The limit of 200 just stops the loop if the write never gets through; the check after the loop
  // then reports it.
  for (int k = 1; k < 200 && !finished; ++k) {
    pid_t pid = ::fork();
    // The child works on its own copy of memory, so its counter and its replaced operations leave
    // the parent untouched. The two share the files on disk, and those are what the parent
    // inspects.
    if (pid == 0) {
      int calls = 0;
      base::FileOps ops = base::FileOps::real();
      const base::FileOps& real = base::FileOps::real();
      auto step = [&] {
        // SIGKILL cannot be caught, so no destructor or cleanup runs in the child, much as in a
        // real crash. Kill comes before the counted call is carried out.
        if (++calls == k) ::raise(SIGKILL);
      };
      ops.write = [&](int fd, const void* buf, std::size_t n) -> long {
        // If this write is the k-th call, half of its bytes go to the file before step() kills the
        // process: a write of 100 bytes leaves 50. A write of one byte cannot be halved and is
        // lost entirely.
        if (calls + 1 == k && n > 1) real.write(fd, buf, n / 2);
        step();
        return real.write(fd, buf, n);
      };
      // The comma runs step() first and then returns the result of the real call, so a kill at
      // this point means that the flush never happened.
      ops.fsync = [&](int fd) { return step(), real.fsync(fd); };
      ops.rename = [&](const char* a, const char* b) { return step(), real.rename(a, b); };
      ops.renameat = [&](int d1, const char* a, int d2, const char* b) { return step(), real.renameat(d1, a, d2, b); };
      ops.renameat2 = [&](int d1, const char* a, int d2, const char* b, unsigned f) {
        return step(), real.renameat2(d1, a, d2, b, f);
      };
      trash::save_trash_index(ws.root, lists[1], ops);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A killed child did not exit normally, so finished becomes true only when k is larger than
    // the number of calls the save makes and the child reaches its exit with status 0.
    finished = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    const auto now = trash::load_trash_index(ws.root, real_ops());
    // After a kill either list is acceptable, because the k-th call may come after the new index
    // was put in place. After a normal exit only the new list will do.
    ASSERT_TRUE(now == (finished ? lists[1] : lists[0]) || now == lists[1]) << "killed at call " << k << ": " << now.size() << " items";
    // A killed child cannot clean up its partial file. It is removed here so that one round's
    // leftovers do not carry over into the next.
    for (const auto& part : part_files(ws.trash)) fs::remove(part);
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(trash::load_trash_index(ws.root, real_ops()), lists[1]);
}

// ---------------------------------------------------------------------------
// Back out of the trash.

TEST(TrashOut, RestoreBringsAFileBackWithTheTimeOfItsReturn) {
  Workspace ws;
  put(ws.at("deep/sub/note.md"), "body");
  // Without this the file would already carry a recent time, and the test could not tell whether
  // restoring had updated it.
  set_old_mtime(ws.at("deep/sub/note.md"));
  const std::string name = trash::trash_path(ws.root, ws.in("deep/sub/note.md"), at(5), real_ops());
  // Removes the parent folders as well, so restoring has to create "deep/sub" again before it can
  // move the file back.
  fs::remove_all(ws.at("deep"));

  const auto before = std::chrono::system_clock::now();
  EXPECT_EQ(trash::restore_trash(ws.root, name, real_ops()), ws.in("deep/sub/note.md"));
  EXPECT_EQ(slurp(ws.at("deep/sub/note.md")), "body");
  // Allows one second because the file system may take its time from a coarser clock that lags a
  // little. If before is 100.000 and the file is stamped 99.998, the whole seconds are 100 and 99,
  // and the check still holds.
  EXPECT_GE(mtime_s(ws.at("deep/sub/note.md")),
            std::chrono::duration_cast<std::chrono::seconds>(before.time_since_epoch()).count() - 1);
  EXPECT_TRUE(trash::load_trash_index(ws.root, real_ops()).empty());
}

// A folder is trashed as one entry under one name, with its contents kept below it, and a single
// restore brings all of it back.
TEST(TrashOut, AFolderGoesAndComesBackWhole) {
  Workspace ws;
  put(ws.at("Ideas/a.md"), "a");
  put(ws.at("Ideas/more/b.md"), "b");
  const std::string name = trash::trash_path(ws.root, ws.in("Ideas"), at(9), real_ops());
  EXPECT_EQ(name, "9-Ideas");
  EXPECT_EQ(slurp(ws.trash / "9-Ideas/more/b.md"), "b");
  EXPECT_EQ(trash::restore_trash(ws.root, name, real_ops()), ws.in("Ideas"));
  EXPECT_EQ(slurp(ws.at("Ideas/a.md")), "a");
  EXPECT_EQ(slurp(ws.at("Ideas/more/b.md")), "b");
}

TEST(TrashOut, ATakenPlaceGivesTheNextFreeRestoredNameAndReplacesNothing) {
  // The mark goes before the last extension, so "archive.tar.gz" becomes "archive.tar
  // (restored).gz". A leading dot does not start an extension, so ".env" gets the mark at its end,
  // while in "notes." the final dot counts as one. Further tries count from 2.
  const struct {
    const char* what;
    const char* original;
    std::function<void(const Workspace&)> occupy;  // what is at the place (and beside it) meanwhile
    const char* expected;
  } cases[] = {
      {"a file", "notes.md", [](const Workspace& w) { put(w.at("notes.md"), "new"); }, "notes (restored).md"},
      {"an empty folder", "notes.md", [](const Workspace& w) { fs::create_directories(w.at("notes.md")); },
       "notes (restored).md"},
      {"a dangling link", "notes.md",
       [](const Workspace& w) { fs::create_symlink(w.dir / "nowhere", w.at("notes.md")); }, "notes (restored).md"},
      {"a taken restored name", "notes.md",
       [](const Workspace& w) {
         put(w.at("notes.md"), "new");
         put(w.at("notes (restored).md"), "older");
       },
       "notes (restored 2).md"},
      {"two taken restored names", "notes.md",
       [](const Workspace& w) {
         put(w.at("notes.md"), "new");
         put(w.at("notes (restored).md"), "older");
         // A dangling link takes up a name just as a file does, so the search has to go on to 3.
         fs::create_symlink(w.dir / "nowhere", w.at("notes (restored 2).md"));
       },
       "notes (restored 3).md"},
      {"two extensions", "archive.tar.gz", [](const Workspace& w) { put(w.at("archive.tar.gz"), "n"); },
       "archive.tar (restored).gz"},
      {"a trailing dot", "notes.", [](const Workspace& w) { put(w.at("notes."), "n"); }, "notes (restored)."},
      {"a dot name", ".env", [](const Workspace& w) { put(w.at(".env"), "n"); }, ".env (restored)"},
  };
  for (const auto& c : cases) {
    Workspace ws;
    put(ws.at(c.original), "trashed");
    const std::string name = trash::trash_path(ws.root, ws.in(c.original), at(1), real_ops());
    // Runs between trashing and restoring: the original has to be gone first so that something
    // else can take its place.
    c.occupy(ws);
    std::vector<std::pair<fs::path, bool>> present;
    // Notes what is in the root before the restore and whether each thing is a link.
    // symlink_status looks at the link itself, so dangling ones are recorded properly.
    for (const auto& e : fs::directory_iterator(ws.root)) present.emplace_back(e.path(), fs::is_symlink(e.symlink_status()));

    EXPECT_EQ(trash::restore_trash(ws.root, name, real_ops()), ws.in(c.expected)) << c.what;
    EXPECT_EQ(slurp(ws.at(c.expected)), "trashed") << c.what;
    for (const auto& [p, link] : present) {
      if (p.filename() == ".trash") continue;
      // A plain exists(p) follows links and would report a dangling link as gone. The second check
      // catches a link that was replaced by a file of the same name.
      EXPECT_TRUE(fs::exists(fs::symlink_status(p))) << c.what << ": " << p << " went";
      EXPECT_EQ(fs::is_symlink(fs::symlink_status(p)), link) << c.what << ": " << p << " replaced";
    }
  }
}

TEST(TrashOut, AnUnknownNameIsNotFoundAndChangesNothing) {
  Workspace ws;
  put(ws.at("a.md"), "a");
  trash::trash_path(ws.root, ws.in("a.md"), at(1), real_ops());
  const std::string before = slurp(ws.index);
  // The name has the right form but the wrong time, so it must be matched in full against the
  // index; sharing the "a.md" part is not enough.
  EXPECT_EQ(error_of([&] { trash::restore_trash(ws.root, "2-a.md", real_ops()); }), "Item not found in trash");
  EXPECT_EQ(slurp(ws.index), before);
  EXPECT_TRUE(fs::exists(ws.trash / "1-a.md"));
}

// ---------------------------------------------------------------------------
// Names that would reach outside the trash folder.

TEST(TrashNames, NoArgumentOutsideOneComponentTouchesTheDisk) {
  Workspace ws;
  // A sibling of the trash folder, an absolute path elsewhere, and a folder
  // "a" inside the trash: none of them is an entry of the trash.
  put(ws.at("notes/keep.md"), "keep");
  put(ws.dir / "elsewhere/keep.md", "keep");
  // Really exists inside the trash, so "a/b" is turned down for its slash and not because there is
  // nothing at that path.
  put(ws.trash / "a/b", "inner");
  put(ws.at("x.md"), "x");
  trash::trash_path(ws.root, ws.in("x.md"), at(1), real_ops());
  const std::string index = slurp(ws.index);

  const std::string abs = (ws.dir / "elsewhere").string();
  // Joined to the trash folder, "" and "." mean that folder itself and ".." means the workspace
  // root, so a recursive delete that accepted them would take everything. An absolute path would
  // replace the trash folder altogether when joined.
  for (const std::string& name : {std::string(""), std::string("."), std::string(".."), std::string("../notes"),
                                  abs, std::string("a/b"), std::string("1-x.md/..")}) {
    EXPECT_EQ(error_of([&] { trash::restore_trash(ws.root, name, real_ops()); }), "Item not found in trash") << name;
    // Deleting such a name does nothing and reports no error, whereas restoring it fails, since
    // there is no path that a restore could return.
    EXPECT_EQ(error_of([&] { trash::delete_trash(ws.root, name, real_ops()); }), "<no error>") << name;
    EXPECT_EQ(slurp(ws.at("notes/keep.md")), "keep") << name;
    EXPECT_EQ(slurp(ws.dir / "elsewhere/keep.md"), "keep") << name;
    EXPECT_EQ(slurp(ws.trash / "a/b"), "inner") << name;
    EXPECT_EQ(slurp(ws.index), index) << name;
  }
  EXPECT_TRUE(fs::exists(ws.trash / "1-x.md"));
}

TEST(TrashNames, AnIndexEntryOutsideOneComponentIsNeverUsed) {
  Workspace ws;
  put(ws.at("x/keep.md"), "keep");
  put(ws.at("target.md"), "t");
  put(ws.trash / "1-ok.md", "ok");
  // The index is written by hand, with a first entry that leads out of the trash to the real
  // folder "x". It is well-formed, so the index is not thrown away as a whole: the bad entry is
  // passed over and the good one beside it stays usable.
  put(ws.index, R"([{"trashedName":"../x","originalPath":")" + ws.in("restored-x") +
                    R"(","name":"x","deletedMs":1},{"trashedName":"1-ok.md","originalPath":")" + ws.in("ok.md") +
                    R"(","name":"ok.md","deletedMs":1}])");

  EXPECT_EQ(trashed_names(trash::list_trash(ws.root, real_ops())), std::vector<std::string>{"1-ok.md"});
  EXPECT_EQ(error_of([&] { trash::restore_trash(ws.root, "../x", real_ops()); }), "Item not found in trash");
  // The last part of the bad name must not match either, as it would if the entry were reduced to
  // "x" when read.
  EXPECT_EQ(error_of([&] { trash::restore_trash(ws.root, "x", real_ops()); }), "Item not found in trash");
  trash::delete_trash(ws.root, "../x", real_ops());
  EXPECT_EQ(slurp(ws.at("x/keep.md")), "keep");
  EXPECT_FALSE(fs::exists(ws.at("restored-x")));
  EXPECT_EQ(trash::restore_trash(ws.root, "1-ok.md", real_ops()), ws.in("ok.md"));
}

// ---------------------------------------------------------------------------
// Deleting for good and emptying.

TEST(TrashDelete, OneEntryGoesWithItsIndexEntry) {
  Workspace ws;
  put(ws.at("Ideas/a.md"), "a");
  put(ws.at("b.md"), "b");
  const std::string folder = trash::trash_path(ws.root, ws.in("Ideas"), at(1), real_ops());
  trash::trash_path(ws.root, ws.in("b.md"), at(2), real_ops());
  // The entry is a folder with a file in it, so the delete has to be recursive. The other entry
  // must stay in the index.
  trash::delete_trash(ws.root, folder, real_ops());
  EXPECT_FALSE(fs::exists(ws.trash / folder));
  EXPECT_EQ(trashed_names(trash::load_trash_index(ws.root, real_ops())), std::vector<std::string>{"2-b.md"});

  // Already gone by other means: its index entry still goes.
  fs::remove(ws.trash / "2-b.md");
  // A missing file is no error here. If it were, an entry whose file had vanished could not be
  // cleared from the index this way.
  trash::delete_trash(ws.root, "2-b.md", real_ops());
  EXPECT_TRUE(trash::load_trash_index(ws.root, real_ops()).empty());
}

TEST(TrashDelete, WithoutATrashFolderTheIndexWriteFails) {
  Workspace ws;
  // A name of valid form gets as far as writing the index even though nothing matches it. The
  // delete does not create ".trash" for that, so the write fails.
  EXPECT_EQ(error_of([&] { trash::delete_trash(ws.root, "1-a.md", real_ops()); }),
            "No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(ws.trash));
}

TEST(TrashDelete, LinksAreRemovedAsLinksNeverTheirTargets) {
  Workspace ws;
  put(ws.dir / "outside/folder/a.md", "a");
  put(ws.dir / "outside/file.md", "f");
  fs::create_symlink(ws.dir / "outside/folder", ws.at("to-folder"));
  fs::create_symlink(ws.dir / "outside/file.md", ws.at("to-file"));
  // A real folder with a link inside tests the recursive delete, which must remove the link
  // without walking into its target; the two links above test a link as the entry itself.
  fs::create_directories(ws.at("holder"));
  fs::create_symlink(ws.dir / "outside/folder", ws.at("holder/inner-link"));

  const std::string to_folder = trash::trash_path(ws.root, ws.in("to-folder"), at(1), real_ops());
  const std::string to_file = trash::trash_path(ws.root, ws.in("to-file"), at(2), real_ops());
  const std::string holder = trash::trash_path(ws.root, ws.in("holder"), at(3), real_ops());
  // Links are listed like any other entry. All three must be there, or the deletes below would
  // prove nothing.
  EXPECT_EQ(trash::list_trash(ws.root, real_ops()).size(), 3u);

  trash::delete_trash(ws.root, to_folder, real_ops());
  trash::delete_trash(ws.root, to_file, real_ops());
  trash::delete_trash(ws.root, holder, real_ops());
  EXPECT_EQ(slurp(ws.dir / "outside/folder/a.md"), "a");
  EXPECT_EQ(slurp(ws.dir / "outside/file.md"), "f");
  EXPECT_TRUE(trash::list_trash(ws.root, real_ops()).empty());

  // Emptying walks the same way.
  fs::create_symlink(ws.dir / "outside/folder", ws.at("again"));
  trash::trash_path(ws.root, ws.in("again"), at(4), real_ops());
  trash::empty_trash(ws.root, real_ops());
  // Looks at the path without following links, so this also fails if a dangling link of that name
  // were left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(ws.trash)));
  EXPECT_EQ(slurp(ws.dir / "outside/folder/a.md"), "a");
}

TEST(TrashEmpty, RemovesEverythingAndTheNextTrashingStartsAfresh) {
  Workspace ws;
  trash::empty_trash(ws.root, real_ops());  // no trash folder: nothing to do
  put(ws.at("a.md"), "a");
  put(ws.at("Ideas/b.md"), "b");
  trash::trash_path(ws.root, ws.in("a.md"), at(1), real_ops());
  trash::trash_path(ws.root, ws.in("Ideas"), at(2), real_ops());
  // Has no entry in the index, so emptying has to remove the folder's contents as they are on disk
  // and not just what the index lists.
  put(ws.trash / "stray", "unindexed");
  trash::empty_trash(ws.root, real_ops());
  EXPECT_FALSE(fs::exists(ws.trash));
  EXPECT_TRUE(trash::list_trash(ws.root, real_ops()).empty());

  put(ws.at("c.md"), "c");
  trash::trash_path(ws.root, ws.in("c.md"), at(3), real_ops());
  // The old entries went together with the index, so the new one holds the single item trashed
  // since.
  EXPECT_EQ(trashed_names(trash::list_trash(ws.root, real_ops())), std::vector<std::string>{"3-c.md"});
}

TEST(TrashEmpty, ATrashFolderThatIsALinkIsLeftAlone) {
  Workspace ws;
  put(ws.dir / "elsewhere/keep.md", "keep");
  // Walking through this link would delete files that lie outside the workspace, which is why
  // emptying must not treat it as a trash folder.
  fs::create_directory_symlink(ws.dir / "elsewhere", ws.trash);
  trash::empty_trash(ws.root, real_ops());
  EXPECT_EQ(slurp(ws.dir / "elsewhere/keep.md"), "keep");
}

// ---------------------------------------------------------------------------
// Through the command table, as the page calls them.

TEST(TrashCommands, AnswerAsThePageReadsThem) {
  Workspace ws;
  TestApp app;
  TestExecutor exec;
  CommandTable table;
  trash::register_commands(table);
  put(ws.at("a.md"), "a");
  // Takes each command through the table with JSON arguments, so names, argument keys and the form
  // of the answers are tested along with the trash functions.
  auto run = [&](std::string_view name, Json args) { return call(table, app, exec, name, std::move(args)); };

  const Answer trashed = run("mobile_trash", {{"root", ws.root}, {"path", ws.in("a.md")}});
  ASSERT_TRUE(trashed.ok) << trashed.text;
  // The command is given no fixed clock, so the trashed name cannot be predicted. It is read from
  // the answer, which is a JSON string, and passed on to the later commands.
  const std::string name = Json::parse(trashed.text).get<std::string>();

  const Answer listed = run("mobile_list_trash", {{"root", ws.root}});
  ASSERT_TRUE(listed.ok);
  const Json list = Json::parse(listed.text);
  ASSERT_EQ(list.size(), 1u);
  std::vector<std::string> keys;
  for (const auto& [k, _] : list[0].items()) keys.push_back(k);
  // The order is compared as well as the names. It is not alphabetical, so this holds only if Json
  // keeps the keys in the order they arrived.
  EXPECT_EQ(keys, (std::vector<std::string>{"trashedName", "originalPath", "name", "deletedMs"}));
  EXPECT_EQ(list[0]["trashedName"], name);

  EXPECT_EQ(run("mobile_restore_trash", {{"root", ws.root}, {"trashedName", "../a.md"}}),
            Answer::failure("Item not found in trash"));
  EXPECT_EQ(run("mobile_restore_trash", {{"root", ws.root}, {"trashedName", name}}),
            Answer::success(ws.in("a.md")));
  // The item has already been restored, so there is nothing left to delete, yet the answer is a
  // success carrying null.
  EXPECT_EQ(run("mobile_delete_trash", {{"root", ws.root}, {"trashedName", name}}), Answer::success(nullptr));
  EXPECT_EQ(run("mobile_empty_trash", {{"root", ws.root}}), Answer::success(nullptr));
  // The restored file must outlive both the delete under its old trashed name and the emptying.
  EXPECT_EQ(slurp(ws.at("a.md")), "a");
}

}  // namespace
