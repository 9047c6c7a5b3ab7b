#include "base/json_writer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>

#include "base/files.hpp"
#include "base/text.hpp"

namespace velmor::base {

namespace {

using LibrarySerializer = nlohmann::detail::serializer<Json>;

// Appends to a string that doubles as it fills, each new room asked to be
// backed by huge pages as a large read's is.
class StringOutput : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  explicit StringOutput(std::string& out) : out_(out) {}
  void write_character(char c) override {
    room_for(1);
    out_.push_back(c);
  }
  void write_characters(const char* s, std::size_t length) override {
    room_for(length);
    out_.append(s, length);
  }

 private:
  void room_for(std::size_t more) {
    const std::size_t need = out_.size() + more;
    if (need > out_.capacity()) reserve_large(out_, std::max(need, 2 * out_.capacity()));
  }
  std::string& out_;
};

// Json::dump()'s own settings: no indentation, non-ASCII written as it is,
// invalid UTF-8 refused.
void dump_into(LibrarySerializer& s, const Json& value) { s.dump(value, false, false, 0); }

LibrarySerializer make_serializer(std::string& out) {
  return LibrarySerializer(std::make_shared<StringOutput>(out), ' ', nlohmann::detail::error_handler_t::strict);
}

// What the library writes for each ASCII character, asked of it once. The
// library looks at a string a byte at a time through a UTF-8 decoder, which
// held a large note's answer to a few hundred MB/s; here the runs of
// characters it writes as they are (nearly all of a note) are copied whole,
// and only the others take the library's own escape from this table. Bytes
// of multi-byte characters are written as they are, as the library writes
// them, once the whole string is known to be valid UTF-8.
struct Escapes {
  std::array<std::string, 128> of;  // empty for a character written as it is

  Escapes() {
    for (int c = 0; c < 128; ++c) {
      const std::string quoted = Json(std::string(1, static_cast<char>(c))).dump();
      const std::string inner = quoted.substr(1, quoted.size() - 2);
      if (inner != std::string(1, static_cast<char>(c))) of[c] = inner;
    }
  }
  bool plain(unsigned char c) const { return c >= 128 || of[c].empty(); }
};

const Escapes& escapes() {
  static const Escapes table;
  return table;
}

// Whether any of the eight bytes in `w` is below 0x20, a quote or a
// backslash: the characters JSON must escape. Exact as a yes or no, which is
// all that is asked of it.
bool may_escape(std::uint64_t w) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t below_space = (w - 0x20 * kOnes) & ~w & kHighs;
  return (below_space | has_zero(w ^ ('"' * kOnes)) | has_zero(w ^ ('\\' * kOnes))) != 0;
}

// `text` as a JSON string through `output`; `library` writes it instead when
// it is not valid UTF-8, so it is refused exactly as before.
void write_string(std::string_view text, nlohmann::detail::output_adapter_protocol<char>& output,
                  LibrarySerializer& library, Json& scratch) {
  if (!is_valid_utf8(text)) {
    scratch.get_ref<std::string&>().assign(text);
    dump_into(library, scratch);
    return;
  }
  const Escapes& table = escapes();
  output.write_character('"');
  const char* p = text.data();
  const char* const end = p + text.size();
  const char* run = p;
  while (p < end) {
    if (end - p >= 8) {
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (!may_escape(w)) {
        p += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(*p);
    if (table.plain(c)) {
      ++p;
      continue;
    }
    output.write_characters(run, static_cast<std::size_t>(p - run));
    const std::string& escaped = table.of[c];
    output.write_characters(escaped.data(), escaped.size());
    run = ++p;
  }
  output.write_characters(run, static_cast<std::size_t>(end - run));
  output.write_character('"');
}

}  // namespace

struct JsonWriter::Serializer {
  explicit Serializer(std::string& out) : output(out), s(make_serializer(out)) {}
  StringOutput output;  // the writer's own pieces, grown as the serialiser's are
  LibrarySerializer s;
};

JsonWriter::JsonWriter(std::size_t expected_bytes)
    : scratch_(std::string()), serializer_(std::make_unique<Serializer>(out_)) {
  reserve_large(out_, expected_bytes);
}

JsonWriter::~JsonWriter() = default;

void JsonWriter::raw(std::string_view json) { serializer_->output.write_characters(json.data(), json.size()); }

void JsonWriter::string(std::string_view text) { write_string(text, serializer_->output, serializer_->s, scratch_); }

void JsonWriter::value(const Json& value) { dump_into(serializer_->s, value); }

JsonText JsonWriter::take() { return JsonText{std::exchange(out_, std::string())}; }

std::string json_text(const Json& value) {
  return value.is_string() ? json_string(value.get_ref<const std::string&>()) : value.dump();
}

std::string json_string(std::string_view text) {
  // Quotes and the escapes of ordinary text (a newline or quote here and
  // there) fit in the room reserved; room not written costs nothing. A text
  // full of control characters outgrows it and the buffer grows as usual.
  JsonWriter out(text.size() + text.size() / 4 + 2);
  out.string(text);
  return std::move(out.take().bytes);
}

}  // namespace velmor::base
