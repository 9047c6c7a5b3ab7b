// The full backup: the archive as an independent reader sees it, reading and
// restoring the committed fixture archives (fixtures/make_archives.py), and
// backup_write's part file under every failure.
#include "backup/full_backup.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>

#include "allocation_watch.hpp"
#include "archive_helpers.hpp"
#include "bomb_zip.hpp"
#include "backup/container.hpp"
#include "backup/file_io.hpp"
#include "backup/temp_file.hpp"
#include "crypto/primitives.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"
#include "support/unprivileged.hpp"

using namespace velmor;
using namespace velmor::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

namespace {

// The exportedAt here is 1714557600000 ms since the epoch. A restore gives that time to a note
// that has no usable time of its own, so the last check of the round-trip test depends on this
// value and must change with it.
const std::string kManifest = "{\n  \"app\": \"velmor\",\n  \"exportedAt\": \"2024-05-01T10:00:00.000Z\"\n}";
// Has to match the password that full-sealed.velmor was sealed with; changing it here alone turns
// the success cases for that fixture into wrong-password errors.
const std::string kSealedPassword = "fixture password";

// The DOS fields Python reports for a UTC instant, seconds cut to even.
std::vector<int> dos_fields(std::time_t t) {
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  // tm counts years from 1900 and months from 0, hence the two offsets. ZIP's DOS time stores
  // seconds in steps of two, so 37 becomes 37 / 2 * 2 = 36 by integer division.
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec / 2 * 2};
}

// A knowledge base with files in an order that sorting must change, a
// hidden folder, a non-ASCII name and an empty folder.
fs::path make_kb(const TempDir& dir) {
  fs::path kb = dir / "kb";
  put(kb / "a.md", "# a\n");
  put(kb / "B.md", "# B\n");
  put(kb / "sub" / "c.md", "# c\n");
  put(kb / ".hidden" / "x.md", "# x\n");
  // The name is given as UTF-8 bytes. A hex escape in C++ runs on as long as hex digits follow, so
  // a letter from a to f straight after an escape would be swallowed; the n and the dot here end
  // it.
  put(kb / "\xC3\xBCn\xC3\xAF.md", "# u\n");
  fs::create_directories(kb / "empty");
  set_mtime(kb / "a.md", 1600000000, 123456789);
  // One nanosecond short of the next second: a writer that rounded to milliseconds instead of
  // cutting would store 1700000001000 rather than 1700000000999.
  set_mtime(kb / "B.md", 1700000000, 999999999);
  // The epoch itself is a valid time and must get a key with the value 0, unlike the negative time
  // on the next line.
  set_mtime(kb / "sub" / "c.md", 0, 0);
  set_mtime(kb / ".hidden" / "x.md", -100, 0);  // before the epoch: no key
  set_mtime(kb / "\xC3\xBCn\xC3\xAF.md", 1714557601, 5000000);
  return kb;
}

// ---------------------------------------------------------------------------
// Writing the archive

TEST(WriteZip, LayoutAsAnIndependentReaderSeesIt) {
  TempDir dir;
  fs::path kb = make_kb(dir);
  // The clock may tick while the archive is written, so the time is taken on both sides. With
  // 10:00:07 before and 10:00:08 after, an entry may say either 6 or 8 seconds.
  std::time_t before = std::time(nullptr);
  // The result counts notes only: 5, though the archive has 7 entries with the manifest and the
  // times document. The folder to leave out does not exist here, and that must not be an error.
  EXPECT_EQ(backup::write_zip(dir / "out.zip", kManifest, kb.string(), dir / "not-there", true, 0666, real_ops()), 5u);
  std::time_t after = std::time(nullptr);

  Json listing = python_listing(dir / "out.zip");
  EXPECT_TRUE(listing["bad"].is_null());
  EXPECT_EQ(listing["comment"], "");
  // The manifest comes first and the times document last. The notes between them are in byte
  // order: '.' (0x2E), 'B' (0x42), 'a' (0x61), 's' (0x73), then 0xC3. Sorting that ignored case
  // would put a.md before B.md. The empty folder gets no entry.
  EXPECT_THAT(entry_names(listing),
              ElementsAre("velmor-backup.json", "kb/.hidden/x.md", "kb/B.md", "kb/a.md", "kb/sub/c.md",
                          "kb/\xC3\xBCn\xC3\xAF.md", "kb-times.json"));
  const Json& first = listing["entries"][0];
  EXPECT_TRUE(first["time"] == Json(dos_fields(before)) || first["time"] == Json(dos_fields(after))) << first["time"];
  // The manifest, the notes and the times document must share one form and one time, the moment of
  // writing. A note's own modification time is found only in kb-times.json, because the DOS field
  // can hold neither milliseconds nor odd seconds.
  for (const auto& e : listing["entries"]) {
    SCOPED_TRACE(e["name"].get<std::string>());
    EXPECT_EQ(e["method"], 8);         // Deflate
    EXPECT_TRUE(e["level6"]);          // at level 6
    EXPECT_EQ(e["system"], 3);         // made on Unix
    EXPECT_EQ(e["mode"], 0100644);     // regular file, rw-r--r--
    // Only bit 0 is looked at, since other bits of the flags, such as the one for UTF-8 names, may
    // rightly be set.
    EXPECT_EQ(e["flags"].get<int>() & 1, 0);  // not encrypted
    EXPECT_EQ(e["extra"], 0);          // no Zip64 or other extra fields
    EXPECT_EQ(e["time"], first["time"]);
  }
  EXPECT_EQ(listing["entries"][0]["data"], kManifest);
  EXPECT_EQ(listing["entries"][2]["data"], "# B\n");
  // Keys are relative to the knowledge base, without the kb/ prefix, and follow the order of the
  // entries. Nanoseconds are cut to milliseconds: 123456789 ns gives 123 and 5000000 ns gives 005.
  // The hidden note is archived but has no key, as its time is negative.
  EXPECT_EQ(listing["entries"][6]["data"],
            "{\"B.md\":1700000000999,\"a.md\":1600000000123,\"sub/c.md\":0,\"\xC3\xBCn\xC3\xAF.md\":1714557601005}");

  // zipinfo, a second reader, agrees on the stored form.
  std::string info = run("zipinfo -l '" + (dir / "out.zip").string() + "'");
  EXPECT_THAT(info, ::testing::HasSubstr("-rw-r--r--  2.0 unx"));
  EXPECT_THAT(info, ::testing::HasSubstr("defN"));
}

