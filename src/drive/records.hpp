#pragma once
// The JSON records Drive answers with, and how a reply body becomes one.
//
// A body is one JSON value and nothing after it. Keys match exactly; keys a
// record does not name are skipped. A key given twice in one object, at any
// depth, fails the whole reply: a plain JSON reader keeps the last of the
// two silently, and a reply that says two things is not one to act on. A
// required field that is missing, or any field of the wrong JSON type, fails
// the whole reply too; an optional field that is missing or null reads as
// absent; a list field that is missing reads as empty, but null there is
// wrong. A record may also come as an array of its fields in the order
// listed here (Drive never sends one).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velmor::drive {

// The MIME type that marks a Drive folder; every other type is a file.
inline constexpr std::string_view kFolderMime = "application/vnd.google-apps.folder";

// A reply that does not decode into the record its request expects.
class DecodeError : public CommandError {
 public:
  explicit DecodeError(const std::string& detail);
};

// One item of a listing.
struct DriveFile {
  std::string id;
  std::string name;
  std::string mime_type;
  std::optional<std::string> md5_checksum;
  std::optional<std::string> modified_time;
  std::optional<std::string> size;  // a decimal string: Drive sends 64-bit numbers as text
  // Asked for only by a listing of several folders at once.
  std::vector<std::string> parents;
  bool operator==(const DriveFile&) const = default;
};

struct ListResp {
  std::vector<DriveFile> files;
  std::optional<std::string> next_page_token;
};

struct IdResp {
  std::string id;
};

// A row of the child search, which asks for id and mimeType only.
struct ChildRow {
  std::string id;
  std::string mime_type;
};
using ChildRowList = std::vector<ChildRow>;

// A page of changes: only whether there are any counts.
struct ChangesResp {
  bool any_changes = false;
  std::optional<std::string> next_page_token;
};

struct TokResp {
  std::optional<std::string> start_page_token;
};

// A row of the lock-file listing.
struct LockRow {
  std::string id;
  std::optional<std::string> modified_time;
};
using LockRowList = std::vector<LockRow>;

// The metadata of one file as the re-check before a change reads it.
struct FileState {
  std::optional<std::string> md5_checksum;
  std::optional<bool> trashed;
  std::optional<std::string> size;  // a decimal string, as in a listing
};

// Drive's "about" reply as the account look-up reads it.
struct AboutUser {
  std::optional<std::string> email_address;
  std::optional<std::string> display_name;
};
struct About {
  std::optional<AboutUser> user;
};

ListResp decode_list(std::string_view body);
IdResp decode_id(std::string_view body);
ChildRowList decode_child_rows(std::string_view body);
ChangesResp decode_changes(std::string_view body);
TokResp decode_start_token(std::string_view body);
LockRowList decode_lock_rows(std::string_view body);
FileState decode_file_state(std::string_view body);
About decode_about(std::string_view body);

// The body that creates an item, and the metadata part of a multipart
// create: compact, keys in alphabetical order, "mimeType" only for a folder.
// Throws CommandError for a name that is not valid UTF-8.
std::string creation_body(std::string_view name, std::string_view parent_id, bool folder);

}  // namespace velmor::drive
