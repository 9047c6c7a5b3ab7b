// The file plugin touches only what the user has just picked in a dialog;
// the dialog's own options are decoded without the toolkit.
#include <gtest/gtest.h>

#include <optional>

#include "page/dialog_options.hpp"
#include "page/fs_plugin.hpp"
#include "page/grants.hpp"
#include "page/picked_paths.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

namespace velmor {
namespace {

using testing::error_of;
using testing::put;
using testing::slurp;
using testing::TempDir;
using testing::TestApp;

class FilePlugin : public ::testing::Test {
 protected:
  void SetUp() override {
    router.add(page::fs_plugin());
    page::grant_page_commands(router);
    note = (dir / "note.md").string();
    other = (dir / "other.md").string();
    put(note, "# picked\n");
    put(other, "# not picked\n");
  }

  Answer call(std::string_view command, Json args) {
    std::optional<Answer> a;
    router.dispatch(app, "plugin:fs|" + std::string(command), Payload::json(std::move(args)),
                    [&](Answer x) { a = std::move(x); });
    return a.value_or(Answer::failure("<no answer>"));
  }
  Answer read(const std::string& path) { return call("read_text_file", {{"path", path}}); }
  Answer write(const std::string& path, const std::string& text) {
    return call("write_text_file", {{"path", path}, {"contents", text}});
  }
  page::PickedPaths& picked() { return app.state<page::PickedPaths>(); }

  TempDir dir;
  TestApp app;
  PluginRouter router;
  std::string note, other;
};

TEST_F(FilePlugin, NothingIsReadOrWrittenBeforeAPick) {
  EXPECT_EQ(read(note), Answer::failure(page::not_picked_message(note)));
  EXPECT_EQ(write(note, "overwritten"), Answer::failure(page::not_picked_message(note)));
  EXPECT_EQ(slurp(note), "# picked\n");
}

TEST_F(FilePlugin, APickedFileIsReadAndNoOtherOne) {
  picked().picked_to_open({note});
  EXPECT_EQ(read(note), Answer::success("# picked\n"));
  for (const std::string& sneaky : std::vector<std::string>{other, note + "/../other.md", (dir / "." / "other.md").string(),
                                                            "note.md", "/etc/passwd", ""}) {
    SCOPED_TRACE(sneaky);
    EXPECT_FALSE(read(sneaky).ok);
  }
  // Spelled with a doubled separator it is still the picked file.
  EXPECT_EQ(read(dir.path().string() + "//note.md"), Answer::success("# picked\n"));
}

TEST_F(FilePlugin, TheNextAnswerReplacesTheLastAndACancelClearsIt) {
  picked().picked_to_open({note});
  picked().picked_to_open({other});
  EXPECT_FALSE(read(note).ok);
  EXPECT_TRUE(read(other).ok);
  picked().clear();
  EXPECT_FALSE(read(other).ok);
}

TEST_F(FilePlugin, ASaveTargetMayBeWrittenButNotRead) {
  std::string target = (dir / "exported.html").string();
  picked().picked_to_save(target);
  EXPECT_EQ(write(target, "<p>hi</p>"), Answer::success(nullptr));
  EXPECT_EQ(slurp(target), "<p>hi</p>");
  EXPECT_EQ(read(target), Answer::failure(page::not_picked_message(target)));
  EXPECT_FALSE(write(other, "x").ok);
  EXPECT_EQ(slurp(other), "# not picked\n");
}

TEST_F(FilePlugin, ReadsPassTheTextChecksOfTheCore) {
  std::string binary = (dir / "picture.md").string();
  put(binary, std::string("PNG\0\0data", 9));
  picked().picked_to_open({binary, note});
  EXPECT_EQ(read(binary), Answer::failure("This looks like a binary file and can't be edited as text."));
  EXPECT_EQ(read(note), Answer::success("# picked\n"));
}

TEST(DialogOptions, ExtensionPatternsMatchEitherLetterCase) {
  struct Case {
    std::string_view ext, pattern;
  };
  const Case cases[] = {
      {"md", "*.[mM][dD]"},
      {"drawio.svg", "*.[dD][rR][aA][wW][iI][oO].[sS][vV][gG]"},
      {"mp4", "*.[mM][pP]4"},
      {"*", "*"},
      {"", "*"},
      {"a*b", "*.[aA][*][bB]"},
  };
  for (const auto& c : cases) EXPECT_EQ(page::extension_pattern(c.ext), c.pattern) << c.ext;
}

bool fake_is_dir(const std::string& path) { return path == "/home/u" || path == "/home/u/notes" || path == "/"; }

TEST(DialogOptions, TheDefaultPathGivesAFolderAndAName) {
  struct Case {
    std::string_view path, folder, name;
  };
  const Case cases[] = {
      {"/home/u/notes", "/home/u/notes", ""},            // an existing folder: open there
      {"/home/u/notes/Plan.xlsx", "/home/u/notes", "Plan.xlsx"},
      {"/gone/away/Plan.xlsx", "", "Plan.xlsx"},         // a folder that is not there: only the name
      {"Untitled.md", "", "Untitled.md"},
      {"/top.md", "/", "top.md"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto place = page::start_place(c.path, fake_is_dir);
    EXPECT_EQ(place.folder, c.folder);
    EXPECT_EQ(place.name, c.name);
  }
}

TEST(DialogOptions, DecodesFiltersAndRefusesMalformedOnes) {
  Json filters = Json::array({{{"name", "Markdown"}, {"extensions", {"md", "markdown"}}},
                              {{"name", "All files"}, {"extensions", {"*"}}}});
  auto o = page::decode_open_options(
      Payload::json({{"filters", filters}, {"multiple", true}, {"defaultPath", "/x"}, {"title", "Open"}}));
  ASSERT_EQ(o.filters.size(), 2u);
  EXPECT_EQ(o.filters[0].name, "Markdown");
  EXPECT_EQ(o.filters[0].extensions, (std::vector<std::string>{"md", "markdown"}));
  EXPECT_TRUE(o.multiple);
  EXPECT_FALSE(o.directory);
  EXPECT_EQ(o.default_path, "/x");

  auto fails = [](Json args) { return error_of([&] { page::decode_save_options(Payload::json(args)); }); };
  EXPECT_EQ(fails({{"filters", "md"}}),
            "invalid args `filters` for command `plugin:dialog|save`: expected an array of filters, found a string");
  EXPECT_EQ(fails({{"filters", Json::array({{{"name", "X"}, {"extensions", {1}}}})}}),
            "invalid args `filters` for command `plugin:dialog|save`: expected a string in the array, found the "
            "integer 1");
  EXPECT_EQ(fails({{"defaultPath", 3}}),
            "invalid args `defaultPath` for command `plugin:dialog|save`: expected a string, found the integer 3");
}

}  // namespace
}  // namespace velmor
