#include "base/json_writer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using velmor::Json;
using velmor::base::JsonWriter;
using velmor::base::json_text;

namespace {

struct Text {
  const char* label;
  std::string bytes;
};

// Every class of character the escaping treats apart, alone, in runs, and at
// each offset of a longer run of plain text (a writer that copies plain text
// in blocks must not lose one at a block's edge).
std::vector<Text> texts() {
  std::vector<Text> out = {
      {"empty", ""},
      {"plain", "The river plan for the garden meeting."},
      {"quote and backslash", "say \"hi\" to C:\\path\\"},
      {"short escapes", "\b\f\n\r\t"},
      {"slash and delete stay", "a/b\x7f"},
      {"two-byte", "caf\xC3\xA9 \xC3\x89t\xC3\xA9"},
      {"three-byte", "\xE0\xB8\x81\xE0\xB8\xB2 \xE2\x80\x94 \xEF\xBB\xBF"},
      {"astral", "\xF0\x9F\x98\x80 \xF0\x9D\x84\x9E"},
      {"line and paragraph separators", "\xE2\x80\xA8\xE2\x80\xA9"},
      {"crlf lines", "one\r\ntwo\r\n"},
      {"only escapes", "\"\\\"\\\n\n\x01"},
  };
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  out.push_back({"every control character", controls});
  out.push_back({"zero bytes", std::string("a\0b\0", 4)});
  for (std::size_t at = 0; at < 17; ++at) {
    std::string s(24, 'x');
    s[at] = '"';
    s[23 - at] = '\x1f';
    out.push_back({"escape at each offset", s});
    std::string u(24, 'y');
    u.replace(at, 4, "\xF0\x9F\x98\x80");
    out.push_back({"astral at each offset", u});
  }
  // Larger than the room a string's answer reserves, so the buffer grows.
  std::string dense;
  for (int i = 0; i < 200000; ++i) dense += (i % 3 == 0) ? '\x02' : (i % 3 == 1) ? '\n' : 'a';
  out.push_back({"large, dense in escapes", dense});
  std::string prose;
  while (prose.size() < (3u << 20)) prose += "A line of a long note, with \"quotes\" and \xE2\x80\x94 a dash.\n";
  out.push_back({"large prose", prose});
  return out;
}

TEST(JsonWriter, WritesStringsByteForByteAsTheLibrarysDump) {
  for (const Text& t : texts()) {
    const std::string expected = Json(t.bytes).dump();
    EXPECT_EQ(json_text(Json(t.bytes)), expected) << t.label;
    JsonWriter w;
    w.string(t.bytes);
    EXPECT_EQ(w.take().bytes, expected) << t.label;
  }
}

TEST(JsonWriter, PiecesMakeTheSameTextAsTheValueTheyDescribe) {
  // Many strings through one writer: the room kept between them must not
  // leak one string's bytes into the next.
  const std::vector<Text> all = texts();
  JsonWriter w(16);
  w.raw("[");
  Json expected = Json::array();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i > 0) w.raw(",");
    w.raw("{\"label\":");
    w.string(all[i].label);
    w.raw(",\"text\":");
    w.string(all[i].bytes);
    w.raw(",\"short\":");
    w.boolean(all[i].bytes.size() < 100);
    w.raw(",\"n\":");
    w.value(Json(i));
    w.raw("}");
    expected.push_back(Json{{"label", all[i].label}, {"text", all[i].bytes}, {"short", all[i].bytes.size() < 100}, {"n", i}});
  }
  w.raw("]");
  EXPECT_EQ(w.take().bytes, expected.dump());
  // Taken once: the writer starts again empty.
  w.string("again");
  EXPECT_EQ(w.take().bytes, "\"again\"");
}

TEST(JsonWriter, OtherValuesAsTheLibraryWritesThem) {
  for (const Json& v : {Json(nullptr), Json(true), Json(-12), Json(0.5), Json(1e300), Json::array(), Json::object(),
                        Json{{"b", 1}, {"a", Json::array({"x\n", nullptr})}}}) {
    EXPECT_EQ(json_text(v), v.dump());
  }
}

TEST(JsonWriter, InvalidUtf8IsRefusedAsTheLibraryRefusesIt) {
  for (const std::string& bad : std::vector<std::string>{"\xff", "ab\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                                                          "\xF8\x88\x80\x80\x80", std::string(40, 'a') + "\x80"}) {
    EXPECT_THROW(Json(bad).dump(), Json::type_error);
    EXPECT_THROW(json_text(Json(bad)), Json::type_error);
    JsonWriter w;
    EXPECT_THROW(w.string(bad), Json::type_error);
  }
}

}  // namespace