// The times document tells the two cases apart: no knowledge base means no kb-times.json at all,
// while a knowledge base without files still gets one, holding an empty object. Both return 0.
TEST(WriteZip, WithoutAKnowledgeBaseOrWithAnEmptyOne) {
  TempDir dir;
  EXPECT_EQ(backup::write_zip(dir / "none.zip", kManifest, std::nullopt, dir.path(), true, 0666, real_ops()), 0u);
  EXPECT_THAT(entry_names(python_listing(dir / "none.zip")), ElementsAre("velmor-backup.json"));

  fs::create_directories(dir / "kb" / "empty");
  EXPECT_EQ(backup::write_zip(dir / "empty.zip", kManifest, (dir / "kb").string(), dir.path(), true, 0666, real_ops()),
            0u);
  Json listing = python_listing(dir / "empty.zip");
  EXPECT_THAT(entry_names(listing), ElementsAre("velmor-backup.json", "kb-times.json"));
  EXPECT_EQ(listing["entries"][1]["data"], "{}");
}

// The exclusion has to compare whole path components of resolved paths. A plain text prefix test
// would also drop backups-not, and comparing the paths as given would miss the folder when the
// knowledge base is named through a link.
TEST(WriteZip, LeavesOutTheBackupFolderInsideTheKnowledgeBase) {
  TempDir dir;
  put(dir / "kb" / "note.md", "n");
  put(dir / "kb" / "backups" / "velmor-backup-1.zip", "old backup");
  put(dir / "kb" / "backups-not" / "x.md", "a sibling whose name only starts the same");
  // Reached through a link to the knowledge base: excluded all the same.
  fs::create_directory_symlink(dir / "kb", dir / "kb-link");
  EXPECT_EQ(backup::write_zip(dir / "out.zip", kManifest, (dir / "kb-link").string(), dir / "kb" / "backups", true,
                              0666, real_ops()),
            2u);
  // The entry names come from the position below the knowledge base, so neither kb-link nor the
  // real folder's path shows up in them.
  EXPECT_THAT(entry_names(python_listing(dir / "out.zip")),
              ElementsAre("velmor-backup.json", "kb/backups-not/x.md", "kb/note.md", "kb-times.json"));
}

// Only a backup folder below the knowledge base is left out: one that holds
// the knowledge base (or is its root) must not take the notes with it.
TEST(WriteZip, ABackupFolderAboveTheKnowledgeBaseLeavesNoNoteOut) {
  TempDir dir;
  put(dir / "home" / "kb" / "note.md", "n");
  const fs::path kb = dir / "home" / "kb";
  // The backup folder is the parent of the knowledge base, so a bare test for "lies inside the
  // backup folder" would match note.md and give an archive without notes. The expected count of 1
  // guards against that.
  EXPECT_EQ(backup::write_zip(dir / "home" / "velmor-backup-1.zip.part", kManifest, kb.string(), dir / "home", true,
                              0666, real_ops()),
            1u);
  // Into the root itself: the notes go in, the archive being written does not.
  EXPECT_EQ(backup::write_zip(kb / "velmor-backup-2.zip.part", kManifest, kb.string(), kb, true, 0666, real_ops()), 1u);
  EXPECT_THAT(entry_names(python_listing(kb / "velmor-backup-2.zip.part")),
              ElementsAre("velmor-backup.json", "kb/note.md", "kb-times.json"));
}

