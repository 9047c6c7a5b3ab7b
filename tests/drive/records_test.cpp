// Drive's reply records: what decodes, what fails the whole reply, and the
// body that creates an item.
#include "drive/records.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace velmor;
using namespace velmor::drive;

namespace {

// One decode: nullopt when it failed, else a short account of the record.
using Decode = std::function<std::string(std::string_view)>;

std::string files_of(std::string_view body) {
  ListResp r = decode_list(body);
  std::string out;
  for (const auto& f : r.files) {
    out += "[" + f.id + "|" + f.name + "|" + f.mime_type + "|" + f.md5_checksum.value_or("-") + "|" +
           f.modified_time.value_or("-") + "|" + f.size.value_or("-") + "]";
  }
  return out + " next=" + r.next_page_token.value_or("-");
}

const Decode kList = files_of;
const Decode kId = [](std::string_view b) { return decode_id(b).id; };
const Decode kChanges = [](std::string_view b) {
  ChangesResp c = decode_changes(b);
  return std::string(c.any_changes ? "changes" : "none") + " next=" + c.next_page_token.value_or("-");
};
const Decode kStart = [](std::string_view b) { return decode_start_token(b).start_page_token.value_or("-"); };
const Decode kRows = [](std::string_view b) {
  std::string out;
  for (const auto& r : decode_child_rows(b)) out += r.id + ":" + r.mime_type + " ";
  return out;
};
const Decode kLocks = [](std::string_view b) {
  std::string out;
  for (const auto& r : decode_lock_rows(b)) out += r.id + "@" + r.modified_time.value_or("-") + " ";
  return out;
};
const Decode kState = [](std::string_view b) {
  FileState s = decode_file_state(b);
  return s.md5_checksum.value_or("-") + (s.trashed ? (*s.trashed ? " trashed" : " kept") : " -");
};

TEST(DriveRecords, DecodeTable) {
  struct Case {
    const char* what;
    const Decode* decode;
    std::string body;
    std::optional<std::string> want;  // nullopt: the reply fails
  } cases[] = {
      {"an empty listing is a last page", &kList, "{}", " next=-"},
      {"white space around the value", &kList, " \n{\"files\":[]}\t ", " next=-"},
      {"files null is a type error", &kList, R"({"files":null})", std::nullopt},
      {"a Google document: no digest, no size", &kList,
       R"({"files":[{"id":"d","name":"Doc","mimeType":"application/vnd.google-apps.document"}]})",
       "[d|Doc|application/vnd.google-apps.document|-|-|-] next=-"},
      {"a size given as a number fails the page", &kList,
       R"({"files":[{"id":"a","name":"a.md","mimeType":"t","size":1024}]})", std::nullopt},
      {"an item without a name fails the page", &kList, R"({"files":[{"id":"a","mimeType":"t"}]})", std::nullopt},
      {"unknown keys are skipped", &kList,
       R"({"kind":"drive#fileList","files":[{"kind":"drive#file","id":"a","name":"a.md","mimeType":"t","x":{"y":[1]}}]})",
       "[a|a.md|t|-|-|-] next=-"},
      {"a null next page token is the last page", &kList, R"({"files":[],"nextPageToken":null})", " next=-"},
      {"a null optional field is absent", &kList,
       R"({"files":[{"id":"a","name":"a.md","mimeType":"t","md5Checksum":null}]})", "[a|a.md|t|-|-|-] next=-"},
      {"escapes are resolved", &kList, R"({"files":[{"id":"a","name":"O'Brien \u00e9\\.md","mimeType":"t"}]})",
       "[a|O'Brien \xC3\xA9\\.md|t|-|-|-] next=-"},
      {"nothing may follow the value", &kList, "{} {}", std::nullopt},
      {"not JSON at all", &kList, "<html>", std::nullopt},
      {"an array is not a listing", &kList, "[1,2,3]", std::nullopt},
      {"a record as an array of its fields", &kId, R"(["x1"])", "x1"},
      {"a create reply without an id", &kId, R"({"kind":"drive#file"})", std::nullopt},
      {"an id of the wrong type", &kId, R"({"id":7})", std::nullopt},
      {"a change element is not looked at", &kChanges, R"({"changes":[{"fileId":"x"}]})", "changes next=-"},
      {"no changes, but more pages", &kChanges, R"({"changes":[],"nextPageToken":"9"})", "none next=9"},
      {"changes missing reads as none", &kChanges, R"({"newStartPageToken":"12"})", "none next=-"},
      {"a start cursor", &kStart, R"({"startPageToken":"42"})", "42"},
      {"no start cursor", &kStart, "{}", "-"},
      {"child rows", &kRows, R"({"files":[{"id":"a","mimeType":"m"},{"id":"b","mimeType":"n"}]})", "a:m b:n "},
      {"a child row without its type", &kRows, R"({"files":[{"id":"a"}]})", std::nullopt},
      {"lock rows, one without a time", &kLocks, R"({"files":[{"id":"l1","modifiedTime":"t"},{"id":"l2"}]})",
       "l1@t l2@- "},
      {"a file's state", &kState, R"({"md5Checksum":"abc","trashed":true})", "abc trashed"},
      {"trashed given as text", &kState, R"({"trashed":"true"})", std::nullopt},
      // A key given twice says two things; no level of the reply may.
      {"a key twice at the top", &kId, R"({"id":"a","id":"b"})", std::nullopt},
      {"a key twice in an item", &kList, R"({"files":[{"id":"a","name":"n","name":"m","mimeType":"t"}]})",
       std::nullopt},
      {"a key twice deep inside a skipped key", &kList, R"({"files":[],"x":{"y":[{"z":1,"z":2}]}})", std::nullopt},
      {"a key twice in an array of arrays", &kChanges, R"({"changes":[[{"a":1,"a":1}]]})", std::nullopt},
      {"the same key in two objects is fine", &kList,
       R"({"files":[{"id":"a","name":"n","mimeType":"t"},{"id":"b","name":"n","mimeType":"t"}]})",
       "[a|n|t|-|-|-][b|n|t|-|-|-] next=-"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> got;
    std::string error;
    try {
      got = (*c.decode)(c.body);
    } catch (const DecodeError& e) {
      error = e.what();
    }
    EXPECT_EQ(got, c.want) << c.what;
    if (!c.want) {
      EXPECT_TRUE(error.starts_with("The reply from Google Drive could not be read: ")) << c.what << ": " << error;
    }
  }
}

TEST(DriveRecords, CreationBodyIsCompactSortedAndOnlyJsonEscaped) {
  EXPECT_EQ(creation_body("notes", "root", true),
            R"({"mimeType":"application/vnd.google-apps.folder","name":"notes","parents":["root"]})");
  EXPECT_EQ(creation_body("O'Brien \"x\" \xC3\xA9.md", "p1", false),
            R"({"name":"O'Brien \"x\" )" "\xC3\xA9" R"(.md","parents":["p1"]})");
  EXPECT_THROW(creation_body("bad\xFF.md", "p1", false), CommandError);
}

}  // namespace
