#include "drive/records.hpp"

#include <set>

#include <nlohmann/json.hpp>


namespace velmor::drive {

namespace {

using nlohmann::json;

// Parses the whole body; a key twice in one object at any depth fails it.
json parse_strict(std::string_view body) {
  std::vector<std::set<std::string>> open;  // the keys of each object being read
  std::optional<std::string> twice;
  auto watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        open.emplace_back();
        break;
      case json::parse_event_t::object_end:
        open.pop_back();
        break;
      case json::parse_event_t::key:
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && !twice) {
          twice = parsed.get<std::string>();
        }
        break;
      default:
        break;
    }
    return true;
  };
  json value;
  try {
    value = json::parse(body.begin(), body.end(), watch);
  } catch (const json::exception& e) {
    throw DecodeError(e.what());
  }
  if (twice) throw DecodeError("duplicate field \"" + *twice + "\"");
  return value;
}

// The fields of one record, given as an object or as an array in field order.
class Fields {
 public:
  Fields(const json& value, std::string_view record, std::size_t count) : value_(value), record_(record) {
    if (value.is_array()) {
      if (value.size() > count) fail("too many elements");
    } else if (!value.is_object()) {
      fail("expected an object, found " + std::string(value.type_name()));
    }
  }

  std::string required_string(const char* key, std::size_t index) const {
    const json* v = find(key, index);
    if (!v) fail("missing field \"" + std::string(key) + "\"");
    return string_of(*v, key);
  }

  std::optional<std::string> optional_string(const char* key, std::size_t index) const {
    const json* v = find(key, index);
    if (!v || v->is_null()) return std::nullopt;
    return string_of(*v, key);
  }

  std::optional<bool> optional_bool(const char* key, std::size_t index) const {
    const json* v = find(key, index);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_boolean()) wrong_type(*v, key, "a boolean");
    return v->get<bool>();
  }

  // A list that reads as empty when missing; null is a wrong type.
  const json* list(const char* key, std::size_t index) const {
    const json* v = find(key, index);
    if (v && !v->is_array()) wrong_type(*v, key, "an array");
    return v;
  }

 private:
  const json* find(const char* key, std::size_t index) const {
    if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
    auto it = value_.find(key);
    return it == value_.end() ? nullptr : &*it;
  }
  std::string string_of(const json& v, const char* key) const {
    if (!v.is_string()) wrong_type(v, key, "a string");
    return v.get<std::string>();
  }
  [[noreturn]] void wrong_type(const json& v, const char* key, const char* expected) const {
    fail("invalid type " + std::string(v.type_name()) + " for \"" + key + "\", expected " + expected);
  }
  [[noreturn]] void fail(const std::string& what) const { throw DecodeError(what + " in " + std::string(record_)); }

  const json& value_;
  std::string_view record_;
};

DriveFile file_of(const json& v) {
  Fields f(v, "a file", 7);
  DriveFile out;
  out.id = f.required_string("id", 0);
  out.name = f.required_string("name", 1);
  out.mime_type = f.required_string("mimeType", 2);
  out.md5_checksum = f.optional_string("md5Checksum", 3);
  out.modified_time = f.optional_string("modifiedTime", 4);
  out.size = f.optional_string("size", 5);
  if (const json* parents = f.list("parents", 6)) {
    for (const auto& p : *parents) {
      if (!p.is_string()) throw DecodeError("invalid type " + std::string(p.type_name()) + " in \"parents\"");
      out.parents.push_back(p.get<std::string>());
    }
  }
  return out;
}

template <class Row, class Each>
std::vector<Row> rows(const json* list, Each each) {
  std::vector<Row> out;
  if (!list) return out;
  out.reserve(list->size());
  for (const auto& v : *list) out.push_back(each(v));
  return out;
}

// The body read as one record of `count` fields, handed to `build`.
template <class Build>
auto decoded(std::string_view body, const char* record, std::size_t count, Build build) {
  const json v = parse_strict(body);
  return build(Fields(v, record, count));
}

// A reply {"files": [rows of two fields]}.
template <class Row, class Build>
std::vector<Row> file_rows(std::string_view body, const char* record, Build build) {
  return decoded(body, record, 1, [&](const Fields& f) {
    return rows<Row>(f.list("files", 0), [&](const json& r) { return build(Fields(r, "a row", 2)); });
  });
}

}  // namespace

DecodeError::DecodeError(const std::string& detail)
    : CommandError("The reply from Google Drive could not be read: " + detail) {}

ListResp decode_list(std::string_view body) {
  return decoded(body, "a file list", 2, [](const Fields& f) {
    return ListResp{rows<DriveFile>(f.list("files", 0), file_of), f.optional_string("nextPageToken", 1)};
  });
}

IdResp decode_id(std::string_view body) {
  return decoded(body, "a created item", 1, [](const Fields& f) { return IdResp{f.required_string("id", 0)}; });
}

ChildRowList decode_child_rows(std::string_view body) {
  return file_rows<ChildRow>(body, "a search reply", [](const Fields& f) {
    return ChildRow{f.required_string("id", 0), f.required_string("mimeType", 1)};
  });
}

ChangesResp decode_changes(std::string_view body) {
  return decoded(body, "a change page", 2, [](const Fields& f) {
    const json* changes = f.list("changes", 0);
    return ChangesResp{changes && !changes->empty(), f.optional_string("nextPageToken", 1)};
  });
}

TokResp decode_start_token(std::string_view body) {
  return decoded(body, "a start cursor", 1,
                 [](const Fields& f) { return TokResp{f.optional_string("startPageToken", 0)}; });
}

LockRowList decode_lock_rows(std::string_view body) {
  return file_rows<LockRow>(body, "a lock listing", [](const Fields& f) {
    return LockRow{f.required_string("id", 0), f.optional_string("modifiedTime", 1)};
  });
}

FileState decode_file_state(std::string_view body) {
  return decoded(body, "a file's state", 2, [](const Fields& f) {
    return FileState{f.optional_string("md5Checksum", 0), f.optional_bool("trashed", 1)};
  });
}

std::string creation_body(std::string_view name, std::string_view parent_id, bool folder) {
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (folder) body["mimeType"] = std::string(kFolderMime);
  body["name"] = std::string(name);
  body["parents"] = nlohmann::ordered_json::array({std::string(parent_id)});
  try {
    return body.dump();
  } catch (const nlohmann::ordered_json::exception&) {
    throw CommandError("A Drive name must be valid UTF-8.");
  }
}

}  // namespace velmor::drive