// One unreadable note must not fail the whole backup. It is missing from the entries, the times
// document and the returned count alike, so the three stay in step.
TEST(WriteZip, AnUnreadableFileIsLeftOutAndHasNoTime) {
  TempDir dir;
  open_to_all(dir.path());
  put(dir / "kb" / "open.md", "o");
  put(dir / "kb" / "secret.md", "s");
  fs::permissions(dir / "kb" / "secret.md", fs::perms::owner_read | fs::perms::owner_write);
  // The folder stays open to all users, so secret.md can still be listed; only reading its content
  // fails. Without this the test would meet an unreadable folder instead of an unreadable file.
  fs::permissions(dir / "kb", fs::perms::all);
  set_mtime(dir / "kb" / "open.md", 1000, 0);
  fs::create_directory(dir / "out");
  fs::permissions(dir / "out", fs::perms::all);
  // The order matters: files, permissions and times are set up while the process still has its
  // rights, and the output folder was opened to all so the archive can be created after this
  // point.
  Unprivileged nobody;
  EXPECT_EQ(
      backup::write_zip(dir / "out" / "b.zip", kManifest, (dir / "kb").string(), dir / "out", true, 0666, real_ops()),
      1u);
  Json listing = python_listing(dir / "out" / "b.zip");
  EXPECT_THAT(entry_names(listing), ElementsAre("velmor-backup.json", "kb/open.md", "kb-times.json"));
  EXPECT_EQ(listing["entries"][2]["data"], "{\"open.md\":1000000}");
}

