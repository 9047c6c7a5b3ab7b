// The core's folders stand on floors, and a folder includes only its own
// files, folders on lower floors and the few sideways includes listed below
// with their reasons. Read from the sources, so an include that climbs a
// floor, or joins two subsystems nobody meant to join, fails here before it
// grows roots.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

namespace velmor {
namespace {

namespace fs = std::filesystem;

// Lowest first. The program's own plugins stand beside the subsystems that
// use them. A folder of src/ or plugins/ that is missing here fails the test
// until it is given a floor.
const std::map<std::string, int, std::less<>> kFloors = {
    {"base", 0},
    {"shell", 1},
    {"platform", 1},
    {"vault", 2},
    {"kb", 2},
    {"page", 2},
    {"trash", 2},
    {"hashcache", 2},
    {"sync", 2},
    {"drive", 2},
    {"google", 2},
    {"backup", 2},
    {"crypto", 2},
    {"ext_vault", 2},
    {"diagram_editor", 2},
    {"ocr", 2},
    {"mobile_export", 2},
    {"export", 2},
    {"plugins/folder_bookmarks", 2},
    {"plugins/export_share", 2},
    {"app", 3},
    {"host", 4},
};

const char* const kFloorNames[] = {"floor 0, the ground floor", "floor 1, shell and platform",
                                   "floor 2, the subsystems", "floor 3, app", "floor 4, host"};

// Includes between two folders of one floor that are meant, each with why.
struct Sideways {
  const char* from;
  const char* to;
  const char* why;
};
const Sideways kSideways[] = {
    {"vault", "sync", "a note saved with its expected version takes the sync engine's guarded save, "
                      "under the local write gate a sync run also takes"},
    {"sync", "hashcache", "a run reads a file again only when the hash cache has no hash for its size and time"},
    {"drive", "sync", "the Drive provider is one end of a sync run: it answers the engine's provider interface, "
                      "waits on the run's clock and names its multipart boundaries with the engine's lock nonce"},
    {"google", "drive", "the sign-in and the token store send their requests through Drive's client, to the "
                        "endpoints it keeps, and name the account through Drive's about resource"},
    {"google", "sync", "a Drive sync is the sync engine's run with the Drive provider at its far end, started and "
                       "reported through the same shell as a run with a hub folder"},
    {"google", "hashcache", "a Drive sync reads a local file again only when the hash cache has no hash for it"},
    {"google", "crypto", "the sign-in's PKCE values are hashed and drawn with the core's own primitives"},
    {"trash", "vault", "the phone's folder listing shows only the kinds of file the program opens, decided by the "
                       "vault's one rule"},
    {"backup", "kb", "a backup collects the knowledge base's files the way the knowledge base lists them"},
    {"backup", "crypto", "a sealed backup is encrypted with the core's own primitives"},
    {"ext_vault", "plugins/folder_bookmarks", "its commands answer with the folder bookmarks plugin's refusal"},
    {"mobile_export", "plugins/export_share", "its commands answer with the share plugin's refusal"},
};

struct Breach {
  std::string file;  // relative to the tree's root
  int line;
  std::string rule;
};

// The folder a file of the tree belongs to ("vault", "plugins/export_share"),
// or nothing for a file outside src/ and plugins/.
std::optional<std::string> folder_of(const fs::path& rel) {
  auto it = rel.begin();
  if (it == rel.end()) return std::nullopt;
  const std::string top = it->string();
  if (++it == rel.end()) return std::nullopt;
  const std::string second = it->string();
  if (++it == rel.end()) return std::nullopt;  // a file directly in src/ or plugins/
  if (top == "src") return second;
  if (top == "plugins") return "plugins/" + second;
  return std::nullopt;
}

// Where the compiler finds a quoted include: beside the including file
// first, then under src/, then under the root. Nothing for a header found in
// none (a library's, written with quotes).
std::optional<fs::path> resolve(const fs::path& root, const fs::path& including, const std::string& name) {
  for (const fs::path& dir : {including.parent_path(), root / "src", root}) {
    std::error_code ec;
    const fs::path candidate = (dir / name).lexically_normal();
    if (fs::is_regular_file(candidate, ec)) return candidate.lexically_relative(root);
  }
  return std::nullopt;
}

std::string sideways_rule(const std::string& from, const std::string& to) {
  return from + " and " + to + " stand on one floor (" + kFloorNames[kFloors.find(from)->second] + "), and " +
         from + " -> " + to + " is not among the listed sideways includes";
}

// Why `from` may not include `to`, or nothing when it may.
std::optional<std::string> broken_rule(const std::string& from, const std::string& to) {
  if (from == to) return std::nullopt;
  if (from == "base") return "src/base includes no other folder, but this includes " + to;
  const auto f = kFloors.find(from), t = kFloors.find(to);
  if (t == kFloors.end()) return to + " stands on no floor; give it one in this test's table";
  if (t->second < f->second) return std::nullopt;
  if (t->second > f->second) {
    return from + " (" + kFloorNames[f->second] + ") may not include " + to + " (" + kFloorNames[t->second] +
           "), a higher floor";
  }
  for (const Sideways& s : kSideways) {
    if (from == s.from && to == s.to) return std::nullopt;
  }
  return sideways_rule(from, to);
}

// What a tree's src/ and plugins/ sources include: each quoted include
// checked against the floors, and the pairs of folders that one joins.
struct Scan {
  std::vector<Breach> breaches;
  std::set<std::pair<std::string, std::string>> joined;
};

Scan scan(const fs::path& root) {
  static const std::regex include_line(R"re(^\s*#\s*include\s*"([^"]+)")re");
  Scan out;
  for (const char* top : {"src", "plugins"}) {
    if (!fs::is_directory(root / top)) continue;
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(root / top)) {
      const auto ext = e.path().extension();
      if (e.is_regular_file() && (ext == ".cpp" || ext == ".hpp" || ext == ".h")) files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const fs::path rel = file.lexically_relative(root);
      const std::optional<std::string> from = folder_of(rel);
      if (!from) continue;
      if (!kFloors.contains(*from)) {
        out.breaches.push_back({rel.string(), 0, *from + " stands on no floor; give it one in this test's table"});
        continue;
      }
      std::ifstream in(file);
      std::string text;
      int number = 0;
      while (std::getline(in, text)) {
        ++number;
        std::smatch m;
        if (!std::regex_search(text, m, include_line)) continue;
        const std::optional<fs::path> target = resolve(root, file, m[1].str());
        if (!target) continue;
        const std::optional<std::string> to = folder_of(*target);
        if (to) out.joined.emplace(*from, *to);
        std::optional<std::string> rule =
            to ? broken_rule(*from, *to) : std::optional<std::string>(from.value() + " includes " + target->string() +
                                                                         ", which is outside src/ and plugins/");
        if (rule) out.breaches.push_back({rel.string(), number, "#include \"" + m[1].str() + "\": " + *rule});
      }
    }
  }
  return out;
}

std::string describe(const std::vector<Breach>& list) {
  std::string out;
  for (const Breach& b : list) out += "  " + b.file + ":" + std::to_string(b.line) + ": " + b.rule + "\n";
  return out;
}

TEST(Layering, EveryIncludeOfTheCoreStaysOnItsFloorOrBelow) {
  const std::vector<Breach> found = scan(VELMOR_SOURCE_DIR).breaches;
  EXPECT_TRUE(found.empty()) << "Includes that break the core's floors:\n"
                             << describe(found)
                             << "Move the shared code down a floor; a sideways include that is truly meant goes "
                                "into kSideways in tests/layering/layering_test.cpp with its reason.";
}

// A listed include that nothing uses any more would let a new one through
// unnoticed; it goes from the list when its last use goes.
TEST(Layering, EachListedSidewaysIncludeJoinsTwoFoldersOfOneFloorAndIsStillUsed) {
  const Scan tree = scan(VELMOR_SOURCE_DIR);
  for (const Sideways& s : kSideways) {
    const auto f = kFloors.find(s.from), t = kFloors.find(s.to);
    ASSERT_NE(f, kFloors.end()) << s.from;
    ASSERT_NE(t, kFloors.end()) << s.to;
    EXPECT_EQ(f->second, t->second) << s.from << " -> " << s.to << " is no sideways include";
    EXPECT_TRUE(tree.joined.contains({s.from, s.to}))
        << "kSideways lists " << s.from << " -> " << s.to << ", which no include uses any more: remove it";
  }
}

// The checker itself, on small trees: each row plants one include and
// names the breach it must report, or none.
TEST(Layering, TheCheckFindsEachKindOfBreachAndNamesFileLineAndRule) {
  struct Case {
    const char* what;
    const char* file;
    const char* text;
    const char* want;  // a part of the rule reported at line 3; empty: no breach
  };
  const Case cases[] = {
      {"base includes shell", "src/base/a.hpp", "#include \"shell/s.hpp\"",
       "src/base includes no other folder, but this includes shell"},
      {"a subsystem includes app", "src/vault/v.cpp", "#include \"app/x.hpp\"",
       "vault (floor 2, the subsystems) may not include app (floor 3, app), a higher floor"},
      {"app includes host", "src/app/x.cpp", "  #  include \"host/h.hpp\"",
       "app (floor 3, app) may not include host (floor 4, host), a higher floor"},
      {"an unlisted sideways include", "src/kb/k.cpp", "#include \"vault/v.hpp\"",
       "kb and vault stand on one floor (floor 2, the subsystems), and kb -> vault is not among the listed"},
      {"a listed sideways include, reversed", "src/hashcache/c.cpp", "#include \"sync/r.hpp\"",
       "hashcache -> sync is not among the listed"},
      {"shell beside platform", "src/shell/s.cpp", "#include \"platform/p.hpp\"", "shell -> platform"},
      {"a plugin includes a subsystem", "plugins/export_share/e.cpp", "#include \"vault/v.hpp\"",
       "plugins/export_share -> vault"},
      {"a climb by a relative path", "src/page/p.cpp", "#include \"../app/x.hpp\"",
       "page (floor 2, the subsystems) may not include app"},
      {"a folder on no floor", "src/vault/v.cpp", "#include \"gadget/g.hpp\"", "gadget stands on no floor"},
      {"a test's file", "src/vault/v.cpp", "#include \"tests/t.hpp\"", "which is outside src/ and plugins/"},
      {"a listed sideways include", "src/sync/r.cpp", "#include \"hashcache/c.hpp\"", ""},
      {"one floor down", "src/app/x.cpp", "#include \"vault/v.hpp\"", ""},
      {"two floors down", "src/host/h.cpp", "#include \"base/b.hpp\"", ""},
      {"its own folder, beside the file", "src/vault/v.cpp", "#include \"w.hpp\"", ""},
      {"a library header in quotes", "src/base/a.hpp", "#include \"zlib_like.h\"", ""},
      {"commented out", "src/base/a.hpp", "// #include \"shell/s.hpp\"", ""},
  };
  for (const Case& c : cases) {
    testing::TempDir tree;
    for (const char* f : {"src/base/b.hpp", "src/shell/s.hpp", "src/platform/p.hpp", "src/vault/v.hpp",
                          "src/vault/w.hpp", "src/kb/k.hpp", "src/sync/r.hpp", "src/hashcache/c.hpp",
                          "src/app/x.hpp", "src/host/h.hpp", "src/gadget/g.hpp", "tests/t.hpp"}) {
      testing::put(tree.path() / f, "#pragma once\n");
    }
    testing::put(tree.path() / c.file, "#pragma once\n\n" + std::string(c.text) + "\n");
    std::vector<Breach> found = scan(tree.path()).breaches;
    // The planted folder on no floor is reported by itself; only the row's
    // own file counts here.
    std::erase_if(found, [&](const Breach& b) { return b.file != c.file; });
    if (std::string(c.want).empty()) {
      EXPECT_TRUE(found.empty()) << c.what << ":\n" << describe(found);
      continue;
    }
    ASSERT_EQ(found.size(), 1u) << c.what << ":\n" << describe(found);
    EXPECT_EQ(found[0].line, 3) << c.what;
    const std::string text = c.text, name = text.substr(text.find('"'));
    EXPECT_NE(found[0].rule.find("#include " + name), std::string::npos)
        << c.what << ": the include is not quoted: " << found[0].rule;
    EXPECT_NE(found[0].rule.find(c.want), std::string::npos) << c.what << ": " << found[0].rule;
  }
}

}  // namespace
}  // namespace velmor
