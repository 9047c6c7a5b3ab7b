// The backup commands as the page calls them: argument keys, answers and
// messages through the command table.
#include "backup/commands.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive_helpers.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

using namespace velmor;
using namespace velmor::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace fs = std::filesystem;

namespace {

// Member order matters here: `app` is built from `tmp.cache()`, so `tmp` must be declared before
// it, and on destruction the app goes before its folders. Calling the fixture runs one command by
// name through the table, so a test covers argument decoding as well as the command's own work.
struct Fixture {
  CommandTable table;
  PrivateTmp tmp;
  TestApp app{AppPaths{.cache_dir = tmp.cache()}};
  TestExecutor exec;
  Fixture() { backup::register_commands(table); }
  Answer operator()(std::string_view name, Json args) { return call(table, app, exec, name, std::move(args)); }
};

// Keeps the order in which the object yields its keys. ElementsAre compares order too, so swapping
// two fields of an answer fails a test even when the values stay right.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

TEST(BackupCommands, FullBackupWriteReadAndRestore) {
  Fixture cmd;
  TempDir dir;
  put(dir / "kb" / "a.md", "a");
  const std::string target = (dir / "velmor-backup-1.zip").string();

  Answer written = cmd("backup_write", Json{{"target", target}, {"manifest", "{}"}, {"kbRoot", (dir / "kb").string()},
                                            {"password", nullptr}, {"keep", nullptr}});
  ASSERT_TRUE(written.ok) << written.text;
  EXPECT_THAT(keys_of(Json::parse(written.text)), ElementsAre("kbFiles", "bytes"));
  EXPECT_EQ(Json::parse(written.text)["kbFiles"], 1);

  Answer read = cmd("backup_read", Json{{"path", target}, {"password", nullptr}});
  ASSERT_TRUE(read.ok) << read.text;
  // Compared as raw text, which pins the key order and shows that the manifest comes back as the
  // string passed in, "{}" in quotes, not as a nested object.
  EXPECT_EQ(read.text, "{\"manifest\":\"{}\",\"kbFiles\":1,\"locked\":false}");

  Answer restored = cmd("backup_restore_kb", Json{{"path", target}, {"target", (dir / "back").string()}});
  EXPECT_EQ(restored, Answer::success(1));

  // The same sealed file is read twice: a null password gives a fixed code instead of a sentence,
  // and the right password opens it and reports `locked` as true.
  EXPECT_EQ(cmd("backup_read", Json{{"path", fixture("full-sealed.velmor").string()}, {"password", nullptr}}),
            Answer::failure("PASSWORD_NEEDED"));
  Answer sealed = cmd("backup_read", Json{{"path", fixture("full-sealed.velmor").string()}, {"password", "fixture password"}});
  ASSERT_TRUE(sealed.ok) << sealed.text;
  EXPECT_EQ(Json::parse(sealed.text)["locked"], true);
  // The plain copy waited in the program's own cache folder, and is gone.
  EXPECT_TRUE(fs::is_directory(cmd.tmp.cache() / "backup-work"));
  EXPECT_THAT(cmd.tmp.cache_files(), ::testing::IsEmpty());

  // Argument decoding refuses a keep that is no unsigned integer, before anything is written.
  Answer negative = cmd("backup_write", Json{{"target", (dir / "velmor-backup-2.zip").string()}, {"manifest", "{}"},
                                             {"keep", -1}});
  EXPECT_FALSE(negative.ok);
  EXPECT_THAT(negative.text, HasSubstr("keep"));
  EXPECT_FALSE(fs::exists(dir / "velmor-backup-2.zip"));
}

TEST(BackupCommands, FolderCommands) {
  Fixture cmd;
  TempDir dir;
  const std::string folder = dir.path().string();
  // A `keep` of 0 must not remove the file just written: the listing further down still finds it.
  EXPECT_EQ(cmd("write_rotating_backup",
                Json{{"folder", folder}, {"filename", "velmor-autobackup-1.json"}, {"content", "{}"}, {"keep", 0}}),
            Answer::success(nullptr));
  EXPECT_EQ(cmd("write_rotating_backup",
                Json{{"folder", folder}, {"filename", "../x.json"}, {"content", "{}"}, {"keep", 0}}),
            Answer::failure("Bad backup file name."));
  Answer listed = cmd("list_backup_files", Json{{"folder", folder}});
  ASSERT_TRUE(listed.ok) << listed.text;
  // Exactly one entry: the file of the first call is there, and the refused name added none to
  // this folder.
  ASSERT_EQ(Json::parse(listed.text).size(), 1u);
  EXPECT_THAT(keys_of(Json::parse(listed.text)[0]), ElementsAre("name", "size", "modifiedMs"));

  put(dir / "kb" / "n.md", "n");
  EXPECT_EQ(cmd("kb_backup_zip", Json{{"root", (dir / "kb").string()}, {"backupFolder", folder},
                                      {"filename", "velmor-kb-backup-1.zip"}, {"keep", 2}}),
            Answer::success(nullptr));
  Answer kb_listed = cmd("kb_list_backups", Json{{"backupFolder", folder}});
  ASSERT_TRUE(kb_listed.ok) << kb_listed.text;
  // The folder also holds the JSON backup from above, so a ZIP in first place shows that the
  // listing does not put that file ahead of it.
  EXPECT_EQ(Json::parse(kb_listed.text)[0]["name"], "velmor-kb-backup-1.zip");
  EXPECT_EQ(cmd("kb_restore_zip", Json{{"zipPath", (dir / "velmor-kb-backup-1.zip").string()},
                                       {"targetFolder", (dir / "back").string()}}),
            Answer::success(1));
  // A missing backup folder is an error that names its path; the command does not create the
  // folder and carry on.
  EXPECT_EQ(cmd("kb_backup_zip", Json{{"root", (dir / "kb").string()}, {"backupFolder", (dir / "nope").string()},
                                      {"filename", "velmor-kb-backup-2.zip"}, {"keep", 0}}),
            Answer::failure("Backup folder not found: " + (dir / "nope").string()));
}

}  // namespace
