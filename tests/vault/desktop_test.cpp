/*
 * Checks the commands that deal with the desktop: opening links and files, revealing items,
 * previewing HTML text, listing fonts, reading HTML from the clipboard and naming the device.
 * Commands are run by name with JSON arguments through the fixture's run, ok and fails, and the
 * lists opened and revealed record what was passed on. Entries stay in opened from one call to the
 * next, so a test clears it before an open whose record it compares. For refused links the tests
 * check both the message and that nothing was recorded.
 */
#include <sys/stat.h>
#include <unistd.h>

#include "platform/clipboard.hpp"
#include "platform/desktop.hpp"
#include "platform/host.hpp"
#include "vault/desktop_home.hpp"
#include "vault/vault_fixture.hpp"

using namespace velmor;
using namespace velmor::testing;

namespace {

class Desktop : public VaultCommands {
 protected:
  // Files are recorded as URIs, so expected values are built with platform::file_uri and a
  // temporary path needs no escaping by hand.
  std::string uri(const fs::path& p) { return platform::file_uri(p); }
};

TEST_F(Desktop, LinksGoToTheirApplicationAndFilesMustExist) {
  put(dir / "note.md", "x");
  const std::string note = (dir / "note.md").string();
  struct Case {
    std::string target;
    std::optional<std::string> opened;  // none: refused
    std::string message;
  };
  for (const Case& c : {Case{"https://example.com/a b", "https://example.com/a b", ""},
                        Case{"mailto:someone@example.com", "mailto:someone@example.com", ""},
                        Case{"zotero://select/items/1", "zotero://select/items/1", ""},
                        Case{note, uri(dir / "note.md"), ""}, Case{"file://" + note, uri(dir / "note.md"), ""},
                        Case{"MAILTO:someone@example.com", std::nullopt, "No such file or directory (os error 2)"},
                        Case{"example.com", std::nullopt, "No such file or directory (os error 2)"},
                        Case{(dir / "missing.md").string(), std::nullopt, "No such file or directory (os error 2)"},
                        Case{"file://" + (dir / "missing.md").string(), std::nullopt,
                             "No such file or directory (os error 2)"}}) {
    opened.clear();
    // run gives back the answer whether the command succeeded or not, which suits a table that
    // mixes both; ok and fails each expect one outcome.
    Answer a = run("open_external", {{"url", c.target}});
    if (c.opened) {
      EXPECT_TRUE(a.ok) << c.target << ": " << a.text;
      EXPECT_EQ(opened, std::vector<std::string>{*c.opened}) << c.target;
    } else {
      EXPECT_EQ(a.text, c.message) << c.target;
      EXPECT_TRUE(opened.empty()) << c.target;
    }
  }
}

TEST_F(Desktop, ProgramsAndLaunchersAreNeverStartedFromALink) {
  put(dir / "run.sh", "#!/bin/sh\necho hi\n");
  fs::permissions(dir / "run.sh", fs::perms::owner_all);
  put(dir / "evil.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c true\n");
  put(dir / "Looks Fine.DESKTOP", "[Desktop Entry]\n");
  // The literal is split after \x7F because a hex escape takes in every hex digit that follows,
  // and the E of ELF is one.
  std::string elf("\x7F" "ELF\x02\x01\x01", 7);
  elf.resize(4096, '\0');
  put(dir / "tool", elf);  // no execute bit, but a program by its content
  // A link with a note's name that leads to the script: the target has to decide, not the name of
  // the link.
  fs::create_symlink(dir / "run.sh", dir / "innocent.md");

  // Java archives and installers' packages: by their names, and by their
  // content under a name that says nothing.
  const std::string zip("PK\x03\x04\x14\x00\x00\x00\x00\x00META-INF/MANIFEST.MF", 34);
  // An ar archive whose first member is debian-binary, the way a deb package begins. Under the
  // bare name "package" below, only this content gives it away.
  const std::string deb = "!<arch>\ndebian-binary   1342943816  0     0     100644  4         `\n2.0\n";
  // The explicit length keeps the zero bytes; without it the string would end at the first one,
  // after five of its eleven bytes.
  const std::string rpm("\xED\xAB\xEE\xDB\x03\x00\x00\x00rpm", 11);
  const std::string flatpakref = "[Flatpak Ref]\nName=org.example.App\nUrl=https://example.com/repo\n";
  // Rows with a telling extension may hold content that proves nothing, such as "x" in setup.msi,
  // so the name alone must be enough, in capitals too (TOOL.JAR). package, package-2 and
  // install-me have no extension, so there the content alone must be enough.
  const std::vector<std::pair<std::string, std::string>> packages = {
      {"tool.jar", zip},          {"TOOL.JAR", zip},          {"launch.jnlp", "<jnlp/>"},
      {"app.apk", zip},           {"pkg.deb", deb},           {"pkg.udeb", deb},
      {"pkg.rpm", rpm},           {"app.flatpakref", flatpakref}, {"app.flatpakrepo", "[Flatpak Repo]\n"},
      {"app.flatpak", "x"},       {"app.snap", "hsqs"},       {"setup.msi", "x"},
      {"setup.exe", "MZ"},        {"App.AppImage", elf},      {"Main.class", "\xCA\xFE\xBA\xBE"},
      {"addon.xpi", zip},         {"package", deb},           {"package-2", rpm},
      {"install-me", flatpakref},
  };
  std::vector<fs::path> refused = {dir / "run.sh", dir / "evil.desktop", dir / "Looks Fine.DESKTOP", dir / "tool",
                                   dir / "innocent.md"};
  for (const auto& [name, content] : packages) {
    put(dir / name, content);
    refused.push_back(dir / name);
  }
  fs::create_symlink(dir / "pkg.deb", dir / "release-notes.md");  // a link named like a note
  refused.push_back(dir / "release-notes.md");

  for (const fs::path& p : refused) {
    for (const std::string& target : {p.string(), "file://" + p.string()}) {
      opened.clear();
      EXPECT_EQ(fails("open_external", {{"url", target}}),
                "Velmor does not start programs or launchers from a link: " + target);
      EXPECT_TRUE(opened.empty()) << target;
    }
  }

  // Documents whose names only contain such a word still open.
  for (const char* name : {"deb-notes.md", "snap.txt", "jar of ideas.md", "rpm.html"}) {
    // Here the words stand before the real extension and the content is plain text, so these names
    // fail if the refusal ever matches more than the extension.
    put(dir / name, "# text\n");
    opened.clear();
    ok("open_external", {{"url", (dir / name).string()}});
    EXPECT_EQ(opened, std::vector<std::string>{uri(dir / name)}) << name;
  }
}

TEST_F(Desktop, RevealShowsExistingItems) {
  ok("reveal_in_explorer", {{"path", dir.path().string()}});
  EXPECT_EQ(revealed, std::vector<std::string>{dir.path().string()});
  const std::string missing = (dir / "none").string();
  EXPECT_EQ(fails("reveal_in_explorer", {{"path", missing}}), "Path does not exist: " + missing);
  // Still the one entry from the first call: the refused path was not passed on.
  EXPECT_EQ(revealed.size(), 1u);
}

TEST_F(Desktop, HtmlTextOpensFromAPrivatePreviewFile) {
  // Null and a blank string both count as no path, so the given text is what gets shown.
  for (Json path : {Json(nullptr), Json("   ")}) {
    opened.clear();
    ok("open_html_in_browser", {{"path", path}, {"content", "<p>first</p>"}});
    const fs::path page = vault::preview_file_path(app, real_ops());
    EXPECT_EQ(opened, std::vector<std::string>{uri(page)});
    EXPECT_EQ(slurp(page), "<p>first</p>");
    // Exact modes, 0700 for the folder and 0600 for the page: group and others get no access at
    // all.
    EXPECT_EQ(fs::status(page.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(page).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // A second preview replaces the text in the same file and does not add another.
    ok("open_html_in_browser", {{"path", path}, {"content", "<p>second</p>"}});
    EXPECT_EQ(slurp(page), "<p>second</p>");
  }
  // A given path opens that file; the text is not written.
  put(dir / "page.html", "<p>file</p>");
  opened.clear();
  ok("open_html_in_browser", {{"path", (dir / "page.html").string()}, {"content", "<p>unused</p>"}});
  EXPECT_EQ(opened, std::vector<std::string>{uri(dir / "page.html")});
  // The text left by the last round of the loop is still there, which shows that the content
  // argument was ignored.
  EXPECT_EQ(slurp(vault::preview_file_path(app, real_ops())), "<p>second</p>");
}

TEST_F(Desktop, APlantedLinkInThePreviewFolderIsReplacedNotFollowed) {
  const fs::path page = vault::preview_file_path(app, real_ops());
  put(dir / "victim.txt", "untouched");
  // remove does nothing if there is no page yet; it frees the name, because create_symlink fails
  // on one that is taken.
  fs::remove(page);
  fs::create_symlink(dir / "victim.txt", page);
  // Writing through the link would put the page's text into victim.txt. The name itself has to
  // become a regular file instead.
  ok("open_html_in_browser", {{"path", nullptr}, {"content", "<p>page</p>"}});
  EXPECT_EQ(slurp(dir / "victim.txt"), "untouched");
  EXPECT_FALSE(fs::is_symlink(page));
  EXPECT_EQ(slurp(page), "<p>page</p>");

  // A preview folder that is a link is refused outright.
  fs::remove_all(page.parent_path());
  fs::create_directory(dir / "elsewhere");
  // The link leads to an empty folder of this same user, so a check of the owner alone would
  // accept it. Being a link must be enough for the refusal, and it must come before anything is
  // written.
  fs::create_symlink(dir / "elsewhere", page.parent_path());
  EXPECT_TRUE(fails("open_html_in_browser", {{"path", nullptr}, {"content", "x"}})
                  .starts_with("The preview folder is not private to this user: "));
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));
}

TEST(Fonts, SortedByLowerCaseFormEachOnce) {
  // The key is the lower-case name, and bytes decide: the accented name starts with 0xC3, above
  // the ASCII letters, so it follows "Zed". The two "Arial" become neighbours once sorted and
  // shrink to one. The empty name and the one with a leading dot are dropped.
  EXPECT_EQ(vault::sort_font_families({"arial Narrow", "Arial", ".Hidden", "Arial", "\xC3\x89lan", "elan", "Zed", ""}),
            (std::vector<std::string>{"Arial", "arial Narrow", "elan", "Zed", "\xC3\x89lan"}));
  // Equal keys keep their order: only exact repeats next to each other go.
  EXPECT_EQ(vault::sort_font_families({"ABC", "abc", "ABC"}), (std::vector<std::string>{"ABC", "abc", "ABC"}));
}

TEST_F(Desktop, SystemFontsComeFromTheFontList) {
  const Json fonts = ok("list_system_fonts");
  ASSERT_TRUE(fonts.is_array());
  if (fonts.empty()) GTEST_SKIP() << "no fonts installed";
  std::vector<std::string> names = fonts.get<std::vector<std::string>>();
  // As soon as the machine has any fonts, DejaVu Sans must be one of them, so this test depends on
  // the installed font packages.
  EXPECT_NE(std::find(names.begin(), names.end(), "DejaVu Sans"), names.end());
  // Sorting a list that is already sorted and free of repeats changes nothing, so this checks the
  // order without knowing which fonts are installed.
  EXPECT_EQ(vault::sort_font_families(names), names);
}

TEST_F(Desktop, ClipboardHtmlThroughTheHostsReader) {
  EXPECT_EQ(ok("read_clipboard_html"), Json(""));  // no reader installed
  // A reference to the source kept in the app's state, so each set changes what the next command
  // reads. The check without a reader has to come before the first set.
  auto& clipboard = app.state<platform::ClipboardHtmlSource>();
  clipboard.set([] { return std::optional<std::string>("<b>hi</b>"); });
  EXPECT_EQ(ok("read_clipboard_html"), Json("<b>hi</b>"));
  clipboard.set([] { return std::optional<std::string>(); });
  EXPECT_EQ(ok("read_clipboard_html"), Json(""));
  // The return type must be written out: a lambda that only throws would be deduced as void and
  // would not fit the reader's type. The error's text must reach the caller unchanged.
  clipboard.set([]() -> std::optional<std::string> { throw CommandError("Clipboard is busy"); });
  EXPECT_EQ(fails("read_clipboard_html"), "Clipboard is busy");
}

TEST_F(Desktop, DeviceNameIsTheHostName) {
  // The buffer starts as zeros and its last byte is withheld from gethostname, so the name ends in
  // a zero even if it was cut short.
  char buf[256] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(ok("device_default_name"), Json(std::string(buf)));
}

}  // namespace
