// Knowledge-base ZIP backups: the archive, its folder, and restores that
// stay inside their target.
#include "backup/kb_zip.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ctime>

#include "archive_helpers.hpp"
#include "backup/extract.hpp"
#include "backup/zip_archive.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

using namespace velmor;
using namespace velmor::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

namespace fs = std::filesystem;

namespace {

// Archives are made from small folders in a temporary directory, read back through Python or
// restored, and then the folder tree, contents and file times are compared with what was put
// there. Fixed archives cover what the writer does not produce, such as a damaged entry. Failures
// are checked by their exact message and, in several cases, by the tree left behind, so a stray or
// half-written file fails the test too. The last two tests call the name and time rules directly,
// with tables of cases. This constant is in milliseconds and falls on an even second, so a DOS
// time holds it without rounding.
constexpr std::uint64_t k20250102T100000Z = 1735812000000;

TEST(KbBackupZip, EveryFileInWalkOrderWithTheArchivesOptions) {
  TempDir dir;
  put(dir / "kb" / "a.md", "# a\n");
  put(dir / "kb" / "sub" / "b.md", std::string(5000, 'b'));
  put(dir / "kb" / ".trash" / "t.md", "t");
  fs::create_directories(dir / "kb" / "empty");
  // Neither the empty folder nor this link gets an entry: the names expected below are the three
  // regular files, the one in the hidden folder included.
  fs::create_symlink(dir / "kb" / "a.md", dir / "kb" / "link.md");
  fs::create_directory(dir / "out");

  backup::kb_backup_zip((dir / "kb").string(), (dir / "out").string(), "velmor-kb-backup-1.zip", 0, real_ops());
  Json listing = python_listing(dir / "out" / "velmor-kb-backup-1.zip");
  EXPECT_TRUE(listing["bad"].is_null());
  EXPECT_THAT(entry_names(listing), UnorderedElementsAre("a.md", "sub/b.md", ".trash/t.md"));
  for (const auto& e : listing["entries"]) {
    SCOPED_TRACE(e["name"].get<std::string>());
    // Method 8 is deflate, system 3 is Unix, and mode 0100644 is a regular file with permissions
    // 0644.
    EXPECT_EQ(e["method"], 8);
    EXPECT_TRUE(e["level6"]);
    EXPECT_EQ(e["system"], 3);
    EXPECT_EQ(e["mode"], 0100644);
    EXPECT_EQ(e["extra"], 0);
    // One time serves the whole archive, so each entry must match the first.
    EXPECT_EQ(e["time"], listing["entries"][0]["time"]);
  }
  EXPECT_THAT(tree(dir / "out"), ElementsAre("velmor-kb-backup-1.zip"));

  // An empty knowledge base still gives a valid, empty archive.
  fs::create_directory(dir / "kb2");
  backup::kb_backup_zip((dir / "kb2").string(), (dir / "out").string(), "velmor-kb-backup-2.zip", 0, real_ops());
  EXPECT_THAT(entry_names(python_listing(dir / "out" / "velmor-kb-backup-2.zip")), IsEmpty());
}

TEST(KbBackupZip, LeavesOutItsOwnFolderInsideTheKnowledgeBase) {
  TempDir dir;
  put(dir / "kb" / "note.md", "n");
  fs::create_directory(dir / "kb" / "backups");
  backup::kb_backup_zip((dir / "kb").string(), (dir / "kb" / "backups").string(), "velmor-kb-backup-1.zip", 0,
                        real_ops());
  // The second run is the one that counts: the first archive now lies in the backup folder and
  // would be packed into this one if that folder were walked. The keep count of 0 turns rotation
  // off, which is why both archives are still there for the third backup.
  backup::kb_backup_zip((dir / "kb").string(), (dir / "kb" / "backups").string(), "velmor-kb-backup-2.zip", 0,
                        real_ops());
  EXPECT_THAT(entry_names(python_listing(dir / "kb" / "backups" / "velmor-kb-backup-2.zip")), ElementsAre("note.md"));

  // A backup folder that holds the knowledge base leaves every note in.
  backup::kb_backup_zip((dir / "kb").string(), dir.path().string(), "velmor-kb-backup-3.zip", 0, real_ops());
  // The backup folder is now the parent of the knowledge base, so "backups" is an ordinary folder
  // of notes and its two archives are stored like other files.
  EXPECT_THAT(entry_names(python_listing(dir / "velmor-kb-backup-3.zip")),
              UnorderedElementsAre("note.md", "backups/velmor-kb-backup-1.zip", "backups/velmor-kb-backup-2.zip"));
}

TEST(KbBackupZip, FolderSweepAndRotation) {
  TempDir dir;
  put(dir / "kb" / "n.md", "n");
  fs::create_directory(dir / "out");
  for (const char* n : {"velmor-kb-backup-1.zip", "velmor-kb-backup-2.zip", "velmor-kb-backup-3.zip",
                        "velmor-kb-backup-4.zip", "velmor-kb-backup-0.zip.part", "movie.part", "velmor-backup-1.zip",
                        "velmor-kb-backup-9.ZIP"}) {
    put(dir / "out" / n, "old");
  }
  // Keeping 3 counts the archive just written: of 1 to 5, numbers 1 and 2 go. The family's stale
  // part file is swept as well, while another program's part file, the full backup and the
  // upper-case .ZIP stay.
  backup::kb_backup_zip((dir / "kb").string(), (dir / "out").string(), "velmor-kb-backup-5.zip", 3, real_ops());
  EXPECT_THAT(tree(dir / "out"), ElementsAre("movie.part", "velmor-backup-1.zip", "velmor-kb-backup-3.zip",
                                             "velmor-kb-backup-4.zip", "velmor-kb-backup-5.zip",
                                             "velmor-kb-backup-9.ZIP"));
  // A name outside the family is written, never rotated.
  backup::kb_backup_zip((dir / "kb").string(), (dir / "out").string(), "kb.zip", 1, real_ops());
  EXPECT_TRUE(fs::exists(dir / "out" / "kb.zip"));
  // Rotation still runs on the family when the new name is outside it: with a keep count of 1,
  // archives 3, 4 and 5 shrink to one, and kb.zip is neither counted nor listed.
  EXPECT_EQ(backup::kb_list_backups((dir / "out").string(), real_ops()).size(), 1u);

  std::vector<std::string> listed;
  put(dir / "list" / "velmor-kb-backup-2024.zip", "1234");
  put(dir / "list" / "velmor-kb-backup-2025.zip", "1");
  put(dir / "list" / "velmor-kb-backup-2026.ZIP", "1");
  for (const auto& i : backup::kb_list_backups((dir / "list").string(), real_ops())) listed.push_back(i.name);
  // Put in rising order and listed in falling order, newest name first; the upper-case extension
  // is left out.
  EXPECT_THAT(listed, ElementsAre("velmor-kb-backup-2025.zip", "velmor-kb-backup-2024.zip"));
  // A folder that does not exist gives an empty list, not an error.
  EXPECT_THAT(backup::kb_list_backups((dir / "nope").string(), real_ops()), IsEmpty());
}

TEST(KbBackupZip, Failures) {
  TempDir dir;
  put(dir / "kb" / "n.md", "n");
  fs::create_directory(dir / "out");
  EXPECT_EQ(error_of([&] {
              backup::kb_backup_zip((dir / "nope").string(), (dir / "out").string(), "velmor-kb-backup-1.zip", 0,
                                    real_ops());
            }),
            "KB folder not found: " + (dir / "nope").string());
  // The backup folder must already exist. A restore differs here, as it makes its target folder.
  EXPECT_EQ(error_of([&] {
              backup::kb_backup_zip((dir / "kb").string(), (dir / "nope").string(), "velmor-kb-backup-1.zip", 0,
                                    real_ops());
            }),
            "Backup folder not found: " + (dir / "nope").string());
  // A name must be a single plain component: empty, dot names, both kinds of slash and a NUL byte
  // are refused. The last one needs its length of 6, because without it the string would end at
  // the NUL and be just "a".
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../velmor-kb-backup-1.zip", "x/velmor-kb-backup-1.zip", "a\\b.zip",
                                 std::string("a\0.zip", 6)}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        error_of([&] { backup::kb_backup_zip((dir / "kb").string(), (dir / "out").string(), name, 0, real_ops()); }),
        "Bad backup file name.");
  }
  // Listed from the parent of both folders, so a file that escaped through "../" or a newly made
  // "nope" would show up here.
  EXPECT_THAT(tree(dir.path()), ElementsAre("kb/", "kb/n.md", "out/"));
}

