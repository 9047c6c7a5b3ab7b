#include "base/json_writer.hpp"

#include <algorithm>

#include "base/files.hpp"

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

void JsonWriter::string(std::string_view text) {
  // Copied into the one scratch value, whose room is reused: the library
  // escapes only from a value of its own.
  scratch_.get_ref<std::string&>().assign(text);
  dump_into(serializer_->s, scratch_);
}

void JsonWriter::value(const Json& value) { dump_into(serializer_->s, value); }

JsonText JsonWriter::take() { return JsonText{std::exchange(out_, std::string())}; }

std::string json_text(const Json& value) {
  std::string out;
  if (value.is_string()) {
    // Quotes and the escapes of ordinary text (a newline or quote here and
    // there) fit in the room reserved; room not written costs nothing. A text
    // full of control characters outgrows it and the buffer grows as usual.
    const std::size_t size = value.get_ref<const std::string&>().size();
    reserve_large(out, size + size / 4 + 2);
  }
  LibrarySerializer s = make_serializer(out);
  dump_into(s, value);
  return out;
}

}  // namespace velmor::base
