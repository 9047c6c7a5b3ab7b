/*
 * Runs fixed inputs through the note parser and three of its text helpers. One test takes its
 * inputs and expected fields from a JSON fixture on disk; the others carry their own tables of raw
 * text, ids and file stems. None of them writes a file or shares state, so they can run in any
 * order.
 */
#include "kb/format.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/json.hpp"

using namespace velmor;
using namespace velmor::kb;

namespace {

// The table both note readers run; the TypeScript reader's test reads the same file.
Json front_matter_table() {
  // From tests/kb/format_test.cpp two parent steps lead to tests, so the fixture is found from any
  // working directory, but moving this source to another depth breaks the path.
  auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures" / "kb_front_matter.json";
  std::ifstream in(path);
  return Json::parse(in);
}

// The keys here must be spelled as in the fixture: a key missing from this view reads as null in
// the comparison and fails there.
Json core_view(const KbNote& n) {
  return Json{{"id", n.meta.id},         {"schema", n.meta.schema},   {"title", n.meta.title},
              {"tags", n.meta.tags},     {"type", n.meta.type},       {"status", n.meta.status},
              {"created", n.meta.created}, {"updated", n.meta.updated}, {"body", n.body}};
}

TEST(KbParse, SharedFrontMatterTable) {
  Json table = front_matter_table();
  ASSERT_FALSE(table["cases"].empty());
  for (const Json& c : table["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    Json expected = c.value("both", Json::object());
    const Json own = c.value("core", Json::object());
    // "core" is laid over "both" key by key, so a case can state one differing field and keep the
    // shared ones.
    for (auto& [k, v] : own.items()) expected[k] = v;
    Json got = core_view(kb_parse(c["text"].get<std::string>(), table["defaultTitle"].get<std::string>()));
    // Fields the case does not name go unchecked.
    for (auto& [k, v] : expected.items()) EXPECT_EQ(got[k], v) << "key " << k;
  }
}

TEST(KbParseScalar, DecodesJsonStringsAndKeepsBareText) {
  // A value that opens with a quote but is no JSON string loses the quotes at its ends, so "a"
  // tail becomes a" tail. Without an opening quote, as in x", the closing one stays.
  struct Case {
    const char* raw;
    const char* want;
  } cases[] = {
      {"  plain  ", "plain"},
      {" \"a\\tb\" ", "a\tb"},
      {"\"unclosed", "unclosed"},
      {"\"\"x\"\"", "x"},
      {"\"a\" tail", "a\" tail"},
      {"x\"", "x\""},
      {"\xe3\x80\x80wide\xc2\xa0", "wide"},  // ideographic and no-break spaces are white space
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(kb_parse_scalar(c.raw), c.want) << c.raw;
}

TEST(IsUlid, AcceptsOnlyTwentySixAlphabetCharacters) {
  EXPECT_TRUE(is_ulid("01HX5Z8K3M9Q2W4E6R8T0Y1V3B"));
  EXPECT_TRUE(is_ulid("ZZZZZZZZZZZZZZZZZZZZZZZZZZ"));  // the first character is not range-checked
  EXPECT_FALSE(is_ulid("01HX5Z8K3M9Q2W4E6R8T0Y1V3"));
  EXPECT_FALSE(is_ulid("01HX5Z8K3M9Q2W4E6R8T0Y1V3BB"));
  EXPECT_FALSE(is_ulid("01hx5z8k3m9q2w4e6r8t0y1v3b"));
  for (char bad : {'I', 'L', 'O', 'U', '-'}) {
    std::string id = "01HX5Z8K3M9Q2W4E6R8T0Y1V3B";
    // The length stays 26, so a refusal can come from the swapped character alone.
    id[5] = bad;
    EXPECT_FALSE(is_ulid(id)) << id;
  }
}

TEST(ConflictStem, SplitsAtTheLastMarker) {
  auto a = split_conflict_stem("plan (conflict Studio 1714000000)");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->base_stem, "plan");
  EXPECT_EQ(a->tag, "Studio 1714000000");
  auto b = split_conflict_stem("x (conflict A 1) (conflict B 2)");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->base_stem, "x (conflict A 1)");
  EXPECT_EQ(b->tag, "B 2");
  EXPECT_FALSE(split_conflict_stem("x (conflict A 1) draft"));
  EXPECT_FALSE(split_conflict_stem("x (copy)"));
}

}  // namespace
