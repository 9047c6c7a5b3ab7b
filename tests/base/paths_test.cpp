/*
 * Pins the path rules. is_clean_relative and lexically_within are asked about paths that the tests
 * never create, while contained is run against real folders and a link leading out of the root.
 */
#include "base/paths.hpp"

#include <gtest/gtest.h>

#include "support/test_app.hpp"

using namespace velmor;
namespace fs = std::filesystem;

TEST(Paths, CleanRelativeTable) {
  struct Case {
    const char* rel;
    bool clean;
  };
  const Case cases[] = {
      {"a.md", true},          {"notes/a.md", true},   {"a..b.md", true},
      {"", false},             {"/etc/passwd", false}, {"../x", false},
      {"a/../../x", false},    {"a/./b", false},       {".", false},
      {"a//b", false},         {"a/", false},          {"a\\..\\b", false},
      {"kb/.", false},
  };
  for (const auto& c : cases) EXPECT_EQ(paths::is_clean_relative(c.rel), c.clean) << c.rel;
  // The explicit length carries the zero byte in; as a C string this would end at "a", which is
  // clean.
  EXPECT_FALSE(paths::is_clean_relative(std::string_view("a\0b", 3)));
}

TEST(Paths, ContainedRefusesALinkOnTheWay) {
  velmor::testing::TempDir root, outside;
  fs::create_directory(root / "sub");
  fs::create_directory_symlink(outside.path(), root / "escape");
  EXPECT_EQ(paths::contained(root.path(), "sub/a.md"), root / "sub/a.md");
  // Folders that do not exist yet are no reason to refuse.
  EXPECT_EQ(paths::contained(root.path(), "new/deeper/a.md"), root / "new/deeper/a.md");
  EXPECT_FALSE(paths::contained(root.path(), "escape/a.md"));
  EXPECT_FALSE(paths::contained(root.path(), "escape"));
  EXPECT_FALSE(paths::contained(root.path(), "../a.md"));
}

TEST(Paths, LexicallyWithin) {
  EXPECT_TRUE(paths::lexically_within("/v", "/v/a/b"));
  EXPECT_TRUE(paths::lexically_within("/v/", "/v/a"));
  EXPECT_TRUE(paths::lexically_within("/v", "/v"));
  // "/vault/a" begins with the characters "/v", so a bare prefix comparison would wrongly accept
  // it.
  EXPECT_FALSE(paths::lexically_within("/v", "/vault/a"));
  EXPECT_FALSE(paths::lexically_within("/v", "/v/../etc"));
  EXPECT_FALSE(paths::lexically_within("/v", "/other"));
}

TEST(Paths, LossyUtf8) {
  EXPECT_EQ(paths::to_utf8_lossy("plain"), "plain");
  EXPECT_EQ(paths::to_utf8_lossy("caf\xC3\xA9"), "caf\xC3\xA9");
  // The literal is split because \xFF followed by b would be read as one longer hex escape.
  EXPECT_EQ(paths::to_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(paths::to_utf8_lossy("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");  // overlong: each byte invalid
}
