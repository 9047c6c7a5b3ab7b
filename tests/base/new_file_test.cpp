/*
 * Checks that a file is created only where its name is still free. A taken name makes
 * write_new_file return false, while a failed write throws IoError; PendingFile lets one prepared
 * content be offered to several names in turn. The tests work in temporary folders and pass in the
 * file calls, either the real ones or a copy with one call made to fail.
 */
#include "base/new_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include "base/error.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

using namespace velmor;
using namespace velmor::testing;
namespace fs = std::filesystem;

namespace {

const base::FileOps& real() { return base::FileOps::real(); }

// Whatever holds the name already keeps it: the new file is refused, the
// occupant is untouched (a link is not followed, even to nowhere) and no
// part file is left behind.
TEST(NewFile, AnyEntryAtTheNameRefusesTheWriteAndIsLeftAsItWas) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& at, const fs::path& other)> plant;
  };
  const Case cases[] = {
      {"a file", [](const fs::path& at, const fs::path&) { put(at, "theirs"); }},
      {"a folder", [](const fs::path& at, const fs::path&) { fs::create_directory(at); }},
      {"a link to a file", [](const fs::path& at, const fs::path& other) { fs::create_symlink(other, at); }},
      {"a link to nowhere",
       [](const fs::path& at, const fs::path& other) { fs::create_symlink(other.string() + ".missing", at); }},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path at = dir / "note.md", other = dir / "other.md";
    put(other, "other's text");
    c.plant(at, other);
    EXPECT_FALSE(base::write_new_file(at, std::string_view("mine"), std::nullopt, real())) << c.what;
    EXPECT_EQ(slurp(other), "other's text") << c.what;
    // Creating the file through the dangling link would have made this target appear.
    EXPECT_FALSE(fs::exists(other.string() + ".missing")) << c.what;
    // symlink_status does not follow links, so only the plain file case gets here. With fs::status
    // the link to other.md would count as a regular file too, and its text is not "theirs".
    if (fs::is_regular_file(fs::symlink_status(at))) EXPECT_EQ(slurp(at), "theirs") << c.what;
    EXPECT_TRUE(part_files(dir.path()).empty()) << c.what;
  }
}

TEST(NewFile, AFreeNameGetsTheWholeTextWithTheAskedModeOrTheMasksDefault) {
  struct Case {
    const char* what;
    std::optional<unsigned> mode;
    mode_t mask;
    unsigned want;
  };
  // With no mode the mask applies to 0666: 022 gives 0644 and 077 gives 0600. An asked mode must
  // arrive whole: 0664 under mask 077 stays 0664, where plain creation would cut it to 0600.
  for (const Case& c : {Case{"no mode", std::nullopt, 022, 0644}, Case{"no mode, private mask", std::nullopt, 077, 0600},
                        Case{"a private mode under an open mask", 0600, 0, 0600},
                        Case{"a mode the mask would cut", 0664, 077, 0664}}) {
    TempDir dir;
    // The mask belongs to the whole process, so it is put back straight after the write, before an
    // assertion can leave the test early.
    const mode_t before = ::umask(c.mask);
    const bool written = base::write_new_file(dir / "n.md", std::string_view("text"), c.mode, real());
    ::umask(before);
    ASSERT_TRUE(written) << c.what;
    EXPECT_EQ(slurp(dir / "n.md"), "text") << c.what;
    struct stat st;
    ASSERT_EQ(::stat((dir / "n.md").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.want) << c.what;
  }
}

// The content waits whole under its part name while names are tried, and a
// pending file that never got a name leaves nothing.
TEST(NewFile, APendingFileTriesNamesUntilOneIsFreeAndLeavesNothingUnclaimed) {
  TempDir dir;
  put(dir / "a.md", "taken");
  {
    base::PendingFile file(dir / "a.md", base::fill_with(std::span<const std::uint8_t>(), std::nullopt, real()), real());
    // A refused claim must leave the pending file usable, since the same object then takes b.md.
    // The block ends before the checks so that they see the folder after the destructor has run.
    EXPECT_FALSE(file.claim(dir / "a.md"));
    EXPECT_TRUE(file.claim(dir / "b.md"));
  }
  EXPECT_EQ(slurp(dir / "a.md"), "taken");
  EXPECT_TRUE(fs::is_regular_file(dir / "b.md"));
  {
    base::PendingFile unclaimed(dir / "c.md", base::fill_with(std::span<const std::uint8_t>(), std::nullopt, real()),
                                real());
  }
  EXPECT_FALSE(fs::exists(dir / "c.md"));
  EXPECT_TRUE(part_files(dir.path()).empty());
}

TEST(NewFile, AFailedFillThrowsAndLeavesNothing) {
  TempDir dir;
  // Only write is replaced, so creating and removing files still work for real and the folder can
  // be checked for leftovers.
  base::FileOps ops = real();
  ops.write = [](int, const void*, std::size_t) -> long {
    errno = ENOSPC;
    return -1;
  };
  try {
    base::write_new_file(dir / "n.md", std::string_view("text"), std::nullopt, ops);
    FAIL() << "the write did not fail";
  } catch (const IoError& e) {
    // The errno of the failed write must reach the caller, whatever calls the cleanup makes after
    // it.
    EXPECT_EQ(e.code(), ENOSPC);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
