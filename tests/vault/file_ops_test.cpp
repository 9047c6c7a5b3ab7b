/*
 * Runs the file commands by name through the fixture and checks two things each time: the answer,
 * and what the disk holds afterwards. ok() hands back the answer of a command that must succeed,
 * here null for those that change the disk, while fails() hands back the message of one that must
 * be refused. The rule running through the tests is that a command which refuses leaves files and
 * folders as they were. Deletions end in the trash under DesktopHome, so the tests look there for
 * what has left the vault folder.
 */
#include "vault/desktop_home.hpp"
#include "vault/vault_fixture.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

class FileOps : public VaultCommands {};

// Both parents of the note are missing at first, so the command has to make them. The same note
// then serves as the first name that is already taken.
TEST_F(FileOps, CreateMakesTheNoteAndItsFoldersButNeverReplaces) {
  const fs::path note = dir / "new" / "deeper" / "n.md";
  EXPECT_EQ(ok("file_create", {{"path", note.string()}, {"content", "hello"}}), Json());
  EXPECT_EQ(slurp(note), "hello");
  // Empty content still has to make a file; slurp alone would not be asked to tell "empty" from
  // "never created" if the answer were a refusal.
  EXPECT_EQ(ok("file_create", {{"path", (dir / "empty.md").string()}, {"content", ""}}), Json());
  EXPECT_EQ(slurp(dir / "empty.md"), "");

  struct Case {
    const char* label;
    fs::path path;
  };
  fs::create_directory(dir / "folder");
  // The link's target does not exist, so a check that follows links would call this name free.
  fs::create_symlink(dir / "target-of-dangling.md", dir / "dangling.md");
  for (const Case& c : {Case{"a note", note}, Case{"a folder", dir / "folder"}, Case{"a dangling link", dir / "dangling.md"}}) {
    EXPECT_EQ(fails("file_create", {{"path", c.path.string()}, {"content", "other"}}),
              "File already exists: " + c.path.string())
        << c.label;
  }
  EXPECT_EQ(slurp(note), "hello");
  // Writing through the dangling link would have created this file.
  EXPECT_FALSE(fs::exists(dir / "target-of-dangling.md"));
}

TEST_F(FileOps, CreateFolder) {
  const fs::path folder = dir / "a" / "b";
  EXPECT_EQ(ok("folder_create", {{"path", folder.string()}}), Json());
  EXPECT_TRUE(fs::is_directory(folder));
  // Asking again for an existing folder is a refusal, not a silent success.
  EXPECT_EQ(fails("folder_create", {{"path", folder.string()}}), "Folder already exists: " + folder.string());
  // A plain file holds the name just as well, and the message still speaks of a folder.
  put(dir / "file.md", "x");
  EXPECT_EQ(fails("folder_create", {{"path", (dir / "file.md").string()}}),
            "Folder already exists: " + (dir / "file.md").string());
}

TEST_F(FileOps, RenameMovesFilesAndFoldersWithoutReplacingAnything) {
  put(dir / "a.md", "a");
  put(dir / "b.md", "b");
  put(dir / "folder" / "inner.md", "inner");

  // Refusals, in the order they are checked; nothing changes.
  struct Refusal {
    const char* label;
    fs::path from, to;
    std::string message;
  };
  // The first row breaks two rules at once, a missing source and an existing target; its message
  // shows that the source is looked at first. A rename onto itself counts as an existing target.
  for (const Refusal& r :
       {Refusal{"missing source", dir / "none.md", dir / "b.md", "Source does not exist: " + (dir / "none.md").string()},
        Refusal{"existing target", dir / "a.md", dir / "b.md", "Target already exists: " + (dir / "b.md").string()},
        Refusal{"onto itself", dir / "a.md", dir / "a.md", "Target already exists: " + (dir / "a.md").string()},
        Refusal{"folder onto a file", dir / "folder", dir / "b.md", "Target already exists: " + (dir / "b.md").string()}}) {
    EXPECT_EQ(fails("file_rename", {{"from", r.from.string()}, {"to", r.to.string()}}), r.message) << r.label;
  }
  EXPECT_EQ(slurp(dir / "a.md"), "a");
  EXPECT_EQ(slurp(dir / "b.md"), "b");

  // Letter case makes a different name here.
  EXPECT_EQ(ok("file_rename", {{"from", (dir / "a.md").string()}, {"to", (dir / "A.md").string()}}), Json());
  EXPECT_EQ(slurp(dir / "A.md"), "a");
  // This relies on a file system that tells a.md from A.md; on one that folds case, the old name
  // would still be found.
  EXPECT_FALSE(fs::exists(dir / "a.md"));
  // Into a folder that is not there yet, and a folder with its content.
  EXPECT_EQ(ok("file_rename", {{"from", (dir / "A.md").string()}, {"to", (dir / "new" / "A.md").string()}}), Json());
  EXPECT_EQ(slurp(dir / "new" / "A.md"), "a");
  EXPECT_EQ(ok("file_rename", {{"from", (dir / "folder").string()}, {"to", (dir / "new" / "moved").string()}}), Json());
  EXPECT_EQ(slurp(dir / "new" / "moved" / "inner.md"), "inner");
}

