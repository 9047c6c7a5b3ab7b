// Paths and names with a NUL inside are refused by the argument decoder,
// for every command, before any body runs; text that is not a path (a
// note's content) passes with any character.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>

#include "app/commands.hpp"
#include "shell/command_table.hpp"
#include "support/file_helpers.hpp"
#include "support/test_app.hpp"

using namespace velmor;
using velmor::testing::call;
using velmor::testing::TempDir;
using velmor::testing::TestApp;
using velmor::testing::TestExecutor;

namespace {

using Key = std::pair<std::string, std::string>;  // command, argument key

// Every argument that names a file, a folder or a part of a file's name.
const std::set<Key> kPathKeys = {
    {"backup_read", "path"},          {"backup_restore_kb", "path"},  {"backup_restore_kb", "target"},
    {"backup_write", "target"},       {"backup_write", "kbRoot"},     {"copy_file_into", "src"},
    {"copy_file_into", "destDir"},    {"file_create", "path"},        {"file_delete", "path"},
    {"file_rename", "from"},          {"file_rename", "to"},          {"file_stat", "path"},
    {"filter_supported_paths", "paths"}, {"folder_create", "path"},   {"kb_backup_zip", "root"},
    {"kb_backup_zip", "backupFolder"}, {"kb_backup_zip", "filename"}, {"kb_create", "root"},
    {"kb_create", "filename"},        {"kb_list", "root"},            {"kb_list_backups", "backupFolder"},
    {"kb_restore_zip", "zipPath"},    {"kb_restore_zip", "targetFolder"}, {"kb_search", "root"},
    {"list_backup_files", "folder"},  {"mobile_trash", "root"},       {"mobile_trash", "path"},
    {"mobile_list_trash", "root"},    {"mobile_restore_trash", "root"}, {"mobile_restore_trash", "trashedName"},
    {"mobile_delete_trash", "root"},  {"mobile_delete_trash", "trashedName"}, {"mobile_empty_trash", "root"},
    {"mobile_list_dir", "dir"},       {"ocr_image", "path"},
    {"open_external", "url"},         {"open_html_in_browser", "path"},
    {"path_is_dir", "path"},          {"read_text_file", "path"},     {"reveal_in_explorer", "path"},
    {"save_downloaded_file", "path"}, {"save_image_bytes", "destDir"}, {"vault_list_files", "path"},
    {"sync_pending", "localRoot"},    {"sync_pending", "remoteKey"},
    {"sync_folders", "localRoot"},    {"sync_folders", "remoteRoot"},   {"drive_sync", "localRoot"},
    {"write_binary_file", "path"},    {"write_rotating_backup", "folder"},
    {"write_rotating_backup", "filename"}, {"write_text_file", "path"},
};

// Text that never reaches a system call as a path: any character may come.
// The picture name's parts and the device label are cleaned into a name by
// their bodies, which drop or replace every character a name cannot hold.
const std::set<Key> kTextKeys = {
    {"backup_decrypt", "password"}, {"backup_encrypt", "plaintext"}, {"backup_encrypt", "password"},
    {"backup_read", "password"},    {"backup_restore_kb", "password"}, {"backup_write", "manifest"},
    // Goes to the keyring as text; its own store refuses a NUL.
    {"autobackup_password_set", "password"},
    // An address that is only read for its query, never opened.
    {"google_ios_complete", "callbackUrl"},
    {"backup_write", "password"},   {"file_create", "content"},      {"kb_create", "content"},
    {"kb_search", "query"},         {"open_html_in_browser", "content"}, {"save_downloaded_file", "dataBase64"},
    {"save_image_bytes", "stem"},   {"save_image_bytes", "ext"},     {"save_image_bytes", "dataBase64"},
    {"sync_set_hold", "module"},     {"sync_set_hold", "paths"},
    {"sync_folders", "module"},     {"sync_folders", "device"},      {"sync_folders", "hold"},
    {"drive_sync", "module"},       {"drive_sync", "device"},        {"drive_sync", "hold"},
    // A folder path on Drive: its segments become names in Drive's queries, quoted there.
    {"drive_sync", "driveFolder"},
    // The export's target is checked by its body, whose outcome (a NUL
    // included) the page hears through the export's event.
    {"export_pdf_native", "outputPath"}, {"export_pdf_native", "html"}, {"print_native", "html"},
    {"write_binary_file", "dataBase64"}, {"write_rotating_backup", "content"},
    {"write_text_file", "content"}, {"write_text_file", "expect"},  {"write_text_file", "device"},
};

// Phone-only commands answer their fixed refusal here and touch nothing.
bool phone_only(const std::string& name) {
  return name.starts_with("ext_vault_") || name.starts_with("mobile_export_");
}

const std::string kNulPath("/tmp/velmor-nul\0/../etc/x.md", 28);

// Arguments that decode, with a NUL in `key` alone.
Json args_with_nul(const Json& entry, const std::string& key) {
  Json args = Json::object();
  for (const Json& a : entry["args"]) {
    const std::string k = a["key"], type = a["type"];
    if (type == "string") {
      args[k] = k == key ? kNulPath : "x";
    } else if (type == "string[]") {
      args[k] = k == key ? Json::array({"/tmp/a.md", kNulPath}) : Json::array();
    } else if (type == "boolean") {
      args[k] = false;
    } else if (type == "integer") {
      args[k] = 1;
    } else {
      args[k] = Json::object();
    }
  }
  return args;
}

TEST(PathArguments, ANulInAnyPathOrNameIsRefusedBeforeTheBodyRuns) {
  TestApp app;
  TestExecutor exec;
  CommandTable table;
  register_all_commands(table);
  std::set<Key> seen;
  for (const Json& entry : table.schema()) {
    const std::string name = entry["name"];
    if (!entry["built"].get<bool>() || phone_only(name)) continue;
    for (const Json& a : entry["args"]) {
      const std::string key = a["key"], type = a["type"];
      if (type != "string" && type != "string[]") continue;
      const Key k{name, key};
      seen.insert(k);
      EXPECT_TRUE(kPathKeys.count(k) || kTextKeys.count(k)) << name << " " << key << " is neither path nor text";
      if (!kPathKeys.count(k)) continue;
      EXPECT_EQ(call(table, app, exec, name, args_with_nul(entry, key)),
                Answer::failure("invalid args `" + key + "` for command `" + name +
                                "`: a path or name cannot contain a NUL character"));
    }
  }
  for (const Key& k : kPathKeys) EXPECT_TRUE(seen.count(k)) << k.first << " " << k.second << " is not a command's key";
}

TEST(PathArguments, ANotesTextMayHoldANul) {
  TempDir dir;
  TestApp app;
  TestExecutor exec;
  CommandTable table;
  register_all_commands(table);
  const std::string text("before\0after", 12);
  const std::string note = (dir / "note.md").string(), created = (dir / "created.md").string();
  EXPECT_TRUE(call(table, app, exec, "write_text_file", Json{{"path", note}, {"content", text}}).ok);
  EXPECT_TRUE(call(table, app, exec, "file_create", Json{{"path", created}, {"content", text}}).ok);
  const Answer kb = call(table, app, exec, "kb_create",
                         Json{{"root", dir.path().string()}, {"filename", "entry.md"}, {"content", text}});
  EXPECT_TRUE(kb.ok) << kb.text;
  for (const std::string& path : {note, created, (dir / "entry.md").string()}) {
    EXPECT_EQ(velmor::testing::slurp(path), text) << path;
  }
}

}  // namespace
