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

using testing::put;
using testing::slurp;
using testing::TempDir;
using testing::TestApp;
using testing::TestExecutor;

// Sends fs and dialog commands through a PluginRouter, as the page would, and compares the Answer
// that comes back. The file tests put paths straight into the PickedPaths state of the app, which
// takes the place of a real dialog, and then try reads and writes on real files in a temporary
// folder. The dialog tests swap the toolkit side for callbacks that store the decoded options and
// reply at once. The last two tests call the option helpers directly, with no router or plugin.
class FilePlugin : public ::testing::Test {
 protected:
  // The plugin supplies the command bodies and the grants let the main window call them; a command
  // without a grant gets the permission error instead. Both notes exist on disk, so a refused read
  // cannot be mistaken for a missing file.
  void SetUp() override {
    router.add(page::fs_plugin());
    page::grant_page_commands(router);
    note = (dir / "note.md").string();
    other = (dir / "other.md").string();
    put(note, "# picked\n");
    put(other, "# not picked\n");
  }

  // File commands answer through the main queue, so the queue has to be run here until the reply
  // has filled the local optional. If no reply comes, the caller gets a failure whose text matches
  // no expected message.
  Answer call(std::string_view command, Json args) {
    std::optional<Answer> a;
    router.dispatch(app, exec, "plugin:fs|" + std::string(command), Payload::json(std::move(args)),
                    [&](Answer x) { a = std::move(x); });
    exec.run_main_until([&] { return a.has_value(); });
    return a.value_or(Answer::failure("<no answer>"));
  }
  Answer read(const std::string& path) { return call("read_text_file", {{"path", path}}); }
  Answer write(const std::string& path, const std::string& text) {
    return call("write_text_file", {{"path", path}, {"contents", text}});
  }
  // Refers to the state object held by the app, so a pick made here is what the plugin checks on
  // its next command.
  page::PickedPaths& picked() { return app.state<page::PickedPaths>(); }

  // Members are destroyed in reverse order, so the folder object outlives the router, the executor
  // and the app.
  TempDir dir;
  TestApp app;
  TestExecutor exec;
  PluginRouter router;
  std::string note, other;
};

TEST_F(FilePlugin, NothingIsReadOrWrittenBeforeAPick) {
  EXPECT_EQ(read(note), Answer::failure(page::not_picked_message(note)));
  EXPECT_EQ(write(note, "overwritten"), Answer::failure(page::not_picked_message(note)));
  // The refused write must also leave the bytes alone; a failure that came after the file was
  // truncated would show up here.
  EXPECT_EQ(slurp(note), "# picked\n");
}

TEST_F(FilePlugin, APickedFileIsReadAndNoOtherOne) {
  picked().picked_to_open({note});
  EXPECT_EQ(read(note), Answer::success("# picked\n"));
  // These spellings lead to the unpicked neighbour, drop the folder, name an unrelated file or are
  // empty. The second begins with the whole picked path, so a check that compared only the
  // beginning would let it through.
  for (const std::string& sneaky : std::vector<std::string>{other, note + "/../other.md", (dir / "." / "other.md").string(),
                                                            "note.md", "/etc/passwd", ""}) {
    SCOPED_TRACE(sneaky);
    EXPECT_FALSE(read(sneaky).ok);
  }
  // Spelled with a doubled separator it is still the picked file.
  EXPECT_EQ(read(dir.path().string() + "//note.md"), Answer::success("# picked\n"));
}

// One answer holds the whole set of picked files. After the second pick only other is readable,
// and after clear() neither is.
TEST_F(FilePlugin, TheNextAnswerReplacesTheLastAndACancelClearsIt) {
  picked().picked_to_open({note});
  picked().picked_to_open({other});
  EXPECT_FALSE(read(note).ok);
  EXPECT_TRUE(read(other).ok);
  picked().clear();
  EXPECT_FALSE(read(other).ok);
}

// Picks to open and picks to save are kept apart. The target does not exist yet when it is picked,
// so the write also has to create it, and afterwards reading it back through the plugin is still
// refused.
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
  // The explicit length 9 keeps the two zero bytes and what follows; without it the string would
  // end after "PNG". The .md name shows that the bytes, not the extension, decide what counts as
  // binary.
  put(binary, std::string("PNG\0\0data", 9));
  // Both files come from one pick, so refusing the first must not take the second away.
  picked().picked_to_open({binary, note});
  EXPECT_EQ(read(binary), Answer::failure("This looks like a binary file and can't be edited as text."));
  EXPECT_EQ(read(note), Answer::success("# picked\n"));
}

TEST_F(FilePlugin, ReadsAndWritesRunOffTheMainThreadAndAnswerOnIt) {
  // A large export must not hold the window: the call returns before the
  // work is done, and the answer comes back through the main thread's queue.
  std::string target = (dir / "export.html").string();
  picked().picked_to_save(target);
  // 4 << 20 is 4,194,304 characters, enough to make the write real work.
  const std::string big(4 << 20, 'x');
  std::optional<Answer> a;
  // Dispatches directly instead of using call(), which would run the main queue until the answer
  // arrived and hide whether the command returned early.
  router.dispatch(app, exec, "plugin:fs|write_text_file", Payload::json({{"path", target}, {"contents", big}}),
                  [&](Answer x) { a = std::move(x); });
  EXPECT_FALSE(a.has_value());
  ASSERT_TRUE(exec.run_main_until([&] { return a.has_value(); }));
  EXPECT_EQ(a, Answer::success(nullptr));
  EXPECT_EQ(slurp(target), big);
  // Refusals and bad arguments travel the same road.
  EXPECT_EQ(call("write_text_file", {{"path", note}}),
            Answer::failure("invalid args `contents` for command `plugin:fs|write_text_file`: command "
                            "plugin:fs|write_text_file missing required key contents"));
}