// Each deletion is checked on both sides: the name is gone from the folder, and the content can be
// read back from the trash.
TEST_F(FileOps, DeleteMovesToTheTrashAndALinkGoesItself) {
  put(dir / "gone.md", "findable");
  put(dir / "folder" / "inner.md", "inner");
  put(dir / "target.md", "stays");
  fs::create_symlink(dir / "target.md", dir / "link.md");

  EXPECT_EQ(ok("file_delete", {{"path", (dir / "gone.md").string()}}), Json());
  EXPECT_FALSE(fs::exists(dir / "gone.md"));
  EXPECT_EQ(slurp(DesktopHome::trashed("gone.md")), "findable");

  EXPECT_EQ(ok("file_delete", {{"path", (dir / "folder").string()}}), Json());
  EXPECT_EQ(slurp(DesktopHome::trashed("folder") / "inner.md"), "inner");

  EXPECT_EQ(ok("file_delete", {{"path", (dir / "link.md").string()}}), Json());
  // symlink_status looks at the link itself, whereas a plain exists would follow it to target.md.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "link.md")));
  // The link must arrive in the trash still a link, not as a copy of the text it points to.
  EXPECT_TRUE(fs::is_symlink(DesktopHome::trashed("link.md")));
  EXPECT_EQ(slurp(dir / "target.md"), "stays");

  const std::string missing = (dir / "none.md").string();
  EXPECT_EQ(fails("file_delete", {{"path", missing}}), "Path does not exist: " + missing);
}

TEST_F(FileOps, WhenTheTrashRefusesNothingIsDeleted) {
  put(dir / "keep.md", "precious");
  // A file where the trash folder should be: GIO cannot make the trash.
  const fs::path trash = DesktopHome::dir() / "data" / "Trash";
  const fs::path aside = DesktopHome::dir() / "data" / "Trash.aside";
  // Another test may already have made the trash, so it is set aside and put back afterwards.
  const bool had = fs::exists(trash);
  if (had) fs::rename(trash, aside);
  put(trash, "not a folder");
  // The message is kept and the trash restored before anything is checked. Only its presence is
  // tested, not its wording.
  const std::string message = fails("file_delete", {{"path", (dir / "keep.md").string()}});
  fs::remove(trash);
  if (had) fs::rename(aside, trash);
  EXPECT_FALSE(message.empty());
  EXPECT_EQ(slurp(dir / "keep.md"), "precious");
}

// A missing path and an empty one answer false and are not errors; a link to a folder counts as a
// folder.
TEST_F(FileOps, PathIsDir) {
  put(dir / "f.md", "x");
  fs::create_directory(dir / "d");
  fs::create_symlink(dir / "d", dir / "dlink");
  struct Case {
    std::string path;
    // This member hides the fixture's dir only inside the struct; the rows below still build their
    // paths from the fixture's.
    bool dir;
  };
  for (const Case& c : {Case{(dir / "d").string(), true}, Case{(dir / "dlink").string(), true},
                        Case{(dir / "f.md").string(), false}, Case{(dir / "none").string(), false}, Case{"", false}}) {
    EXPECT_EQ(ok("path_is_dir", {{"path", c.path}}), Json(c.dir)) << c.path;
  }
}

}  // namespace
