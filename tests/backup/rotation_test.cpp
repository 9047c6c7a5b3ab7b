// Backup folders: which names count, what is pruned, swept and listed.
#include "backup/rotation.hpp"

#include <functional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive_helpers.hpp"
#include "backup/full_backup.hpp"
#include "backup/kb_zip.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

using namespace velmor;
using namespace velmor::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

namespace fs = std::filesystem;

namespace {

// A trailing slash in a name makes a folder, anything else a one-byte file. tree() reports folders
// in the same form, so one list can serve both as the setup and as the expected result.
void fill(const TempDir& dir, const std::vector<std::string>& names) {
  for (const auto& n : names) {
    if (n.ends_with("/")) {
      fs::create_directories(dir / n);
    } else {
      put(dir / n, "x");
    }
  }
}

// Each case fills a fresh folder, calls rotate() with the name of the backup just written, and
// compares everything left in the folder. In all cases but the last, the written name is already
// among the files; mine.zip is never created, since rotate() is given only its name.
TEST(Rotate, KeepsTheNewestNamesOfBothFullBackupFamilies) {
  struct Case {
    const char* label;
    std::uint64_t keep;
    std::vector<std::string> before;
    std::string written;
    std::vector<std::string> after;
  };
  // Near misses that lie in the folder in every case and must come through all of them: the
  // family's name in capitals, its prefix with another extension, and names from the two other
  // backup families. A looser match would either delete one or count it against keep.
  const std::vector<std::string> others = {"VELMOR-BACKUP-0.ZIP", "velmor-backup-notes.txt", "velmor-kb-backup-0.zip",
                                           "velmor-autobackup-0.json"};
  // The combined list is sorted because it is compared element by element with tree(). Byte order
  // puts the name in capitals first, ahead of the lowercase ones.
  auto with_others = [&](std::vector<std::string> v) {
    v.insert(v.end(), others.begin(), others.end());
    std::sort(v.begin(), v.end());
    return v;
  };
  // With keep 2, stamps 1, 2 and 3 lose only 1, although 2 is sealed and the others plain. In the
  // name-order case the character 1 sorts before 9, so velmor-backup-10.zip is the older name and
  // goes, while velmor-backup-9.zip stays.
  const std::vector<Case> cases = {
      {"keep 0 keeps all", 0, {"velmor-backup-1.zip", "velmor-backup-2.zip"}, "velmor-backup-2.zip",
       {"velmor-backup-1.zip", "velmor-backup-2.zip"}},
      {"plain and sealed count together", 2,
       {"velmor-backup-1.zip", "velmor-backup-2.velmor", "velmor-backup-3.zip"}, "velmor-backup-3.zip",
       {"velmor-backup-2.velmor", "velmor-backup-3.zip"}},
      // The stamp decides, not the suffix: the other form of the same moment
      // is older only by name, and the one written stays.
      {"same stamp, other form", 1, {"velmor-backup-3.velmor", "velmor-backup-3.zip"}, "velmor-backup-3.velmor",
       {"velmor-backup-3.velmor"}},
      {"fewer than keep", 5, {"velmor-backup-1.zip"}, "velmor-backup-1.zip", {"velmor-backup-1.zip"}},
      // By name alone: a new name that sorts first is the one to go.
      {"name order, not age", 1, {"velmor-backup-9.zip", "velmor-backup-10.zip"}, "velmor-backup-9.zip",
       {"velmor-backup-9.zip"}},
      // A folder with a backup's name counts, but is never removed.
      {"a folder counts but stays", 1,
       {"velmor-backup-0-old.zip/", "velmor-backup-5.zip"}, "velmor-backup-5.zip",
       {"velmor-backup-0-old.zip/", "velmor-backup-5.zip"}},
      // Written outside the family: no present to compare with, the last
      // names are kept.
      {"written outside the family", 1, {"velmor-backup-1.zip", "velmor-backup-9.zip"}, "mine.zip",
       {"velmor-backup-9.zip"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    fill(dir, c.before);
    fill(dir, others);
    backup::rotate(dir.path(), c.keep, c.written, real_ops());
    EXPECT_EQ(tree(dir.path()), with_others(c.after));
  }
  TempDir dir;
  // With a keep other than 0 the folder has to be read, so a missing one surfaces as the system's
  // own error instead of passing for nothing to prune.
  EXPECT_EQ(error_of([&] { backup::rotate(dir / "nope", 1, "velmor-backup-1.zip", real_ops()); }),
            "No such file or directory (os error 2)");
  // keep 0 never reads the folder
  EXPECT_EQ(error_of([&] { backup::rotate(dir / "nope", 0, "velmor-backup-1.zip", real_ops()); }), "<no error>");
}

TEST(Rotate, NamesThatAreNotUtf8AreNeitherCountedNorDeleted) {
  TempDir dir;
  // The byte 0xFF cannot occur in UTF-8. With keep 1, only one of the two readable names survives,
  // and the unreadable one must remain beside it.
  fill(dir, {"velmor-backup-\xFF.zip", "velmor-backup-1.zip", "velmor-backup-2.zip"});
  backup::rotate(dir.path(), 1, "velmor-backup-2.zip", real_ops());
  EXPECT_TRUE(fs::exists(dir / "velmor-backup-\xFF.zip"));
  EXPECT_FALSE(fs::exists(dir / "velmor-backup-1.zip"));
  EXPECT_TRUE(fs::exists(dir / "velmor-backup-2.zip"));
}

TEST(WriteRotatingBackup, WritesSweepsItsOwnPartsAndPrunes) {
  TempDir dir;
  fill(dir, {"velmor-autobackup-1.json", "velmor-autobackup-2.json", "velmor-autobackup-3.json",
             "velmor-autobackup-4.json", "velmor-autobackup-1.json.part", "movie.part", "velmor-backup-1.zip"});
  // The letter x sorts after the digits, so with keep 3 the names x, 4 and 3 stay, while 2 and 1
  // are pruned. The stale part file goes because its name belongs to this family; movie.part and
  // the full backup do not belong to it and stay.
  backup::write_rotating_backup(dir.path().string(), "velmor-autobackup-x.json", "{\"a\":1}", 3, real_ops());
  EXPECT_EQ(slurp(dir / "velmor-autobackup-x.json"), "{\"a\":1}");
  EXPECT_THAT(tree(dir.path()), ElementsAre("movie.part", "velmor-autobackup-3.json", "velmor-autobackup-4.json",
                                            "velmor-autobackup-x.json", "velmor-backup-1.zip"));

  // A name outside the family is written but never counted or pruned.
  backup::write_rotating_backup(dir.path().string(), "notes.json", "n", 1, real_ops());
  EXPECT_EQ(slurp(dir / "notes.json"), "n");
  // The family is still pruned to the given keep of 1 even though notes.json is not one of its
  // names: 3 and 4 go, and x remains as the last in name order.
  EXPECT_THAT(tree(dir.path()), ElementsAre("movie.part", "notes.json", "velmor-autobackup-x.json", "velmor-backup-1.zip"));

  // Replacing a file of the same name; keep 0 keeps everything.
  backup::write_rotating_backup(dir.path().string(), "velmor-autobackup-x.json", "second", 0, real_ops());
  EXPECT_EQ(slurp(dir / "velmor-autobackup-x.json"), "second");
  EXPECT_THAT(part_files(dir.path()), ElementsAre((dir / "movie.part").string()));
}

// A copy from a machine whose clock ran ahead carries a name dated after
// today. It must never make a writer delete the backup it has just written,
// nor push today's older backups out of the kept few.
TEST(Rotation, EveryWriterKeepsWhatItJustWrotePastFutureDatedNames) {
  // Gives the three writers one signature, so that the same cases run over each of them. The
  // prefix and suffix turn a bare stamp into a name of that writer's family.
  struct Writer {
    const char* label;
    std::string prefix;
    std::string suffix;
    std::function<void(const fs::path& folder, const std::string& name, std::uint64_t keep)> write;
  };
  const std::vector<Writer> writers = {
      {"write_rotating_backup", "velmor-autobackup-", ".json",
       [](const fs::path& folder, const std::string& name, std::uint64_t keep) {
         backup::write_rotating_backup(folder.string(), name, "{}", keep, real_ops());
       }},
      {"kb_backup_zip", "velmor-kb-backup-", ".zip",
       [](const fs::path& folder, const std::string& name, std::uint64_t keep) {
         // The source folder sits beside the backup folder, not inside it, so the later
         // tree(folder) lists backups alone. The cache folder of the next writer is placed beside
         // it for the same reason.
         fs::create_directories(folder.parent_path() / "kb");
         backup::kb_backup_zip((folder.parent_path() / "kb").string(), folder.string(), name, keep, real_ops());
       }},
      {"backup_write", "velmor-backup-", ".zip",
       [](const fs::path& folder, const std::string& name, std::uint64_t keep) {
         backup::write_backup((folder / name).string(), "{}", std::nullopt, std::nullopt, keep, 1000, 1024,
                              folder.parent_path() / "cache", real_ops());
       }},
  };
  // Both lists hold bare stamps. The second must be in ascending order, because it is compared
  // with tree() without being sorted first.
  struct Case {
    const char* label;
    std::uint64_t keep;
    std::vector<std::string> before;  // stamps
    std::vector<std::string> after;
  };
  // Today is 2024-06-01: the stamp of the name written.
  const std::vector<Case> cases = {
      {"one future name, keep 1", 1, {"2024-05-01", "2099-01-01"}, {"2024-06-01", "2099-01-01"}},
      {"future names are not counted", 2, {"2024-05-01", "2024-05-02", "2099-01-01", "2100-01-01"},
       {"2024-05-02", "2024-06-01", "2099-01-01", "2100-01-01"}},
      {"only future names", 1, {"2099-01-01"}, {"2024-06-01", "2099-01-01"}},
      {"no future names", 2, {"2024-05-01", "2024-05-02", "2024-05-03"}, {"2024-05-03", "2024-06-01"}},
      {"today's name written again", 2, {"2024-05-01", "2024-05-02", "2024-06-01", "2099-01-01"},
       {"2024-05-02", "2024-06-01", "2099-01-01"}},
  };
  for (const auto& w : writers) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(w.label) + ": " + c.label);
      TempDir dir;
      const fs::path folder = dir / "backups";
      fs::create_directories(folder);
      // Every existing file holds the text "older", which later tells a rewritten file from an
      // untouched one when today's stamp was already present.
      for (const auto& stamp : c.before) put(folder / (w.prefix + stamp + w.suffix), "older");
      w.write(folder, w.prefix + "2024-06-01" + w.suffix, c.keep);
      std::vector<std::string> want;
      for (const auto& stamp : c.after) want.push_back(w.prefix + stamp + w.suffix);
      // For keep 2 with two future names, the counted ones are 2024-05-01, 2024-05-02 and today's
      // 2024-06-01. The first of these goes; 2099 and 2100 stay without using up a place.
      EXPECT_EQ(tree(folder), want);
      EXPECT_NE(slurp(folder / (w.prefix + "2024-06-01" + w.suffix)), "older");
    }
  }
}

