#pragma once
// The knowledge-base note as the core reads it: a Markdown file whose front
// matter sits between two "---" lines, one "key: value" per line. The front
// end writes the format and has a reader of its own; the two readers agree on
// what the writer produces and differ, deliberately, at some edges of
// hand-written files (tags in doubled brackets, fences with trailing blanks,
// an empty fenced block, a title wrapped in doubled quotes).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::kb {

// The current note version: an id in the front matter, the file named after it.
inline constexpr std::uint32_t KB_SCHEMA = 2;

inline constexpr std::string_view ULID_ALPHABET = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

// The front matter as the core keeps it.
struct KbMeta {
  std::string id;
  std::string title;
  std::vector<std::string> tags;
  std::string type = "case";
  std::string status = "curated";
  std::string created;
  std::string updated;
  std::uint32_t schema = 1;

  bool operator==(const KbMeta&) const = default;
};

struct KbNote {
  KbMeta meta;
  std::string body;  // after the front matter, CR LF turned into LF
};

// 26 characters of the ULID alphabet, upper case only.
bool is_ulid(std::string_view text);

// One raw front-matter value: trimmed; a value that begins with a double
// quote is read as a JSON string, or, when it is not one, loses the double
// quotes at either end.
std::string kb_parse_scalar(std::string_view raw);

// The tag list rule: "[a, 'b', \"c\"]" gives a, b, c.
std::vector<std::string> kb_parse_tags(std::string_view raw);

KbNote kb_parse(std::string text, std::string default_title);

// kb_parse without moving the body: text loses its byte-order mark and CR LF
// line ends in place, meta (its title already the default) takes the front
// matter, and the answer is where the body starts in text. A search reads
// thousands of notes; copying each body down over its front matter would
// cost as much as searching it.
std::size_t kb_parse_in_place(std::string& text, KbMeta& meta);

// A conflict copy's stem: "<base> (conflict <tag>)", split at the last
// " (conflict " when the stem ends with ")".
struct ConflictName {
  std::string base_stem;
  std::string tag;
};
std::optional<ConflictName> split_conflict_stem(std::string_view stem);

}  // namespace velmor::kb