TEST(KbRestoreZip, FixtureNamesTimesAndCount) {
  TempDir dir;
  put(dir / "t" / "note.md", "to be replaced");
  put(dir / "t" / "keep.md", "stays");
  // The result counts files written, not folders: note.md, sub/deep.md, a/b.md and c.md make 4.
  // The file keep.md is not in the archive and is left as it was.
  EXPECT_EQ(backup::kb_restore_zip(fixture("kb-archive.zip").string(), (dir / "t").string(), real_ops()), 4u);
  EXPECT_THAT(tree(dir / "t"), ElementsAre("a/", "a/b.md", "c.md", "keep.md", "note.md", "sub/", "sub/deep.md"));
  // The seven items listed above plus "t/" itself make 8; a ninth would lie beside the target.
  EXPECT_THAT(tree(dir.path()).size(), 8u) << "something was written outside the target";
  EXPECT_EQ(slurp(dir / "t" / "note.md"), "from note.md");
  EXPECT_EQ(slurp(dir / "t" / "keep.md"), "stays");
  // The archive's time, read as the UTC it was written in.
  for (const char* rel : {"note.md", "sub/deep.md", "a/b.md", "c.md"}) {
    EXPECT_EQ(mtime_ms(dir / "t" / rel), k20250102T100000Z) << rel;
  }
}