// A dialog plugin whose toolkit side records what it was asked to show.
class DialogPlugin : public ::testing::Test {
 protected:
  // Both callbacks reply before they return, with fixed values. "/picked" is only a marker that
  // shows the toolkit side was reached.
  void SetUp() override {
    router.add(page::dialog_plugin({
        .file =
            [this](App&, page::FileDialogOptions o, bool save, Reply reply) {
              shown = std::move(o);
              saving = save;
              reply(Answer::success("/picked"));
            },
        .message =
            [this](App&, page::MessageOptions o, Reply reply) {
              message = std::move(o);
              reply(Answer::success(true));
            },
    }));
    page::grant_page_commands(router);
  }

  // The main queue is not run here: replies and refusals are expected before dispatch returns, and
  // a later one would turn into "<no answer>".
  Answer call(std::string_view command, Json args) {
    std::optional<Answer> a;
    router.dispatch(app, exec, "plugin:dialog|" + std::string(command), Payload::json(std::move(args)),
                    [&](Answer x) { a = std::move(x); });
    return a.value_or(Answer::failure("<no answer>"));
  }

  TestApp app;
  TestExecutor exec;
  PluginRouter router;
  // Empty means no dialog was asked for. Tests reset it between calls so that an earlier dialog
  // cannot satisfy a later check.
  std::optional<page::FileDialogOptions> shown;
  bool saving = false;
  std::optional<page::MessageOptions> message;
};

TEST_F(DialogPlugin, DecodesFiltersAndRefusesMalformedOnes) {
  Json filters = Json::array({{{"name", "Markdown"}, {"extensions", {"md", "markdown"}}},
                              {{"name", "All files"}, {"extensions", {"*"}}}});
  EXPECT_EQ(call("open", {{"filters", filters}, {"multiple", true}, {"defaultPath", "/x"}, {"title", "Open"}}),
            Answer::success("/picked"));
  ASSERT_TRUE(shown);
  EXPECT_FALSE(saving);
  ASSERT_EQ(shown->filters.size(), 2u);
  EXPECT_EQ(shown->filters[0].name, "Markdown");
  EXPECT_EQ(shown->filters[0].extensions, (std::vector<std::string>{"md", "markdown"}));
  EXPECT_TRUE(shown->multiple);
  EXPECT_FALSE(shown->directory);
  EXPECT_EQ(shown->default_path, "/x");
  EXPECT_EQ(shown->title, "Open");

  // A save dialog takes no multiple or directory, whatever the page sends.
  shown.reset();
  EXPECT_EQ(call("save", {{"multiple", true}, {"directory", true}}), Answer::success("/picked"));
  ASSERT_TRUE(shown);
  EXPECT_TRUE(saving);
  EXPECT_FALSE(shown->multiple);
  EXPECT_FALSE(shown->directory);
  EXPECT_TRUE(shown->filters.empty());

  // Cleared once for the three refused calls below, so the final check covers all of them: filters
  // that are no array, an extension that is no string, and a path that is no string.
  shown.reset();
  EXPECT_EQ(call("save", {{"filters", "md"}}),
            Answer::failure("invalid args `filters` for command `plugin:dialog|save`: expected an array of filters, "
                            "found a string"));
  EXPECT_EQ(call("save", {{"filters", Json::array({{{"name", "X"}, {"extensions", {1}}}})}}),
            Answer::failure("invalid args `filters` for command `plugin:dialog|save`: expected a string in the "
                            "array, found the integer 1"));
  EXPECT_EQ(call("save", {{"defaultPath", 3}}),
            Answer::failure("invalid args `defaultPath` for command `plugin:dialog|save`: expected a string, found "
                            "the integer 3"));
  EXPECT_FALSE(shown) << "a refused call shows no dialog";
}

// Only warning and error are passed on as they are; an unknown kind such as "question", or a null
// one, becomes info instead of failing the call.
TEST_F(DialogPlugin, AMessageKeepsOnlyTheKindsItKnows) {
  struct Case {
    Json kind;
    // The kind the toolkit side must receive, unrelated to the fixture member of the same name.
    std::string_view shown;
  };
  const Case cases[] = {{"warning", "warning"}, {"error", "error"}, {"info", "info"}, {"question", "info"},
                        {nullptr, "info"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind.dump());
    EXPECT_EQ(call("message", {{"message", "Saved"}, {"kind", c.kind}, {"okLabel", "Fine"}}), Answer::success(true));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->message, "Saved");
    EXPECT_EQ(message->kind, c.shown);
    EXPECT_EQ(message->ok_label, "Fine");
  }
  EXPECT_EQ(call("message", {{"title", "No text"}}),
            Answer::failure("invalid args `message` for command `plugin:dialog|message`: command "
                            "plugin:dialog|message missing required key message"));
}

// Each letter becomes a bracket pair, while digits and dots stay as they are: "mp4" gives [mM],
// [pP] and a plain 4. A lone star or an empty extension matches all files, but a star inside an
// extension is bracketed so that it stands for itself.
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

// Stands in for the disk with three known folders, so the results do not depend on the machine
// running the test.
bool fake_is_dir(const std::string& path) { return path == "/home/u" || path == "/home/u/notes" || path == "/"; }

// The whole path is tried as a folder first, then its parent. "/home/u/notes/Plan.xlsx" is no
// folder but "/home/u/notes" is, so the path splits into that folder and "Plan.xlsx".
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

}  // namespace
}  // namespace velmor
