/*
 * Checks that create_part_file returns a descriptor on a brand-new regular file whatever file,
 * link or pipe held the name, and returns -1 with errno set when a folder holds it or the removal
 * fails. Each planted entry is tried through both overloads, by path and by open folder plus name,
 * and expect_fresh judges the result.
 */
#include "base/part_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <functional>

#include "base/files.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

using namespace velmor;
using namespace velmor::testing;
namespace fs = std::filesystem;

namespace {

// What may be found at a part file's name before the write begins; each
// must end as a new, empty file of its own, with the victim untouched.
struct Planted {
  const char* name;
  std::function<void(const fs::path& part, const fs::path& victim)> plant;
};

// Each entry would betray a different shortcut. Opening in place would write through the links
// into the victim or create its missing target, and opening a pipe for writing can block until a
// reader comes.
const Planted kPlanted[] = {
    {"nothing", [](const fs::path&, const fs::path&) {}},
    {"a stale part file", [](const fs::path& part, const fs::path&) { put(part, "stale half"); }},
    {"a link to a file", [](const fs::path& part, const fs::path& victim) { fs::create_symlink(victim, part); }},
    {"a link to a missing file",
     [](const fs::path& part, const fs::path& victim) { fs::create_symlink(victim.string() + ".new", part); }},
    {"a hard link to a file", [](const fs::path& part, const fs::path& victim) { fs::create_hard_link(victim, part); }},
    {"a pipe", [](const fs::path& part, const fs::path&) { ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0); }},
};

// Takes ownership of fd. Writing through the descriptor and reading back by name proves that both
// mean the same file; a stale part opened without truncation would read "newle half".
void expect_fresh(int fd, const fs::path& part, const fs::path& victim, const char* what) {
  ASSERT_GE(fd, 0) << what << ": " << std::strerror(errno);
  base::UniqueFd owned(fd, real_ops());
  ASSERT_EQ(::write(fd, "new", 3), 3) << what;
  struct stat st;
  // lstat looks at the entry itself; stat would follow a surviving link and report its target as a
  // regular file.
  ASSERT_EQ(::lstat(part.c_str(), &st), 0) << what;
  EXPECT_TRUE(S_ISREG(st.st_mode)) << what;
  // A hard link to the victim that was kept would count 2 here.
  EXPECT_EQ(st.st_nlink, 1u) << what;
  EXPECT_EQ(slurp(part), "new") << what;
  EXPECT_EQ(slurp(victim), "the victim's text") << what;
  EXPECT_FALSE(fs::exists(victim.string() + ".new")) << what;
}

TEST(PartFile, WhateverIsFoundAtTheNameGivesWayToANewFileAndNoLinkIsFollowed) {
  for (const Planted& p : kPlanted) {
    for (bool by_folder : {false, true}) {
      TempDir dir;
      const fs::path part = dir / "backup.zip.part", victim = dir / "victim.txt";
      put(victim, "the victim's text");
      p.plant(part, victim);
      int fd;
      if (by_folder) {
        base::UniqueFd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC), real_ops());
        fd = base::create_part_file(folder.get(), "backup.zip.part", 0666, real_ops());
      } else {
        fd = base::create_part_file(part, 0666, real_ops());
      }
      expect_fresh(fd, part, victim, p.name);
    }
  }
}

TEST(PartFile, TheModeIsTheCreationModeAndTheDescriptorIsWriteOnlyAndClosedOnExec) {
  TempDir dir;
  // A fixed mask makes the result independent of the environment: 0640 loses nothing to 022, so
  // the file must have exactly 0640.
  const mode_t mask = ::umask(022);
  base::UniqueFd fd(base::create_part_file(dir / "a.part", 0640, real_ops()), real_ops());
  ::umask(mask);
  ASSERT_TRUE(fd.valid());
  EXPECT_EQ(fs::status(dir / "a.part").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  // F_GETFL returns other status flags as well, so O_ACCMODE picks out the access mode before
  // comparing.
  EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_ACCMODE, O_WRONLY);
  EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST(PartFile, AFolderAtTheNameOrAFailedRemovalIsAnError) {
  TempDir dir;
  fs::create_directories(dir / "held.part" / "inside");
  // Cleared first so that an errno left by an earlier call cannot satisfy the check below.
  errno = 0;
  EXPECT_EQ(base::create_part_file(dir / "held.part", 0666, real_ops()), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_TRUE(fs::exists(dir / "held.part" / "inside"));

  put(dir / "b.part", "stale");
  base::FileOps ops = base::FileOps::real();
  // With removal failing, the call must give up and report EIO rather than reuse the old file, so
  // its text has to survive.
  ops.unlinkat = [](int, const char*, int) {
    errno = EIO;
    return -1;
  };
  errno = 0;
  EXPECT_EQ(base::create_part_file(dir / "b.part", 0666, ops), -1);
  EXPECT_EQ(errno, EIO);
  EXPECT_EQ(slurp(dir / "b.part"), "stale");
}

}  // namespace
