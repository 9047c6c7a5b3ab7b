/*
 * Turns Drive's reply bodies into typed records and builds the JSON body that creates an item. The
 * decode functions all run through decoded(), which parses the text strictly, wraps the value in a
 * field reader and hands that to a small builder. Row lists go through rows(), and the two-field
 * row replies through file_rows() on top of both. Nothing is shared between calls, and a malformed
 * reply reaches the caller as one DecodeError, never as a partly filled record.
 */
#include "drive/records.hpp"

#include <nlohmann/json.hpp>

#include "base/json_record.hpp"

namespace velmor::drive {

namespace {

using nlohmann::json;
using Fields = base::RecordFields;

// The number beside each key is its place when the record comes as an array, and 7 is the field
// count, so a new field must change both.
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
      // Checked before the read: get on a non-string throws the JSON library's own exception,
      // which decoded() does not catch.
      if (!p.is_string()) f.fail("invalid type " + std::string(p.type_name()) + " in \"parents\"");
      out.parents.push_back(p.get<std::string>());
    }
  }
  return out;
}

// A null pointer stands for a missing list and gives no rows. Order is kept, and one row that
// throws fails the whole list.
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
  // The builder runs inside the try, so a wrong field and a wrong syntax end as the same error
  // type. Its result must own its data, because the parsed value dies on return.
  try {
    const json v = base::parse_strict(body);
    return build(Fields(v, record, count));
  } catch (const base::RecordError& e) {
    throw DecodeError(e.what());
  }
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
    // The rows themselves are not decoded: a missing list and [] both give false, [{}] gives true.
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
  return decoded(body, "a file's state", 3, [](const Fields& f) {
    // An absent "trashed" stays empty instead of becoming false, so the caller can tell the two
    // apart.
    return FileState{f.optional_string("md5Checksum", 0), f.optional_bool("trashed", 1), f.optional_string("size", 2)};
  });
}

About decode_about(std::string_view body) {
  return decoded(body, "an about reply", 1, [](const Fields& f) {
    About out;
    // A missing user leaves the whole record empty, while {"user": {}} gives a user with both
    // fields absent.
    if (const json* user = f.optional_object("user", 0)) {
      const Fields u(*user, "a user", 2);
      out.user = AboutUser{u.optional_string("emailAddress", 0), u.optional_string("displayName", 1)};
    }
    return out;
  });
}

std::string creation_body(std::string_view name, std::string_view parent_id, bool folder) {
  // This JSON type keeps insertion order, so the order of the assignments below is the order sent:
  // a file "a.md" in folder "p1" gives {"name":"a.md","parents":["p1"]}.
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  if (folder) body["mimeType"] = std::string(kFolderMime);
  body["name"] = std::string(name);
  body["parents"] = nlohmann::ordered_json::array({std::string(parent_id)});
  try {
    // Invalid UTF-8 is noticed only here, when the text is written out, not when the name is
    // assigned.
    return body.dump();
  } catch (const nlohmann::ordered_json::exception&) {
    throw CommandError("A Drive name must be valid UTF-8.");
  }
}

}  // namespace velmor::drive
