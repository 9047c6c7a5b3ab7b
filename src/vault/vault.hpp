#pragma once
// The vault's file commands: listing a vault as a tree, reading and saving
// notes, creating, renaming and trashing files and folders, storing pictures
// and other bytes under free names, and handing links and files to the
// desktop. Every path is an absolute UTF-8 string exactly as the page sent it;
// the core keeps no state between calls. Each body reaches the disk through
// `ops`; the command table registers them with the machine's own calls. A
// note is read by base::read_text_file, the reader the page's file plugin
// shares.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"
#include "base/json.hpp"
#include "base/json_writer.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"

namespace velmor::vault {

void register_commands(CommandTable& table);

// --- listing and text files --------------------------------------------------

// The root "folder" node of the tree under `path`: folders first, then files,
// each group by name with A to Z folded; links, sockets, pipes, devices and
// dot-folders left out. Written out as the answer's JSON while the tree is
// walked: a large vault's tree is never held as values.
base::JsonText vault_list_files(const std::string& path, const base::FileOps& ops);

// Every save is crash-safe (`atomic` is accepted but no longer changes how).
// With `expect` the save is guarded and may answer a conflict copy's name;
// with `expect` and `if_unchanged` it writes nothing over a file that holds
// other text and fails with sync::kChangedOnDisk instead.
std::optional<std::string> write_text_file(const std::string& path, const std::string& content,
                                           std::optional<bool> atomic, std::optional<std::string> expect,
                                           std::optional<std::string> device, std::optional<bool> if_unchanged,
                                           const base::FileOps& ops);

// {"mtime_ms", "size"}, or null for a folder or a missing file in a folder
// that is there; "UNREACHABLE: ..." when the place itself cannot be reached.
std::optional<Json> file_stat(const std::string& path, const base::FileOps& ops);

// --- file and folder operations ----------------------------------------------

void file_create(const std::string& path, const std::string& content, const base::FileOps& ops);
void folder_create(const std::string& path, const base::FileOps& ops);
void file_rename(const std::string& from, const std::string& to, const base::FileOps& ops);
void file_delete(const std::string& path, const base::FileOps& ops);
bool path_is_dir(const std::string& path, const base::FileOps& ops);

// --- pictures, binary files and downloads ------------------------------------

std::string copy_file_into(const std::string& src, const std::string& dest_dir,
                           const base::FileOps& ops);
std::string save_image_bytes(const std::string& dest_dir, const std::string& stem, const std::string& ext,
                             const std::string& data_base64, const base::FileOps& ops);
void write_binary_file(const std::string& path, const std::string& data_base64,
                       const base::FileOps& ops);
void save_downloaded_file(const std::string& path, const std::string& data_base64,
                          const base::FileOps& ops);
// The same save with the bytes as they are: the body is the path (UTF-8), a
// NUL, then the file's bytes. A path never holds a NUL, so the first one ends
// it; a large attachment then crosses without base64 or JSON on either side.
void save_downloaded_bytes(const std::vector<std::uint8_t>* body, const base::FileOps& ops);

// The name parts save_image_bytes keeps: ASCII letters, digits, "-" and "_";
// any other character becomes one "-", and "-" is trimmed from the ends.
std::string clean_stem(std::string_view stem);  // "pasted" when nothing is left
std::string clean_ext(std::string_view ext);    // "png" when nothing is left

// The extended attribute that marks a saved attachment as downloaded, and
// its value.
inline constexpr const char* kOriginAttribute = "user.xdg.origin.url";
inline constexpr const char* kOriginValue = "Velmor";

// --- desktop services --------------------------------------------------------

void open_external(App& app, const std::string& url, const base::FileOps& ops);
void reveal_in_explorer(App& app, const std::string& path, const base::FileOps& ops);
void open_html_in_browser(App& app, const std::optional<std::string>& path, const std::string& content,
                          const base::FileOps& ops);
std::vector<std::string> list_system_fonts();
std::string read_clipboard_html(App& app);
std::string device_default_name();

// Where open_html_in_browser puts its page: a folder of the user's own cache
// that nobody else can enter.
std::string preview_file_path(App& app, const base::FileOps& ops);

// Family names sorted by their Unicode lower-case form (stable), adjacent
// exact repeats dropped, names beginning with "." left out.
std::vector<std::string> sort_font_families(std::vector<std::string> names);

}  // namespace velmor::vault
