/*
 * Moves a real temporary file to the desktop trash and reads it back from the private trash home
 * that trash_home.hpp registers, so the user's own trash is left alone. A missing file must
 * instead raise a CommandError whose text names it.
 */
#include "platform/trash.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/error.hpp"
#include "support/test_app.hpp"
#include "sync/trash_home.hpp"

using namespace velmor;
namespace fs = std::filesystem;
using velmor::testing::TempDir;
using velmor::testing::TrashHome;

namespace {

TEST(SystemTrash, MovesAFileIntoTheUsersTrash) {
  TempDir dir;
  std::ofstream(dir / "gone-soon.md") << "keep me findable";
  platform::move_to_trash(dir / "gone-soon.md");
  EXPECT_FALSE(fs::exists(dir / "gone-soon.md"));
  std::ifstream in(TrashHome::trashed("gone-soon.md"));
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "keep me findable");
}

TEST(SystemTrash, AMissingFileIsAnErrorWithTheSystemsText) {
  TempDir dir;
  try {
    platform::move_to_trash(dir / "never-there.md");
    FAIL() << "expected an error";
  } catch (const CommandError& e) {
    EXPECT_NE(std::string(e.what()).find("never-there.md"), std::string::npos) << e.what();
  }
}

}  // namespace
