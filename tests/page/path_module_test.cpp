// The page's path helpers: base folders by number and lexical path work.
// Every answer is a string the page may go on to hand to the file plugin, so
// a base folder must never be left through the relative part.
#include "page/path_module.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "support/file_helpers.hpp"

namespace velmor {
namespace {

namespace path = page::path;
using testing::error_of;
using path::BaseDirectory;

// Exercises the page's path functions purely on text, so none of the folders named here need to
// exist. Folder lookups pass a numeric base directory, a folder map and an optional relative part
// to resolve_directory, which returns the joined path or fails with a message. Further tests check
// where user_base_folders gets that map, then the text functions that work without one. Failures
// are compared by their full message through error_of. The map below leaves out Runtime on purpose
// and gives Temp a trailing slash, and tests rely on both.
path::BaseFolders fixture_folders() {
  return {
      {BaseDirectory::Home, "/home/ada"},
      {BaseDirectory::AppData, "/home/ada/.local/share/app.velmor.Velmor"},
      {BaseDirectory::Temp, "/tmp/"},
      {BaseDirectory::Document, "/home/ada/Dokumente und Notizen"},
  };
}

// Keeps an absent path apart from an empty one: null becomes nullopt, while "" stays a present,
// empty string. A NUL inside the text would cut it short here.
std::optional<std::string> rel(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

TEST(ResolveDirectory, AppendsAnInsidePathToTheNumberedFolder) {
  struct Case {
    BaseDirectory dir;
    const char* rel;
    const char* expected;
  };
  // Absent, empty and "." all give the folder itself, without a trailing slash. Temp is stored as
  // "/tmp/", so "x" must give "/tmp/x" and not "/tmp//x".
  const Case cases[] = {
      {BaseDirectory::Home, nullptr, "/home/ada"},
      {BaseDirectory::Home, "", "/home/ada"},
      {BaseDirectory::Home, ".", "/home/ada"},
      {BaseDirectory::Home, "notes/a.md", "/home/ada/notes/a.md"},
      {BaseDirectory::Home, "notes//./a.md/", "/home/ada/notes/a.md"},
      // ".." that stays inside is fine.
      {BaseDirectory::Home, "notes/../b.md", "/home/ada/b.md"},
      {BaseDirectory::Home, "notes/..", "/home/ada"},
      {BaseDirectory::AppData, "webview", "/home/ada/.local/share/app.velmor.Velmor/webview"},
      {BaseDirectory::Temp, "x", "/tmp/x"},
      {BaseDirectory::Document, "Grüße/ünïcödé.md", "/home/ada/Dokumente und Notizen/Grüße/ünïcödé.md"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel ? c.rel : "<absent>");
    // The function takes a bare number, as the page sends it, hence the cast from the enum.
    EXPECT_EQ(path::resolve_directory(fixture_folders(), static_cast<std::uint64_t>(c.dir), rel(c.rel)),
              c.expected);
  }
}

TEST(ResolveDirectory, RefusesPathsThatLeaveTheFolder) {
  const auto home = static_cast<std::uint64_t>(BaseDirectory::Home);
  // What counts is the depth reached, not whether ".." appears: "notes/../../bob" goes to depth 1,
  // 0, then -1 and is refused. "./../ada-other" would end at "/home/ada-other", which begins with
  // the text "/home/ada", so a plain prefix comparison would let it through.
  for (const char* sneaky : {"..", "../bob/.ssh/id_rsa", "notes/../../bob", "a/b/../../../..", "./../ada-other"}) {
    SCOPED_TRACE(sneaky);
    EXPECT_EQ(error_of([&] { path::resolve_directory(fixture_folders(), home, rel(sneaky)); }),
              "The path \"" + std::string(sneaky) + "\" leads out of the Home folder.");
  }
  // An absolute path is refused even when it points inside the folder, as "/home/ada/notes" does.
  for (const char* absolute : {"/etc/passwd", "/home/ada/notes", "//x"}) {
    SCOPED_TRACE(absolute);
    EXPECT_EQ(error_of([&] { path::resolve_directory(fixture_folders(), home, rel(absolute)); }),
              "The path \"" + std::string(absolute) + "\" must be relative to the Home folder.");
  }
  // The explicit length of 10 keeps the text after the NUL; built from a bare literal, the string
  // would be just "a". This path also climbs out of Home, so the expected message shows that the
  // NUL is reported first.
  EXPECT_EQ(error_of([&] { path::resolve_directory(fixture_folders(), home, std::string("a\0/../../x", 10)); }),
            "A path cannot contain a NUL character.");
}

TEST(ResolveDirectory, UnknownNumbersAndUnsetFoldersFail) {
  // 0 and 24 sit just outside the valid range of 1 to 23.
  for (std::uint64_t n : {0ull, 24ull, 1000ull}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(error_of([&] { path::resolve_directory(fixture_folders(), n, std::nullopt); }),
              "Unknown base directory " + std::to_string(n) +
                  ": base directories are numbered from 1 (Audio) to 23 (Template).");
  }
  // Runtime is a valid number with no entry in the fixture, so the error names the folder instead
  // of calling the number unknown.
  EXPECT_EQ(error_of([&] {
              path::resolve_directory(fixture_folders(), static_cast<std::uint64_t>(BaseDirectory::Runtime), "x");
            }),
            "The Runtime folder is not set for this user.");
  // The lone byte E9 opens a three-byte UTF-8 sequence that never continues, so the folder itself
  // is invalid although the relative part is fine.
  path::BaseFolders odd = {{BaseDirectory::Home, std::string("/home/caf\xE9")}};
  EXPECT_EQ(error_of([&] { path::resolve_directory(odd, static_cast<std::uint64_t>(BaseDirectory::Home), "x"); }),
            "The Home folder's path is not valid UTF-8.");
}

TEST(ResolveDirectory, NumbersFollowTheDocumentedOrder) {
  // The page sends bare numbers: a shifted entry would hand out the wrong folder.
  const std::vector<std::string> names = {
      "Audio",    "Cache",   "Config",       "Data",     "LocalData", "Document",   "Download", "Picture",
      "Public",   "Video",   "Resource",     "Temp",     "AppConfig", "AppData",    "AppLocalData",
      "AppCache", "AppLog",  "Desktop",      "Executable", "Font",    "Home",       "Runtime",  "Template"};
  // This has to be an ASSERT: with a shorter list the loop below would read past the end of names.
  ASSERT_EQ(names.size(), path::kLastBaseDirectory);
  for (std::uint64_t n = 1; n <= path::kLastBaseDirectory; ++n) {
    EXPECT_EQ(path::base_directory_name(static_cast<BaseDirectory>(n)), names[n - 1]) << n;
    // The map holds just the folder under test, so a shifted number finds no entry instead of a
    // neighbour's path. For n = 21 the result must be "/base/Home/f".
    path::BaseFolders one = {{static_cast<BaseDirectory>(n), "/base/" + names[n - 1]}};
    EXPECT_EQ(path::resolve_directory(one, n, "f"), "/base/" + names[n - 1] + "/f");
  }
}

TEST(UserBaseFolders, AppFoldersComeFromTheProgramsOwnFolders) {
  AppPaths app;
  app.identifier = "app.velmor.Velmor";
  app.data_dir = "/d/app.velmor.Velmor";
  app.config_dir = "/c/app.velmor.Velmor";
  app.cache_dir = "/k/app.velmor.Velmor";
  app.resource_dir = "/usr/share/velmor";
  // AppData and AppLocalData both come from data_dir, and AppLog is its "logs" subfolder.
  auto f = path::user_base_folders(app);
  EXPECT_EQ(f.at(BaseDirectory::AppData), "/d/app.velmor.Velmor");
  EXPECT_EQ(f.at(BaseDirectory::AppLocalData), "/d/app.velmor.Velmor");
  EXPECT_EQ(f.at(BaseDirectory::AppConfig), "/c/app.velmor.Velmor");
  EXPECT_EQ(f.at(BaseDirectory::AppCache), "/k/app.velmor.Velmor");
  EXPECT_EQ(f.at(BaseDirectory::AppLog), "/d/app.velmor.Velmor/logs");
  EXPECT_EQ(f.at(BaseDirectory::Resource), "/usr/share/velmor");
  // Covers whatever else the map holds besides the entries checked above.
  for (auto [dir, p] : f) EXPECT_TRUE(p.is_absolute()) << path::base_directory_name(dir);

  // Folders the program does not know are absent rather than relative.
  auto none = path::user_base_folders(AppPaths{});
  // AppLog is the telling case: adding "logs" to an empty data folder would give a relative path,
  // so the entry has to be left out.
  for (auto dir : {BaseDirectory::AppData, BaseDirectory::AppConfig, BaseDirectory::AppCache, BaseDirectory::AppLog,
                   BaseDirectory::Resource}) {
    EXPECT_FALSE(none.contains(dir)) << path::base_directory_name(dir);
  }
}

TEST(UserBaseFolders, RuntimeIsOnlyTheSessionsOwnFolder) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copies the value because the pointer from getenv may become invalid once the variable is
  // changed below.
  std::optional<std::string> keep = saved ? std::optional<std::string>(saved) : std::nullopt;
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_FALSE(path::user_base_folders(AppPaths{}).contains(BaseDirectory::Runtime));
  // A relative value is treated like an unset one.
  setenv("XDG_RUNTIME_DIR", "relative/run", 1);
  EXPECT_FALSE(path::user_base_folders(AppPaths{}).contains(BaseDirectory::Runtime));
  setenv("XDG_RUNTIME_DIR", "/run/user/1000", 1);
  EXPECT_EQ(path::user_base_folders(AppPaths{}).at(BaseDirectory::Runtime), "/run/user/1000");
  // The environment belongs to the whole process, so later tests would otherwise see the value set
  // here.
  if (keep) {
    setenv("XDG_RUNTIME_DIR", keep->c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
}

TEST(PathText, Normalize) {
  // A ".." removes the name before it. With none left, a relative path keeps the ".." and an
  // absolute one drops it: "a/../../b" gives "../b", while "/../a/../../b" gives "/b". A relative
  // path that cancels out entirely becomes ".", not an empty string.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},
      {".", "."},
      {"./", "."},
      {"/", "/"},
      {"//", "/"},
      {"a//b///c", "a/b/c"},
      {"a/./b/.", "a/b"},
      {"a/b/", "a/b"},
      {"a/b/../c", "a/c"},
      {"a/..", "."},
      {"../a", "../a"},
      {"../../a/../b", "../../b"},
      {"a/../../b", "../b"},
      {"/..", "/"},
      {"/../a/../../b", "/b"},
      {"/a/b/../../..", "/"},
      {"...", "..."},
      {"a/.../b", "a/.../b"},
      {"notes/Grüße/../ünï.md", "notes/ünï.md"},
      {"a\\..\\b", "a\\..\\b"},  // not a separator here
  };
  for (auto [in, out] : cases) EXPECT_EQ(path::normalize(in), out) << in;
}

TEST(PathText, JoinAndResolve) {
  using V = std::vector<std::string>;
  EXPECT_EQ(path::join(V{}), ".");
  EXPECT_EQ(path::join(V{"", ""}), ".");
  EXPECT_EQ(path::join(V{"a", "b", "c.md"}), "a/b/c.md");
  // A later part with a leading slash does not restart a join; resolve differs, as shown below.
  EXPECT_EQ(path::join(V{"/a/", "/b/", "c"}), "/a/b/c");
  // The empty part is skipped, leaving "a/../../b": the first ".." cancels "a" and the second
  // remains.
  EXPECT_EQ(path::join(V{"a", "", "../..", "b"}), "../b");
  EXPECT_EQ(path::join(V{"/", ".."}), "/");

  const std::string cwd = "/home/ada/notes";
  EXPECT_EQ(path::resolve(V{}, cwd), "/home/ada/notes");
  EXPECT_EQ(path::resolve(V{"a.md"}, cwd), "/home/ada/notes/a.md");
  EXPECT_EQ(path::resolve(V{"..", "x", "./y/"}, cwd), "/home/ada/x/y");
  // An absolute part discards the working folder and everything before it.
  EXPECT_EQ(path::resolve(V{"a", "/etc", "b"}, cwd), "/etc/b");
  // An empty part does not reset the result, and climbing stops at the root.
  EXPECT_EQ(path::resolve(V{"/etc", "", "../../../.."}, cwd), "/");
  EXPECT_EQ(path::resolve(V{"a"}, "/"), "/a");
  // A relative working folder is refused, since the result could not be absolute.
  EXPECT_EQ(error_of([&] { path::resolve(V{"a"}, "relative"); }),
            "The working folder \"relative\" is not an absolute path.");
}

TEST(PathText, DirnameBasenameExtname) {
  struct Case {
    const char* path;
    const char* dir;
    const char* base;  // null: fails
    const char* ext;   // null: fails
  };
  // Trailing slashes are dropped before the split, so "a//b//" has the base "b". The last
  // component is taken as written, so "a/.." has the base "..", with no normalizing. A leading
  // dot, a final dot or a dot in a folder name gives no extension.
  const Case cases[] = {
      {"a/b/c.md", "a/b", "c.md", "md"},
      {"/a/b.tar.gz", "/a", "b.tar.gz", "gz"},
      {"c.md", ".", "c.md", "md"},
      {"/c.md", "/", "c.md", "md"},
      {"a/b/", "a", "b", nullptr},
      {"a//b//", "a", "b", nullptr},
      {"/", "/", nullptr, nullptr},
      {"//", "/", nullptr, nullptr},
      {"", ".", nullptr, nullptr},
      {"a/.profile", "a", ".profile", nullptr},
      {"a/name.", "a", "name.", nullptr},
      {"a/..", "a", "..", nullptr},
      {"a.d/readme", "a.d", "readme", nullptr},
      {"Grüße/Übersicht.märkdown", "Grüße", "Übersicht.märkdown", "märkdown"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(path::dirname(c.path), c.dir);
    if (c.base) {
      EXPECT_EQ(path::basename(c.path, std::nullopt), c.base);
    } else {
      EXPECT_EQ(error_of([&] { path::basename(c.path, std::nullopt); }),
                "The path \"" + std::string(c.path) + "\" has no last component.");
    }
    if (c.ext) {
      EXPECT_EQ(path::extname(c.path), c.ext);
    } else {
      // "/" has no last component either, yet extname still reports a missing extension.
      EXPECT_EQ(error_of([&] { path::extname(c.path); }), "The path \"" + std::string(c.path) + "\" has no extension.");
    }
  }
}

TEST(PathText, BasenameTakesOffAMatchingEnding) {
  // The ending is compared as plain text, dot included, after trailing slashes are gone. One that
  // does not match leaves the name unchanged and is no error.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"a/c.md", ".md", "c"},
      {"a/c.md/", ".md", "c"},
      {"a/c.md", ".txt", "c.md"},
      {"a/c.md", "", "c.md"},
      {"a/.md", ".md", ".md"},  // never the whole name
      {"a/c.tar.gz", ".gz", "c.tar"},
      {"a/Übersicht.märkdown", ".märkdown", "Übersicht"},
  };
  for (auto [p, ext, out] : cases) EXPECT_EQ(path::basename(p, std::string(ext)), out) << p << " " << ext;
}

TEST(PathText, AbsolutenessAndNul) {
  // Only the leading slash decides; ".." is not worked out and "~" is not expanded.
  EXPECT_TRUE(path::is_absolute("/"));
  EXPECT_TRUE(path::is_absolute("/a/../b"));
  EXPECT_FALSE(path::is_absolute(""));
  EXPECT_FALSE(path::is_absolute("a/b"));
  EXPECT_FALSE(path::is_absolute("./a"));
  EXPECT_FALSE(path::is_absolute("~/a"));

  // The length of 3 keeps the NUL and the "b" after it.
  const std::string nul("a\0b", 3);
  const std::string expected = "A path cannot contain a NUL character.";
  EXPECT_EQ(error_of([&] { path::normalize(nul); }), expected);
  EXPECT_EQ(error_of([&] { path::join({"x", nul}); }), expected);
  EXPECT_EQ(error_of([&] { path::resolve({nul}, "/"); }), expected);
  EXPECT_EQ(error_of([&] { path::dirname(nul); }), expected);
  EXPECT_EQ(error_of([&] { path::basename(nul, std::nullopt); }), expected);
  EXPECT_EQ(error_of([&] { path::extname(nul); }), expected);
  // Even this yes-or-no question fails on a NUL instead of answering false.
  EXPECT_EQ(error_of([&] { path::is_absolute(nul); }), expected);
}

}  // namespace
}  // namespace velmor