TEST(WriteRotatingBackup, RefusesAMissingFolderAndNamesThatAreNotOneName) {
  TempDir dir;
  put(dir / "file", "x");
  EXPECT_EQ(error_of([&] {
              backup::write_rotating_backup((dir / "nope").string(), "velmor-autobackup-1.json", "x", 0, real_ops());
            }),
            "Backup folder not found: " + (dir / "nope").string());
  // A plain file given as the folder is refused with the same message as a missing one.
  EXPECT_EQ(error_of([&] {
              backup::write_rotating_backup((dir / "file").string(), "velmor-autobackup-1.json", "x", 0, real_ops());
            }),
            "Backup folder not found: " + (dir / "file").string());
  fs::create_directory(dir / "b");
  // The last name is built with an explicit length of 8 because it contains a zero byte; without
  // the length the string would end there and become the acceptable name "a". The backslash is
  // refused too, though Linux allows it in a file name.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "../velmor-autobackup-1.json", "sub/x.json", "a\\b.json",
                                 std::string("a\0b.json", 8)}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(error_of([&] { backup::write_rotating_backup((dir / "b").string(), name, "x", 0, real_ops()); }),
              "Bad backup file name.");
  }
  // The refusals must come before anything is written: the folder is still empty, and the name
  // starting with ../ has left nothing in its parent either.
  EXPECT_THAT(tree(dir / "b"), IsEmpty());
  EXPECT_THAT(tree(dir.path()), ElementsAre("b/", "file"));
}

