// The core states its command table as the page's command list; the page's
// copy (web/src/platform/commandSchema.json) must say the same, so a command
// the page calls with a wrong name or key fails a test on both sides.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app/commands.hpp"
#include "shell/command_table.hpp"

namespace velmor {
namespace {

// The macro must expand to a string literal, since the path is formed by joining adjacent
// literals.
const char* const kPageList = VELMOR_SOURCE_DIR "/web/src/platform/commandSchema.json";

// Entries by name, with keys compared whatever their order in the file.
std::map<std::string, nlohmann::json> by_name(const Json& list) {
  std::map<std::string, nlohmann::json> out;
  // nlohmann::json keeps object keys sorted, so the round trip through text removes the order they
  // had. A repeated name overwrites the earlier entry, which leaves the map smaller than the list;
  // the duplicate check below relies on that.
  for (const auto& entry : list) out[entry.at("name").get<std::string>()] = nlohmann::json::parse(entry.dump());
  return out;
}

TEST(CommandSchema, ThePagesListMatchesTheRegisteredCommands) {
  CommandTable table;
  register_all_commands(table);
  const Json core = table.schema();
  // The schema lists known names without a body too, so the two counts agree even while some
  // commands are not built.
  ASSERT_EQ(core.size(), known_command_names().size());

  std::ifstream in(kPageList);
  ASSERT_TRUE(in) << "cannot read " << kPageList;
  std::stringstream text;
  text << in.rdbuf();
  // The false turns exceptions off: bad JSON gives a discarded value, and the check below can then
  // name the file.
  const Json page = Json::parse(text.str(), nullptr, false);
  ASSERT_FALSE(page.is_discarded()) << kPageList << " is not valid JSON";
  ASSERT_EQ(by_name(page).size(), page.size()) << "a name is listed twice in " << kPageList;

  const auto want = by_name(core);
  const auto have = by_name(page);
  // Differences are gathered instead of failing at the first, so one run shows them all. The
  // second loop is needed because the first walks only the core's names and cannot see an extra
  // one on the page.
  std::string diff;
  for (const auto& [name, entry] : want) {
    auto it = have.find(name);
    if (it == have.end()) {
      diff += "  missing from the page: " + entry.dump() + "\n";
    } else if (it->second != entry) {
      diff += "  " + name + "\n    core: " + entry.dump() + "\n    page: " + it->second.dump() + "\n";
    }
  }
  for (const auto& [name, entry] : have) {
    if (!want.contains(name)) diff += "  not a core command: " + entry.dump() + "\n";
  }
  EXPECT_TRUE(diff.empty()) << "The page's command list differs from the core's:\n"
                            << diff
                            << "Write it again from the core with `command_schema " << kPageList
                            << "` (built beside this test), then bring web/src/platform/commands.ts in line.";
}

// Types are read from the C++ parameters and keys from the list beside them, matched by position.
// The third parameter, an optional unsigned integer, pairs with keep and is listed as an optional
// integer.
TEST(CommandSchema, ArgumentTypesComeFromTheBodysParameters) {
  CommandTable table;
  table.add(
      "backup_write", Kind::Pool,
      [](App&, std::string, bool, std::optional<std::uint64_t>, std::vector<std::string>, std::optional<Json>) {},
      {"target", "flag", "keep", "paths", "extra"});
  table.add("ocr_image_data", Kind::Thread, [](RawBody) { return 0; }, {"body"});
  table.add("sync_folders", Kind::MainThread, [] {});
  const Json schema = table.schema();
  auto entry = [&](std::string_view name) {
    for (const auto& e : schema) {
      if (e["name"] == name) return e;
    }
    // An unlisted name gives null, which equals none of the expected values, so a lost entry fails
    // its comparison.
    return Json();
  };
  auto arg = [](const char* key, const char* type, bool optional) {
    return Json{{"key", key}, {"type", type}, {"optional", optional}};
  };
  EXPECT_EQ(entry("backup_write"),
            (Json{{"name", "backup_write"},
                  {"kind", "pool"},
                  {"args", Json::array({arg("target", "string", false), arg("flag", "boolean", false),
                                        arg("keep", "integer", true), arg("paths", "string[]", false),
                                        arg("extra", "object", true)})},
                  {"built", true}}));
  EXPECT_EQ(entry("ocr_image_data")["args"], Json::array({arg("body", "bytes", false)}));
  EXPECT_EQ(entry("ocr_image_data")["kind"], "thread");
  EXPECT_EQ(entry("sync_folders")["kind"], "main_thread");
  // A known name without a body is listed, marked as not built.
  EXPECT_EQ(entry("print_native"), (Json{{"name", "print_native"}, {"args", Json::array()}, {"built", false}}));
}

}  // namespace
}  // namespace velmor
