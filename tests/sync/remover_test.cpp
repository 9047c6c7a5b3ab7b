/*
 * Checks what becomes of a file that sync removes, using real files in a temporary folder. A
 * remover is built from a fallback folder, a function that moves a file to the system trash, and
 * the file operations to use. It tries the system trash first and turns to the fallback folder
 * when that throws; if the fallback fails too, the error reaches the caller and the original must
 * still be in place.
 */
#include "sync/remover.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "base/error.hpp"
#include "platform/trash.hpp"
#include "support/file_faults.hpp"
#include "support/test_app.hpp"
#include "sync/sync_test_util.hpp"
#include "sync/trash_home.hpp"

using namespace velmor;
using namespace velmor::testing;
namespace fs = std::filesystem;

namespace {

// Throws without touching the file, which forces the remover onto its fallback folder.
void refuse(const fs::path&) { throw CommandError("Trashing on system internal mounts is not supported"); }


TEST(SyncRemover, MovesTheFileToTheSystemTrash) {
  TempDir dir;
  put(dir / "kb" / "removed-by-sync.md", "findable");
  sync::LocalFolderProvider p(dir / "kb", real_ops());
  p.with_remover(sync::sync_remover(dir / "own", platform::move_to_trash, real_ops()));
  p.remove("removed-by-sync.md");
  EXPECT_FALSE(fs::exists(dir / "kb" / "removed-by-sync.md"));
  EXPECT_EQ(slurp(TrashHome::trashed("removed-by-sync.md")), "findable");
  // The fallback folder is not created as long as the system trash accepts the file.
  EXPECT_FALSE(fs::exists(dir / "own"));
}

TEST(SyncRemover, AMissingFileIsSuccessWithoutTouchingTheTrash) {
  TempDir dir;
  int calls = 0;
  auto remover = sync::sync_remover(dir / "own", [&](const fs::path&) { ++calls; }, real_ops());
  remover(dir / "never-there.md");
  EXPECT_EQ(calls, 0);
}

// Where the system trash refuses, nothing is deleted outright: the file moves
// into the program's own trash folder, numbered when its name is taken.
TEST(SyncRemover, WhenTheTrashRefusesTheFileMovesIntoTheOwnTrash) {
  TempDir dir;
  // Neither "data" nor "sync-trash" exists yet, so the remover has to create the parent folder as
  // well.
  auto remover = sync::sync_remover(dir / "data" / "sync-trash", refuse, real_ops());
  put(dir / "kb" / "n.md", "first");
  remover(dir / "kb" / "n.md");
  put(dir / "kb" / "n.md", "second");
  remover(dir / "kb" / "n.md");
  put(dir / "kb" / "README", "third");
  remover(dir / "kb" / "README");
  put(dir / "kb" / "README", "fourth");
  remover(dir / "kb" / "README");

  EXPECT_FALSE(fs::exists(dir / "kb" / "n.md"));
  EXPECT_EQ(slurp(dir / "data" / "sync-trash" / "n.md"), "first");
  // The number goes before the extension, or at the end of a name that has none, as in README-2.
  EXPECT_EQ(slurp(dir / "data" / "sync-trash" / "n-2.md"), "second");
  EXPECT_EQ(slurp(dir / "data" / "sync-trash" / "README-2"), "fourth");
}

TEST(SyncRemover, AcrossFileSystemsTheFileIsCopiedBeforeTheOriginalGoes) {
  TempDir dir;
  put(dir / "kb" / "n.md", "across");
  // With owner-read as its only permission, the file shows that the copy takes over the mode of
  // the original.
  fs::permissions(dir / "kb" / "n.md", fs::perms::owner_read);
  sync::sync_remover(dir / "own", refuse, across_file_systems())(dir / "kb" / "n.md");
  EXPECT_FALSE(fs::exists(dir / "kb" / "n.md"));
  EXPECT_EQ(slurp(dir / "own" / "n.md"), "across");
  EXPECT_EQ(fs::status(dir / "own" / "n.md").permissions() & fs::perms::all, fs::perms::owner_read);
}

TEST(SyncRemover, WhenNeitherTrashTakesItTheFileStaysAndTheErrorIsReported) {
  TempDir dir;
  put(dir / "kb" / "n.md", "precious");
  // A plain file at the folder's path makes the fallback fail as well. The error expected below is
  // this second one, not the refusal of the system trash.
  put(dir / "own", "a file where the folder should be");
  try {
    sync::sync_remover(dir / "own", refuse, real_ops())(dir / "kb" / "n.md");
    FAIL() << "expected an error";
  } catch (const CommandError& e) {
    EXPECT_EQ(std::string(e.what()), "File exists (os error 17)");
  }
  EXPECT_EQ(slurp(dir / "kb" / "n.md"), "precious");

  // A copy that cannot be completed is taken back; the original stays.
  base::FileOps ops = across_file_systems();
  // Sets errno as the real call does on failure. The remover must see this failure before it
  // deletes the original, or the only good copy could be lost.
  ops.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  fs::remove(dir / "own");
  EXPECT_THROW(sync::sync_remover(dir / "own", refuse, ops)(dir / "kb" / "n.md"), IoError);
  EXPECT_EQ(slurp(dir / "kb" / "n.md"), "precious");
  EXPECT_TRUE(fs::is_empty(dir / "own"));
}

TEST(SyncRemover, ConcurrentRemovalsOfOneNameKeepEveryFile) {
  TempDir dir;
  auto remover = sync::sync_remover(dir / "own", refuse, real_ops());
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    put(dir / ("kb" + std::to_string(t)) / "same.md", std::to_string(t));
    // The thread takes t by value because the loop goes on changing it; the shared remover can be
    // a reference since all threads are joined before it goes away.
    threads.emplace_back([&, t] { remover(dir / ("kb" + std::to_string(t)) / "same.md"); });
  }
  for (auto& t : threads) t.join();
  std::set<std::string> contents;
  for (const auto& e : fs::directory_iterator(dir / "own")) contents.insert(slurp(e.path()));
  // Each file holds its own digit, so one overwritten by another would be missing here. Names are
  // not compared, as the threads finish in no fixed order.
  EXPECT_EQ(contents, (std::set<std::string>{"0", "1", "2", "3", "4", "5", "6", "7"}));
}

}  // namespace