TEST(ListBackupFiles, NewestFirstWithTheirOwnSizeAndTime) {
  TempDir dir;
  put(dir / "velmor-autobackup-1.json", "12345");
  put(dir / "velmor-backup-1.zip", "123");
  put(dir / "velmor-backup-2.velmor", "1");
  put(dir / "velmor-backup-3.zip", "12");
  fs::create_directory(dir / "velmor-backup-old.zip");
  // Four names that must not be listed: the knowledge-base family, capitals, a foreign extension
  // and an unfinished part file.
  fill(dir, {"velmor-kb-backup-1.zip", "VELMOR-BACKUP-1.ZIP", "velmor-backup-notes.txt", "velmor-backup-1.zip.part"});
  // The target does not exist, so looking through the link would fail. The entry can be listed
  // only from the link's own data.
  fs::create_symlink("/nonexistent/target", dir / "velmor-backup-9.zip");
  set_mtime(dir / "velmor-autobackup-1.json", 300, 500000000);
  set_mtime(dir / "velmor-backup-1.zip", 200, 0);
  set_mtime(dir / "velmor-backup-2.velmor", 200, 0);  // same time: larger name first
  set_mtime(dir / "velmor-backup-3.zip", 100, 0);
  set_mtime(dir / "velmor-backup-old.zip", -5, 0);    // before the epoch: 0, last
  set_mtime(dir / "velmor-backup-9.zip", 50, 0);      // the link itself, not followed

  Json got = backup::list_backup_files(dir.path().string(), real_ops());
  std::vector<std::string> names;
  for (const auto& e : got) names.push_back(e["name"]);
  EXPECT_THAT(names, ElementsAre("velmor-autobackup-1.json", "velmor-backup-2.velmor", "velmor-backup-1.zip",
                                 "velmor-backup-3.zip", "velmor-backup-9.zip", "velmor-backup-old.zip"));
  // 300 seconds and 500000000 nanoseconds make 300500 milliseconds, so the fraction of a second is
  // kept.
  EXPECT_EQ(got[0].dump(), "{\"name\":\"velmor-autobackup-1.json\",\"size\":5,\"modifiedMs\":300500}");
  // The size of a symbolic link is the length of the path it holds, here 19 bytes.
  EXPECT_EQ(got[4]["size"], std::string("/nonexistent/target").size());
  EXPECT_EQ(got[5]["modifiedMs"], 0);

  // Unlike write_rotating_backup(), listing treats a missing folder, or a file in its place, as
  // having no backups and raises no error.
  EXPECT_THAT(backup::list_backup_files((dir / "nope").string(), real_ops()), IsEmpty());
  EXPECT_THAT(backup::list_backup_files((dir / "velmor-backup-1.zip").string(), real_ops()), IsEmpty());
}

}  // namespace