// Errors the backup code words itself name the path or entry concerned, while failed system calls
// come through as the system's text with the error number. The texts are compared in full, so
// rewording one means changing it here too.
TEST(WriteZip, Failures) {
  TempDir dir;
  EXPECT_EQ(error_of([&] {
              backup::write_zip(dir / "a.zip", kManifest, (dir / "nope").string(), dir.path(), true, 0666, real_ops());
            }),
            "Knowledge Base folder not found: " + (dir / "nope").string());
  put(dir / "file", "x");
  EXPECT_EQ(error_of([&] {
              backup::write_zip(dir / "b.zip", kManifest, (dir / "file").string(), dir.path(), true, 0666, real_ops());
            }),
            "Not a directory (os error 20)");
  // With no knowledge base to look at, the error can only come from creating the archive in a
  // folder that does not exist.
  EXPECT_EQ(error_of([&] {
              backup::write_zip(dir / "no" / "c.zip", kManifest, std::nullopt, dir.path(), true, 0666, real_ops());
            }),
            "No such file or directory (os error 2)");

  // Two files that both read as kb/w/v.md: the second name is refused.
  put(dir / "dup" / "w\\v.md", "1");
  // On Unix a backslash is an ordinary character in a file name, so the file above lies directly
  // in dup. Archive names use forward slashes, which turns w\v.md into w/v.md and makes it collide
  // with this one.
  put(dir / "dup" / "w" / "v.md", "2");
  EXPECT_EQ(error_of([&] {
              backup::write_zip(dir / "d.zip", kManifest, (dir / "dup").string(), dir.path(), true, 0666, real_ops());
            }),
            "The archive already holds an entry named kb/w/v.md.");

  // 4 GiB and more cannot be stored without Zip64 fields (a sparse file:
  // nothing is read before the refusal).
  fs::create_directories(dir / "big");
  {
    int fd = ::open((dir / "big" / "huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    // 0x100000000 is 4294967296, one more than the largest value of the 32-bit size field in a
    // plain ZIP entry.
    ASSERT_EQ(::ftruncate(fd, 0x100000000LL), 0);
    ::close(fd);
  }
  EXPECT_EQ(error_of([&] {
              backup::write_zip(dir / "e.zip", kManifest, (dir / "big").string(), dir.path(), true, 0666, real_ops());
            }),
            "Large file option has not been set");
}

// ---------------------------------------------------------------------------
// Reading

TEST(ReadBackup, FixturesGiveTheirExactOutcome) {
  // A case with an error leaves kb_files and locked at their defaults; they are compared only when
  // the read succeeds.
  struct Case {
    const char* file;
    std::optional<std::string> password;
    std::string error;  // empty: success
    std::uint64_t kb_files = 0;
    bool locked = false;
  };
  // A password is ignored for a plain archive. For a sealed one an empty password counts as none
  // and gives PASSWORD_NEEDED, so that a caller can tell "ask for one" from "that one was wrong".
  const std::vector<Case> cases = {
      {"full-plain.zip", std::nullopt, "", 5, false},
      {"full-plain.zip", "ignored for a plain archive", "", 5, false},
      {"full-sealed.velmor", kSealedPassword, "", 5, true},
      {"full-sealed.velmor", std::nullopt, "PASSWORD_NEEDED"},
      {"full-sealed.velmor", "", "PASSWORD_NEEDED"},
      {"full-sealed.velmor", "wrong", crypto::kWrongPassword},
      // Names a restore skips still count: kbFiles only looks at the name.
      {"hostile.zip", std::nullopt, "", 7, false},
      {"not-a-zip.zip", std::nullopt, "This is not a Velmor backup."},
      {"no-manifest.zip", std::nullopt, "This is not a Velmor backup."},
      {"missing.zip", std::nullopt, "No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " / " + c.password.value_or("<none>"));
    // A fresh cache folder for each case, so the check at the end of the loop speaks for this read
    // alone, whether it succeeded or threw.
    PrivateTmp tmp;
    if (c.error.empty()) {
      backup::BackupContents got = backup::read_backup(fixture(c.file).string(), c.password, tmp.cache(), real_ops());
      EXPECT_EQ(got.kb_files, c.kb_files);
      EXPECT_EQ(got.locked, c.locked);
      EXPECT_THAT(got.manifest, ::testing::StartsWith("{\n  \"app\": \"velmor\",\n  \"kind\": \"velmor-config-backup\""));
    } else {
      EXPECT_EQ(error_of([&] { backup::read_backup(fixture(c.file).string(), c.password, tmp.cache(), real_ops()); }),
                c.error);
    }
    EXPECT_TRUE(tmp.empty()) << "a decrypted copy was left behind";
  }
}

// The byte 0xFF never occurs in UTF-8. write_zip stores the manifest as it gets it, so the text is
// checked on reading.
TEST(ReadBackup, ManifestThatIsNotUtf8OrDamaged) {
  PrivateTmp tmp;
  TempDir dir;
  backup::write_zip(dir / "bad.zip", std::string("{\"x\": \"\xFF\"}"), std::nullopt, dir.path(), true, 0666,
                    real_ops());
  EXPECT_EQ(error_of([&] { backup::read_backup((dir / "bad.zip").string(), std::nullopt, tmp.cache(), real_ops()); }),
            "The backup's settings are not valid UTF-8 text.");
}

// The manifest and the times document are the entries read whole. A backup
// of a megabyte can hold one that inflates to a gigabyte: it is refused with
// the damaged-backup message before it is inflated, and no block near its
// size is ever asked for.
TEST(BackupDocuments, AnEntryOverTheCapIsRefusedWithBoundedMemory) {
  constexpr std::size_t kMiB = 1u << 20;
  // The cases below are built around 16 MiB, with sizes just over and exactly at the cap. If the
  // cap moves, this stops the build before those cases can lose their meaning.
  static_assert(backup::kMaxDocumentEntry == 16 * kMiB);
  const std::string kTimes = "{\"a.md\":1000}";
  // The two errors are separate because the calls need different documents. read_backup never
  // inflates kb-times.json, so a huge one passes there and stops only restore_kb.
  struct Case {
    const char* label;
    std::vector<RawEntry> entries;
    bool sealed;
    std::string read_error;     // read_backup; empty: it succeeds
    std::string restore_error;  // restore_kb; empty: it succeeds
  };
  const std::string kRefused = backup::kDamaged;
  const std::string kCrc = "The archive entry velmor-backup.json is damaged (CRC mismatch).";
  // An oversized manifest stops both calls, but one that fails its CRC stops only read_backup: the
  // case claiming 100 bytes still restores its note. For zero_bomb the second argument is the
  // inflated size in MiB and the optional third is the size the directory claims.
  const std::vector<Case> cases = {
      {"a 1 GiB manifest", {zero_bomb("velmor-backup.json", 1024), text_entry("kb/a.md", "a")}, false, kRefused,
       kRefused},
      {"a 1 GiB manifest, sealed", {zero_bomb("velmor-backup.json", 1024), text_entry("kb/a.md", "a")}, true,
       kRefused, kRefused},
      {"one byte over the cap", {zero_bomb("velmor-backup.json", 17, 16 * kMiB + 1)}, false, kRefused, kRefused},
      // The reader stops where the directory's claim ends; the CRC then fails.
      {"a manifest that claims 100 bytes and inflates to 1 GiB",
       {zero_bomb("velmor-backup.json", 1024, 100), text_entry("kb/a.md", "a")}, false, kCrc, ""},
      {"a 1 GiB times document",
       {text_entry("velmor-backup.json", "{}"), text_entry("kb/a.md", "a"), zero_bomb("kb-times.json", 1024)}, false,
       "", kRefused},
      {"a 1 GiB times document, sealed",
       {text_entry("velmor-backup.json", "{}"), text_entry("kb/a.md", "a"), zero_bomb("kb-times.json", 1024)}, true,
       "", kRefused},
      {"documents within the cap",
       {text_entry("velmor-backup.json", "{}"), text_entry("kb/a.md", "a"), text_entry("kb-times.json", kTimes)}, false,
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    PrivateTmp tmp;
    fs::path file = dir / "velmor-backup-1.zip";
    write_raw_zip(file, c.entries);
    std::optional<std::string> password;
    if (c.sealed) {
      fs::path sealed = dir / "velmor-backup-1.velmor";
      // Sealing hides the bomb inside ciphertext, so the size check has to hold for the decrypted
      // archive as well. The low iteration count keeps the key derivation quick.
      backup::encrypt_file(file, sealed, "pw", 1000, 1024 * 1024, crypto::system_random(), real_ops());
      file = sealed;
      password = "pw";
    }
    // A small file makes the memory limits below meaningful: even holding the whole file at once
    // would stay under 4 MiB, so a larger block can only come from inflating an entry.
    ASSERT_LT(fs::file_size(file), 2 * kMiB) << "the bomb should stay small";

    AllocationWatch read_watch;
    EXPECT_EQ(error_of([&] { backup::read_backup(file.string(), password, tmp.cache(), real_ops()); }),
              c.read_error.empty() ? "<no error>" : c.read_error);
    // The limit lies well below the 16 MiB cap, so this also fails if a buffer of the cap's size
    // is reserved before the entry is refused.
    EXPECT_LT(read_watch.largest(), 4 * kMiB);

    AllocationWatch restore_watch;
    EXPECT_EQ(error_of([&] {
                backup::restore_kb(file.string(), password, (dir / "restored").string(), tmp.cache(), real_ops());
              }),
              c.restore_error.empty() ? "<no error>" : c.restore_error);
    EXPECT_LT(restore_watch.largest(), 4 * kMiB);
    if (!c.restore_error.empty()) {
      EXPECT_THAT(tree(dir / "restored"), IsEmpty()) << "nothing is written from a refused backup";
    } else {
      // A case whose restore succeeds must therefore contain kb/a.md with the content "a", as the
      // three such cases do.
      EXPECT_EQ(slurp(dir / "restored" / "a.md"), "a");
    }
  }
  // At the cap exactly, the manifest is read.
  TempDir dir;
  PrivateTmp tmp;
  write_raw_zip(dir / "b.zip", {zero_bomb("velmor-backup.json", 16)});
  // Together with the case one byte over, this fixes the cap as inclusive: 16777216 bytes are read
  // and 16777217 are refused.
  EXPECT_EQ(backup::read_backup((dir / "b.zip").string(), std::nullopt, tmp.cache(), real_ops()).manifest.size(),
            16 * kMiB);
}

// ---------------------------------------------------------------------------
// Restoring the knowledge base

TEST(RestoreKb, FixturesGiveTheirExactOutcome) {
  // The exportedAt of the fixtures' own manifests in milliseconds, expected wherever a note has no
  // usable time.
  const std::uint64_t kExportedAt = 1714557600000;
  struct Case {
    const char* file;
    std::optional<std::string> password;
    std::uint64_t count;
    std::vector<std::string> tree;
    std::vector<std::pair<std::string, std::uint64_t>> times;
  };
  // Folders are listed with a trailing slash and count as entries of their own, which matters for
  // the size check in the loop.
  const std::vector<std::string> full_tree = {".hidden/", ".hidden/x.md", "B.md", "a.md", "sub/", "sub/c.md",
                                              "\xC3\xBCn\xC3\xAF.md"};
  // A stored 0 is a real time and must come back as the epoch, not be taken for a missing key and
  // replaced by the manifest's time.
  const std::vector<std::pair<std::string, std::uint64_t>> full_times = {
      {"B.md", 1700000000123},   {"a.md", 1600000000000},
      {".hidden/x.md", 0},       {"\xC3\xBCn\xC3\xAF.md", 1714557601999},
      {"sub/c.md", kExportedAt},  // no key: the manifest's exportedAt
  };
  const std::vector<Case> cases = {
      {"full-plain.zip", std::nullopt, 5, full_tree, full_times},
      {"full-sealed.velmor", kSealedPassword, 5, full_tree, full_times},
      // Only kb/ok.md and kb/a/../b.md may be written; the folder a is made on the way.
      {"hostile.zip", std::nullopt, 2, {"a/", "b.md", "ok.md"}, {}},
      // One negative time spoils the whole document.
      {"negative-time.zip", std::nullopt, 2, {"a.md", "b.md"}, {{"a.md", kExportedAt}, {"b.md", kExportedAt}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    PrivateTmp tmp;
    // Neither of the two levels exists yet, so the restore has to create both.
    fs::path target = dir / "restored" / "deeper";
    EXPECT_EQ(backup::restore_kb(fixture(c.file).string(), c.password, target.string(), tmp.cache(), real_ops()),
              c.count);
    EXPECT_EQ(tree(target), c.tree);
    // The 2 stands for restored and restored/deeper. For hostile.zip that makes 3 + 2 = 5 entries
    // under the temporary folder; a name that climbed out of the target but stayed below it would
    // raise the count.
    EXPECT_EQ(tree(dir.path()).size(), c.tree.size() + 2) << "something was written outside the target";
    for (const auto& [rel, ms] : c.times) EXPECT_EQ(mtime_ms(target / rel), ms) << rel;
    EXPECT_TRUE(tmp.empty());
  }
  TempDir dir;
  PrivateTmp tmp;
  backup::restore_kb(fixture("full-plain.zip").string(), std::nullopt, (dir / "t").string(), tmp.cache(), real_ops());
  EXPECT_EQ(slurp(dir / "t" / "sub" / "c.md"), "# c\n");
  backup::restore_kb(fixture("hostile.zip").string(), std::nullopt, (dir / "h").string(), tmp.cache(), real_ops());
  // The content names the entry it came from, which proves that the ".." was resolved inside the
  // target and that no other entry was written to b.md.
  EXPECT_EQ(slurp(dir / "h" / "b.md"), "from kb/a/../b.md");
}

// The failures come from different stages: a file that is no backup is refused as a whole, while
// encryption, an unknown method or a wrong CRC shows up at a single entry. ZIP's method 14 is
// LZMA.
TEST(RestoreKb, BadArchivesFailWithTheReadersText) {
  PrivateTmp tmp;
  struct Case {
    const char* file;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"encrypted.zip", "The archive entry kb/a.md is encrypted."},
      {"lzma.zip", "The archive entry kb/a.md uses an unsupported compression method (14)."},
      {"bad-crc.zip", "The archive entry kb/a.md is damaged (CRC mismatch)."},
      {"not-a-zip.zip", "This is not a Velmor backup."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    EXPECT_EQ(error_of([&] {
                backup::restore_kb(fixture(c.file).string(), std::nullopt, (dir / "t").string(), tmp.cache(),
                                   real_ops());
              }),
              c.error);
    // A damaged entry leaves nothing under its name, not even its hidden part file.
    if (fs::exists(dir / "t")) {
      EXPECT_THAT(tree(dir / "t"), IsEmpty());
    }
  }
}

TEST(RestoreKb, TheTargetMustBeEmptyOrMissing) {
  PrivateTmp tmp;
  TempDir dir;
  // A hidden file without content is enough to make the folder count as not empty.
  put(dir / "full" / ".DS_Store", "");
  // Refused before the backup is opened: no password is asked for.
  EXPECT_EQ(error_of([&] {
              backup::restore_kb(fixture("full-sealed.velmor").string(), std::nullopt, (dir / "full").string(),
                                 tmp.cache(), real_ops());
            }),
            "That folder is not empty. Choose an empty folder, so nothing in it is overwritten.");
  put(dir / "file", "x");
  EXPECT_EQ(error_of([&] {
              backup::restore_kb(fixture("full-plain.zip").string(), std::nullopt, (dir / "file").string(), tmp.cache(),
                                 real_ops());
            }),
            "Not a directory (os error 20)");
  // An existing folder is accepted as long as it is empty, and the restore then works as it does
  // for a missing one.
  fs::create_directory(dir / "empty");
  EXPECT_EQ(backup::restore_kb(fixture("full-plain.zip").string(), std::nullopt, (dir / "empty").string(), tmp.cache(),
                               real_ops()),
            5u);

  // A backup without a knowledge base restores nothing into a new, empty folder.
  backup::write_zip(dir / "settings.zip", kManifest, std::nullopt, dir.path(), true, 0666, real_ops());
  EXPECT_EQ(backup::restore_kb((dir / "settings.zip").string(), std::nullopt, (dir / "new").string(), tmp.cache(),
                               real_ops()),
            0u);
  EXPECT_TRUE(fs::is_directory(dir / "new"));
}

TEST(RestoreKb, RoundTripKeepsEveryTimeToTheMillisecond) {
  PrivateTmp tmp;
  TempDir dir;
  fs::path kb = make_kb(dir);
  fs::create_directory(dir / "backups");
  // The sealed path is used, so the times have to survive archiving, encryption, decryption and
  // unpacking.
  auto result = backup::write_backup((dir / "backups" / "velmor-backup-1.velmor").string(), kManifest, kb.string(),
                                     "pw", std::nullopt, 1000, 1024, tmp.cache(), real_ops());
  EXPECT_EQ(result.kb_files, 5u);
  EXPECT_EQ(backup::restore_kb((dir / "backups" / "velmor-backup-1.velmor").string(), "pw", (dir / "back").string(),
                               tmp.cache(), real_ops()),
            5u);
  // The comparison is in milliseconds because the rest is lost on the way: a.md started at
  // .123456789 s and comes back at .123. The hidden note is left out here, having lost its time
  // altogether.
  for (const char* rel : {"a.md", "B.md", "sub/c.md", "\xC3\xBCn\xC3\xAF.md"}) {
    EXPECT_EQ(mtime_ms(dir / "back" / rel), mtime_ms(kb / rel)) << rel;
    EXPECT_EQ(slurp(dir / "back" / rel), slurp(kb / rel)) << rel;
  }
  // Before the epoch there was no key: the manifest's time stands in.
  EXPECT_EQ(mtime_ms(dir / "back" / ".hidden" / "x.md"), 1714557600000u);
}

// ---------------------------------------------------------------------------
// backup_write

TEST(WriteBackup, ChecksTheTargetFirst) {
  PrivateTmp tmp;
  TempDir dir;
  // Only the target varies between the calls. With no password and no knowledge base, an error can
  // hardly come from anywhere else.
  auto write = [&](const std::string& target) {
    return error_of([&] {
      backup::write_backup(target, kManifest, std::nullopt, std::nullopt, std::nullopt, 1000, 1024, tmp.cache(),
                           real_ops());
    });
  };
  // A bare name has no folder part and is refused rather than written into whatever the current
  // directory happens to be.
  EXPECT_EQ(write("velmor-backup-1.zip"), "Choose where to save the backup.");
  EXPECT_EQ(write((dir / "nope" / "b.zip").string()), "Backup folder not found: " + (dir / "nope").string());
  // The folder exists in this and the next two cases, so it is the last component that fails:
  // "..", then nothing after a trailing slash, then a byte that is not UTF-8.
  EXPECT_EQ(write((dir / "..").string()), "Bad backup file name.");
  EXPECT_EQ(write(dir.path().string() + "/"), "Bad backup file name.");
  EXPECT_EQ(write((dir / "b\xFF.zip").string()), "Bad backup file name.");
  // A refused target must leave no trace, not even a part file.
  EXPECT_THAT(tree(dir.path()), IsEmpty());
}

TEST(WriteBackup, PlainSealedAndTheResult) {
  TempDir dir;
  PrivateTmp tmp;
  put(dir / "kb" / "a.md", "a");
  // An empty password writes an ordinary ZIP, whatever the name says.
  auto plain = backup::write_backup((dir / "velmor-backup-1.velmor").string(), kManifest, (dir / "kb").string(), "",
                                    std::nullopt, 1000, 1024, tmp.cache(), real_ops());
  EXPECT_EQ(plain.kb_files, 1u);
  // The reported size is that of the finished file under its final name.
  EXPECT_EQ(plain.bytes, fs::file_size(dir / "velmor-backup-1.velmor"));
  // Whether a backup is locked is decided by its content: this one carries the .velmor ending and
  // is still a plain ZIP.
  EXPECT_FALSE(backup::is_locked(dir / "velmor-backup-1.velmor", real_ops()));
  // Comparing the dumped text fixes the key names and their order, not just the values.
  EXPECT_EQ(Json(plain).dump(), "{\"kbFiles\":1,\"bytes\":" + std::to_string(plain.bytes) + "}");

  // An empty knowledge base path means none, just as an empty password does, so this gives 0 files
  // instead of a "folder not found" error.
  auto sealed = backup::write_backup((dir / "velmor-backup-2.velmor").string(), kManifest, "", "pw", std::nullopt,
                                     1000, 1024, tmp.cache(), real_ops());
  EXPECT_EQ(sealed.kb_files, 0u);
  EXPECT_TRUE(backup::is_locked(dir / "velmor-backup-2.velmor", real_ops()));
  auto read = backup::read_backup((dir / "velmor-backup-2.velmor").string(), "pw", tmp.cache(), real_ops());
  EXPECT_EQ(read.manifest, kManifest);
  EXPECT_TRUE(read.locked);
  EXPECT_TRUE(tmp.empty());
  EXPECT_THAT(part_files(dir.path()), IsEmpty());
}

// The optional number before the iteration count marks a backup as automatic and says how many to
// keep. Without it the folder is left as it is; with it, leftover part files are swept and old
// backups pruned.
TEST(WriteBackup, OnlyAnAutomaticBackupSweepsAndRotates) {
  PrivateTmp tmp;
  TempDir dir;
  // Two finished backups with different endings, a leftover part file of a backup, and a part file
  // with a foreign name that must survive all the calls.
  for (const char* n : {"velmor-backup-1.zip", "velmor-backup-2.velmor", "velmor-backup-0.zip.part", "other.part"}) {
    put(dir / n, "x");
  }
  backup::write_backup((dir / "velmor-backup-3.zip").string(), kManifest, std::nullopt, std::nullopt, std::nullopt,
                       1000, 1024, tmp.cache(), real_ops());
  EXPECT_EQ(tree(dir.path()).size(), 5u);  // manual: nothing swept or pruned

  // A keep count of 0 is not the same as no count: the stale velmor-backup-0.zip.part is swept,
  // but no finished backup is pruned.
  backup::write_backup((dir / "velmor-backup-4.zip").string(), kManifest, std::nullopt, std::nullopt, 0, 1000, 1024,
                       tmp.cache(), real_ops());
  EXPECT_THAT(tree(dir.path()), ElementsAre("other.part", "velmor-backup-1.zip", "velmor-backup-2.velmor",
                                            "velmor-backup-3.zip", "velmor-backup-4.zip"));

  // With 2 to keep, backups 1 to 3 go and the new one counts among those that stay. The .zip and
  // .velmor files are counted together, not two of each kind.
  backup::write_backup((dir / "velmor-backup-5.zip").string(), kManifest, std::nullopt, std::nullopt, 2, 1000, 1024,
                       tmp.cache(), real_ops());
  EXPECT_THAT(tree(dir.path()), ElementsAre("other.part", "velmor-backup-4.zip", "velmor-backup-5.zip"));
}

// Sealing starts only after the plain archive has been written to the cache, so a failure at that
// point has to clean up two places: the part file beside the target and the plain archive.
TEST(WriteBackup, ASealingFailureLeavesNoPlainCopy) {
  TempDir dir;
  PrivateTmp tmp;
  put(dir / "kb" / "a.md", "secret note");
  // An iteration count of 0 is one a reader would refuse: sealing fails.
  EXPECT_EQ(error_of([&] {
              backup::write_backup((dir / "b.velmor").string(), kManifest, (dir / "kb").string(), "pw", std::nullopt,
                                   0, 1024, tmp.cache(), real_ops());
            }),
            crypto::kCouldNotEncrypt);
  EXPECT_THAT(tree(dir.path()), ElementsAre("kb/", "kb/a.md"));
  EXPECT_TRUE(tmp.empty());
}

// ---------------------------------------------------------------------------
// A crash half-way

// A sealed backup's plain archive waits in the cache folder while it is
// sealed or read. A process killed at that moment (kill -9, a crash) cleans
// nothing up; the next start must leave no plain text behind.
TEST(BackupCrash, TheNextStartLeavesNoPlainTextInTheCache) {
  using Run = std::function<void(const fs::path& dir, const fs::path& cache, const base::FileOps& ops)>;
  struct Case {
    const char* label;
    Run run;
    // The call at which the process dies: the plain archive is whole by then.
    std::function<bool(const std::string& path, int flags)> dies_at;
  };
  // Backing up writes the plain archive first and opens the sealed part file after it, so dying at
  // that open leaves a complete plain archive. Testing only the ending works for a full path as
  // well as for the bare name that openat may get.
  auto sealed_part = [](const std::string& path, int) { return path.ends_with(".part"); };
  // The decrypted copy is opened for reading only once it is whole; dying when it is opened for
  // writing would leave nothing to find. O_RDONLY is 0 and cannot be tested as a bit, hence the
  // mask, and opening the work folder itself must not count.
  auto plain_opened = [](const std::string& path, int flags) {
    return path.find("/backup-work/") != std::string::npos && (flags & O_ACCMODE) == O_RDONLY &&
           !(flags & O_DIRECTORY);
  };
  const std::vector<Case> cases = {
      {"backup_write while sealing",
       [](const fs::path& dir, const fs::path& cache, const base::FileOps& ops) {
         backup::write_backup((dir / "velmor-backup-2.velmor").string(), kManifest, (dir / "kb").string(), "pw",
                              std::nullopt, 1000, 1024, cache, ops);
       },
       sealed_part},
      {"backup_read after opening",
       [](const fs::path& dir, const fs::path& cache, const base::FileOps& ops) {
         backup::read_backup((dir / "velmor-backup-1.velmor").string(), "pw", cache, ops);
       },
       plain_opened},
      {"backup_restore_kb after opening",
       [](const fs::path& dir, const fs::path& cache, const base::FileOps& ops) {
         backup::restore_kb((dir / "velmor-backup-1.velmor").string(), "pw", (dir / "back").string(), cache, ops);
       },
       plain_opened},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    PrivateTmp tmp;
    put(dir / "kb" / "secret.md", "the secret note");
    // Gives the two reading cases a backup to open. It runs with the real operations and must
    // leave the cache empty, or the count of one leftover file after the crash would prove
    // nothing.
    backup::write_backup((dir / "velmor-backup-1.velmor").string(), kManifest, (dir / "kb").string(), "pw",
                         std::nullopt, 1000, 1024, tmp.cache(), real_ops());
    ASSERT_TRUE(tmp.empty());

    base::FileOps ops = base::FileOps::real();
    // SIGKILL cannot be caught, so no destructor or handler gets to remove the plain archive. Both
    // open and openat are wrapped, so the death comes whichever of them the code uses.
    ops.open = [&c](const char* path, int flags, unsigned mode) {
      if (c.dies_at(path, flags)) ::raise(SIGKILL);
      return base::FileOps::real().open(path, flags, mode);
    };
    ops.openat = [&c](int at, const char* name, int flags, unsigned mode) {
      if (c.dies_at(name, flags)) ::raise(SIGKILL);
      return base::FileOps::real().openat(at, name, flags, mode);
    };
    // The process that dies is a child, so the test itself lives on to inspect the cache folder
    // they share on disk.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child must never get back into the test framework. Errors are swallowed, and _exit
      // skips the destructors of dir and tmp, which would otherwise clear folders the parent still
      // needs.
      try {
        c.run(dir.path(), tmp.cache(), ops);
      } catch (...) {
      }
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // An ordinary exit with status 0 means the fatal open never came. The case then has to fail
    // here, since the checks below would no longer be about a crash.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the process was to die half-way";
    const std::vector<std::string> left = tmp.cache_files();
    ASSERT_EQ(left.size(), 1u) << "the crash was to leave the plain archive";
    // These four bytes are the signature of a ZIP entry header, which shows that the file left
    // behind is the readable archive and not the sealed one.
    EXPECT_TRUE(slurp(left[0]).starts_with("PK\x03\x04"));

    backup::sweep_work_folder(tmp.cache(), real_ops());  // what the program does when it starts
    EXPECT_TRUE(tmp.empty()) << ::testing::PrintToString(tmp.cache_files());
  }
}

}  // namespace