TEST(KbRestoreZip, RoundTripGivesEveryFileTheArchivesStartTime) {
  TempDir dir;
  put(dir / "kb" / "a.md", "a");
  put(dir / "kb" / "s" / "b.md", "b");
  fs::create_directory(dir / "out");
  std::time_t before = std::time(nullptr);
  backup::kb_backup_zip((dir / "kb").string(), (dir / "out").string(), "velmor-kb-backup-1.zip", 0, real_ops());
  std::time_t after = std::time(nullptr);
  EXPECT_EQ(
      backup::kb_restore_zip((dir / "out" / "velmor-kb-backup-1.zip").string(), (dir / "back").string(), real_ops()),
      2u);
  for (const char* rel : {"a.md", "s/b.md"}) {
    std::uint64_t ms = mtime_ms(dir / "back" / rel);
    EXPECT_EQ(ms % 2000, 0u);
    // DOS times count in steps of two seconds, so the stored time can be up to a second before the
    // backup began. The lower bound is rounded down the same way: a start at 1735812001 allows
    // 1735812000.
    EXPECT_GE(ms, static_cast<std::uint64_t>(before / 2 * 2) * 1000);
    EXPECT_LE(ms, static_cast<std::uint64_t>(after) * 1000);
    EXPECT_EQ(slurp(dir / "back" / rel), rel == std::string("a.md") ? "a" : "b");
  }
}

TEST(KbRestoreZip, NeverFollowsALinkInTheTarget) {
  TempDir dir;
  put(dir / "outside" / "victim.md", "untouched");
  fs::create_directories(dir / "t");
  // A file name that is a link: the link is replaced, its target untouched.
  fs::create_symlink(dir / "outside" / "victim.md", dir / "t" / "note.md");
  EXPECT_EQ(backup::kb_restore_zip(fixture("kb-archive.zip").string(), (dir / "t").string(), real_ops()), 4u);
  EXPECT_FALSE(fs::is_symlink(dir / "t" / "note.md"));
  EXPECT_EQ(slurp(dir / "t" / "note.md"), "from note.md");
  EXPECT_EQ(slurp(dir / "outside" / "victim.md"), "untouched");

  // A folder on the way that is a link: the restore stops there (opening it
  // as a folder without following it).
  fs::remove_all(dir / "t");
  // The first restore left a real "sub" folder here, so the target is emptied before a link can
  // take that name.
  fs::create_directories(dir / "t");
  fs::create_directory_symlink(dir / "outside", dir / "t" / "sub");
  EXPECT_EQ(
      error_of([&] { backup::kb_restore_zip(fixture("kb-archive.zip").string(), (dir / "t").string(), real_ops()); }),
      "Not a directory (os error 20)");
  // The file sub/deep.md would have appeared here had the link been followed.
  EXPECT_THAT(tree(dir / "outside"), ElementsAre("victim.md"));
}

TEST(KbRestoreZip, Failures) {
  TempDir dir;
  EXPECT_EQ(error_of([&] { backup::kb_restore_zip((dir / "missing.zip").string(), (dir / "t").string(), real_ops()); }),
            "No such file or directory (os error 2)");
  EXPECT_TRUE(fs::is_directory(dir / "t"));  // made before the archive is opened
  EXPECT_EQ(
      error_of([&] { backup::kb_restore_zip(fixture("not-a-zip.zip").string(), (dir / "t").string(), real_ops()); }),
      "The file is not a ZIP archive.");
  // A regular file stands where a parent folder of the target is needed, so the target cannot be
  // made.
  put(dir / "file", "x");
  EXPECT_EQ(error_of([&] {
              backup::kb_restore_zip(fixture("kb-archive.zip").string(), (dir / "file" / "t").string(), real_ops());
            }),
            "Not a directory (os error 20)");

  // A damaged entry ends the restore and never replaces the file it names.
  put(dir / "u" / "kb" / "a.md", "my current note");
  EXPECT_EQ(
      error_of([&] { backup::kb_restore_zip(fixture("bad-crc.zip").string(), (dir / "u").string(), real_ops()); }),
      "The archive entry kb/a.md is damaged (CRC mismatch).");
  EXPECT_EQ(slurp(dir / "u" / "kb" / "a.md"), "my current note");
  // The manifest came from the archive before the damaged entry: a failed restore keeps what it
  // has already written, but leaves no partial file. Names are used whole here, so "kb/" is a
  // plain folder in the target.
  EXPECT_THAT(tree(dir / "u"), ElementsAre("kb/", "kb/a.md", "velmor-backup.json"));
}

