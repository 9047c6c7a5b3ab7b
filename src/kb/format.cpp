/*
 * Turns the text of a note into its metadata and body. kb_parse_in_place does the main work: it
 * cleans the text, finds the closing fence, then hands each line before it to apply_line, which
 * fills a KbMeta through the scalar and tag readers. kb_parse wraps this for callers that want an
 * owned body. Malformed input raises no error here: an unusable value is skipped or read as plain
 * text, and a block without a closing fence counts as body.
 */
#include "kb/format.hpp"

#include "base/json.hpp"
#include "base/text.hpp"

namespace velmor::kb {

namespace {

std::string_view trim_chars(std::string_view s, std::string_view chars) {
  std::size_t start = s.find_first_not_of(chars);
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(chars) - start + 1);
}

// An unsigned 32-bit number: an optional "+" and at least one digit.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after every digit, so v is at most UINT32_MAX before the next multiplication and
    // cannot overflow 64 bits; "4294967296" is refused at its last digit.
    if (v > UINT32_MAX) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  return out;
}

void apply_line(KbMeta& meta, std::string_view line) {
  // Only the first colon separates, so "title: a: b" gives the title "a: b".
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return;
  const std::string key = ascii_lower(base::trim(line.substr(0, colon)));
  const std::string_view value = line.substr(colon + 1);
  if (key == "tags") {
    // Takes the raw value, since quotes belong to single tags here and not to the whole value.
    meta.tags = kb_parse_tags(value);
    return;
  }
  std::string v = kb_parse_scalar(value);
  if (key == "id") {
    // A value that fails its check leaves the field as it was, so the default or an earlier line's
    // value stands; the two dates are stored unchecked, even when empty.
    if (is_ulid(v)) meta.id = std::move(v);
  } else if (key == "schema") {
    if (auto n = parse_u32(v); n && *n != 0) meta.schema = *n;
  } else if (key == "title") {
    if (!v.empty()) meta.title = std::move(v);
  } else if (key == "type") {
    if (!v.empty()) meta.type = std::move(v);
  } else if (key == "created") {
    meta.created = std::move(v);
  } else if (key == "updated") {
    meta.updated = std::move(v);
  } else if (key == "status") {
    // Lower-casing can only make ASCII of these two words from ASCII.
    std::string s = ascii_lower(v);
    if (s == "inbox" || s == "curated") meta.status = std::move(s);
  }
}

// CR LF to LF, in place.
void normalise_line_ends(std::string& text) {
  std::size_t cr = text.find("\r\n");
  if (cr == std::string::npos) return;
  std::size_t out = cr;
  for (std::size_t in = cr; in < text.size(); ++in) {
    // A CR without an LF after it is kept. out never passes in, so no unread byte is overwritten.
    if (text[in] == '\r' && in + 1 < text.size() && text[in + 1] == '\n') continue;
    text[out++] = text[in];
  }
  text.resize(out);
}

}  // namespace

bool is_ulid(std::string_view text) {
  return text.size() == 26 && text.find_first_not_of(ULID_ALPHABET) == std::string_view::npos;
}

std::string kb_parse_scalar(std::string_view raw) {
  std::string_view t = base::trim(raw);
  if (!t.starts_with('"')) return std::string(t);
  // Without exceptions a failed parse gives a discarded value, which is not a string: "a" b falls
  // through to the trimming and becomes a" b.
  Json parsed = Json::parse(t.begin(), t.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_string()) return parsed.get<std::string>();
  return std::string(trim_chars(t, "\""));
}

std::vector<std::string> kb_parse_tags(std::string_view raw) {
  std::string_view list = base::trim(raw);
  while (list.starts_with('[')) list.remove_prefix(1);
  while (list.ends_with(']')) list.remove_suffix(1);
  std::vector<std::string> tags;
  // The last tag sets start to size + 1, which ends the loop; empty pieces are dropped, so "a,,b"
  // gives a and b.
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string_view tag = trim_chars(base::trim(list.substr(start, comma - start)), "\"'");
    if (!tag.empty()) tags.emplace_back(tag);
    start = comma + 1;
  }
  return tags;
}

std::size_t kb_parse_in_place(std::string& text, KbMeta& meta) {
  if (text.starts_with("\xEF\xBB\xBF")) text.erase(0, 3);
  normalise_line_ends(text);
  if (!text.starts_with("---\n")) return 0;
  // The view stays valid because text is not changed from here on.
  const std::string_view all = text;
  std::size_t pos = 4;
  std::size_t body_at = std::string::npos;
  while (pos < all.size()) {
    std::size_t nl = all.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? all.size() : nl;
    if (all.substr(pos, end - pos) == "---") {
      body_at = nl == std::string_view::npos ? all.size() : nl + 1;
      break;
    }
    pos = end + 1;
  }
  // No line has been applied yet, so meta is still as the caller set it.
  if (body_at == std::string::npos) return 0;  // never closed: no front matter
  for (pos = 4; pos < body_at;) {
    std::size_t nl = all.find('\n', pos);
    // Only a closing fence at the very end can lack a line end; substr then clips the length, and
    // the break comes before nl is used again.
    std::string_view line = all.substr(pos, nl - pos);
    if (line == "---") break;
    apply_line(meta, line);
    pos = nl + 1;
  }
  // An id implies at least the current schema: an id with "schema: 1" ends as 2, while a higher
  // number stays.
  if (!meta.id.empty() && meta.schema < KB_SCHEMA) meta.schema = KB_SCHEMA;
  return body_at;
}

KbNote kb_parse(std::string text, std::string default_title) {
  KbNote note;
  note.meta.title = std::move(default_title);
  text.erase(0, kb_parse_in_place(text, note.meta));
  note.body = std::move(text);
  return note;
}

std::optional<ConflictName> split_conflict_stem(std::string_view stem) {
  static constexpr std::string_view kMarker = " (conflict ";
  if (!stem.ends_with(')')) return std::nullopt;
  std::size_t at = stem.rfind(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t tag_start = at + kMarker.size();
  // For "n (conflict x)" at is 1 and tag_start 12, so the tag is 14 - 1 - 12 = 1 character,
  // without the closing bracket.
  return ConflictName{std::string(stem.substr(0, at)), std::string(stem.substr(tag_start, stem.size() - 1 - tag_start))};
}

}  // namespace velmor::kb
