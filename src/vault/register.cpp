/*
 * Binds the vault's command names to its functions, so a call by name ends in a plain C++ call.
 * Each entry gives a name, a Kind, a lambda whose parameter types decide how the arguments are
 * read, and the argument names in the order of those parameters. An App& parameter has no name in
 * that list. Functions that touch files are handed the real FileOps here, the one place where it
 * is chosen for them.
 */
#include "base/text_file.hpp"
#include "vault/vault.hpp"

namespace velmor::vault {

void register_commands(CommandTable& t) {
  using S = std::string;
  using P = PathArg;  // a path or a name: refused with a NUL in it
  using OS = std::optional<std::string>;
  using OP = std::optional<PathArg>;
  using OB = std::optional<bool>;

  t.add("vault_list_files", Kind::Task, [](P path) { return vault_list_files(path, base::FileOps::real()); }, {"path"});
  t.add("read_text_file", Kind::Task, [](P path) { return base::read_text_file(path, base::FileOps::real()); }, {"path"});
  // Without `expect` the text simply replaces the file, and `device` and `ifUnchanged` play no
  // part. With it, a true `ifUnchanged` selects save_unless_changed, otherwise guarded_save runs.
  t.add("write_text_file", Kind::Task,
        [](P path, S content, OB atomic, OS expect, OS device, OB if_unchanged) {
          return write_text_file(path, content, atomic, std::move(expect), std::move(device), if_unchanged,
                                 base::FileOps::real());
        },
        {"path", "content", "atomic", "expect", "device", "ifUnchanged"});
  // Null answers both a missing file and a folder; path_is_dir tells them apart.
  t.add("file_stat", Kind::Task, [](P path) { return file_stat(path, base::FileOps::real()); }, {"path"});

  t.add("file_create", Kind::Task, [](P path, S content) { file_create(path, content, base::FileOps::real()); },
        {"path", "content"});
  t.add("folder_create", Kind::Task, [](P path) { folder_create(path, base::FileOps::real()); }, {"path"});
  t.add("file_rename", Kind::Task, [](P from, P to) { file_rename(from, to, base::FileOps::real()); }, {"from", "to"});
  t.add("file_delete", Kind::Task, [](P path) { file_delete(path, base::FileOps::real()); }, {"path"});
  t.add("path_is_dir", Kind::Task, [](P path) { return path_is_dir(path, base::FileOps::real()); }, {"path"});

  // The answer is the name really taken: "a b.png" becomes "a-b.png", or "a-b-1.png" when that is
  // in use.
  t.add("copy_file_into", Kind::Task, [](P src, P dest) { return copy_file_into(src, dest, base::FileOps::real()); },
        {"src", "destDir"});
  t.add("save_image_bytes", Kind::Task,
        [](P dest, S stem, S ext, S data) { return save_image_bytes(dest, stem, ext, data, base::FileOps::real()); },
        {"destDir", "stem", "ext", "dataBase64"});
  t.add("write_binary_file", Kind::Task, [](P path, S data) { write_binary_file(path, data, base::FileOps::real()); },
        {"path", "dataBase64"});
  t.add("save_downloaded_file", Kind::Task,
        [](P path, S data) { save_downloaded_file(path, data, base::FileOps::real()); }, {"path", "dataBase64"});
  // The path travels inside the body, ended by the first NUL: with "a.png" the data starts at byte
  // 6.
  t.add("save_downloaded_bytes", Kind::Task,
        [](RawBody body) { save_downloaded_bytes(body.bytes, base::FileOps::real()); }, {"body"});

  t.add("open_external", Kind::Task, [](App& app, P url) { open_external(app, url, base::FileOps::real()); }, {"url"});
  t.add("reveal_in_explorer", Kind::Task,
        [](App& app, P path) { reveal_in_explorer(app, path, base::FileOps::real()); }, {"path"});
  t.add("open_html_in_browser", Kind::Task,
        [](App& app, OP path, S content) { open_html_in_browser(app, path, content, base::FileOps::real()); },
        {"path", "content"});
  t.add("list_system_fonts", Kind::Pool, [] { return list_system_fonts(); });
  t.add("read_clipboard_html", Kind::Main, [](App& app) { return read_clipboard_html(app); });
  t.add("device_default_name", Kind::Main, [] { return device_default_name(); });
}

}  // namespace velmor::vault