// ---------------------------------------------------------------------------
// Entry places and DOS times, the rules both restores share

TEST(PlaceEntry, SafeNamesOnly) {
  // No parts means the name is refused; "folder" is set for names that end in a slash.
  struct Case {
    std::string name;
    std::optional<std::vector<std::string>> parts;
    bool folder = false;
  };
  using P = std::vector<std::string>;
  // Empty and "." components are dropped, but ".." is kept in the parts and not resolved. What
  // decides is the depth along the way: "a/../b.md" goes 1, 0, 1 and passes, while "a/../../x.md"
  // goes 1, 0, -1 and is refused. A name that ends back at the target, like "a/..", is refused as
  // a file yet accepted as the folder "a/../".
  const std::vector<Case> cases = {
      {"a.md", P{"a.md"}},
      {"a/./b.md", P{"a", "b.md"}},
      {"a//b.md", P{"a", "b.md"}},
      {"a/../b.md", P{"a", "..", "b.md"}},
      {"sub/", P{"sub"}, true},
      {"a/../", P{"a", ".."}, true},
      {"", std::nullopt},
      {".", std::nullopt},
      {"a/..", std::nullopt},
      {"../x.md", std::nullopt},
      {"a/../../x.md", std::nullopt},
      {"/abs.md", std::nullopt},
      {"a\\b.md", std::nullopt},
      {"..\\x.md", std::nullopt},
      {std::string("a\0b.md", 6), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = backup::place_entry(c.name);
    // This has to be an ASSERT: the next lines read the expected parts, which a refused case does
    // not have.
    ASSERT_EQ(got.has_value(), c.parts.has_value());
    if (got) {
      EXPECT_EQ(got->parts, *c.parts);
      EXPECT_EQ(got->folder, c.folder);
    }
  }
}

TEST(DosTime, BothWaysAndTheirLimits) {
  struct Case {
    std::int64_t unix_seconds;
    std::uint32_t dos;
  };
  // The fields, from the top bit down, are years since 1980, month, day, hour, minute and half
  // seconds. 2025 gives 45, and 56 seconds give 28. Seven bits of year end at 127, which is 2107.
  const std::vector<Case> cases = {
      {315532800, 0x00210000},                 // 1980-01-01 00:00:00
      {1735812000, (45u << 25) | (1u << 21) | (2u << 16) | (10u << 11)},  // 2025-01-02 10:00:00
      {951827696, (20u << 25) | (2u << 21) | (29u << 16) | (12u << 11) | (34u << 5) | 28u},  // 2000-02-29 12:34:56
      {4354819199, (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u},  // 2107-12-31 23:59:58
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.unix_seconds);
    EXPECT_EQ(backup::dos_time_utc(c.unix_seconds), c.dos);
    // An odd second loses one on the way: 4354819199 is stored as 29 half-seconds and comes back
    // as 4354819198.
    EXPECT_EQ(backup::dos_time_to_unix(c.dos), c.unix_seconds / 2 * 2);
  }
  // Out of a DOS date's reach: the earliest DOS time.
  EXPECT_EQ(backup::dos_time_utc(0), 0x00210000u);
  // One second past the last case in the table, where the year would need 128.
  EXPECT_EQ(backup::dos_time_utc(4354819200), 0x00210000u);  // 2108
  // No such date or time.
  for (std::uint32_t bad : {0x00000000u,                           // month 0
                            (13u << 21) | (1u << 16),              // month 13
                            (1u << 21),                            // day 0
                            (2u << 21) | (30u << 16),              // February 30th
                            (1u << 21) | (1u << 16) | (24u << 11),  // hour 24
                            (1u << 21) | (1u << 16) | (60u << 5),   // minute 60
                            (1u << 21) | (1u << 16) | 30u}) {       // second 60
    // The bit fields have room for values no calendar or clock has, so each is checked on the way
    // back. Half-second 30, for example, fits its five bits but means second 60.
    EXPECT_EQ(backup::dos_time_to_unix(bad), std::nullopt) << std::hex << bad;
  }
  // 2024 is a leap year, 2100 is not.
  EXPECT_TRUE(backup::dos_time_to_unix((44u << 25) | (2u << 21) | (29u << 16)).has_value());
  // Year 120 is 2100, divisible by 100 but not by 400. The table above holds the other side of
  // that rule, February 29th in 2000.
  EXPECT_FALSE(backup::dos_time_to_unix((120u << 25) | (2u << 21) | (29u << 16)).has_value());
}

}  // namespace
