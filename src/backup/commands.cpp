#include "backup/commands.hpp"

#include "backup/full_backup.hpp"
#include "backup/kb_zip.hpp"
#include "backup/password.hpp"
#include "backup/rotation.hpp"

namespace velmor::backup {

void register_commands(CommandTable& t) {
  // Archives and their sealing stream through large files: the blocking pool.
  using S = std::string;
  using P = PathArg;  // a path or a name: refused with a NUL in it
  using OS = std::optional<std::string>;
  // A sealed backup's plain archive waits in the program's own cache folder.
  t.add("backup_read", Kind::Pool,
        [](App& app, P path, OS password) {
          return read_backup(path, password, app.paths().cache_dir, base::FileOps::real());
        },
        {"path", "password"});
  t.add(
      "backup_restore_kb", Kind::Pool,
      [](App& app, P path, OS password, P target) {
        return restore_kb(path, password, target, app.paths().cache_dir, base::FileOps::real());
      },
      {"path", "password", "target"});
  t.add(
      "backup_write", Kind::Pool,
      [](App& app, P target, std::string manifest, std::optional<P> kb_root,
         std::optional<std::string> password, std::optional<std::uint64_t> keep) {
        return write_backup(target, manifest, kb_root, password, keep, kIterations, kChunk, app.paths().cache_dir,
                            base::FileOps::real());
      },
      {"target", "manifest", "kbRoot", "password", "keep"});

  t.add(
      "write_rotating_backup", Kind::Task,
      [](P folder, P filename, S content, std::uint64_t keep) {
        write_rotating_backup(folder, filename, content, keep, base::FileOps::real());
      },
      {"folder", "filename", "content", "keep"});
  t.add("list_backup_files", Kind::Task, [](P folder) { return list_backup_files(folder, base::FileOps::real()); },
        {"folder"});
  t.add(
      "kb_backup_zip", Kind::Task,
      [](P root, P backup_folder, P filename, std::uint64_t keep) {
        kb_backup_zip(root, backup_folder, filename, keep, base::FileOps::real());
      },
      {"root", "backupFolder", "filename", "keep"});
  t.add("kb_list_backups", Kind::Task, [](P folder) { return kb_list_backups(folder, base::FileOps::real()); },
        {"backupFolder"});
  t.add(
      "kb_restore_zip", Kind::Task, [](P zip, P target) { return kb_restore_zip(zip, target, base::FileOps::real()); },
      {"zipPath", "targetFolder"});

  // A locked keyring shows its unlock prompt and waits for the user: never
  // on the main thread, which must keep drawing that prompt.
  t.add("autobackup_password_get", Kind::Pool, [](App& app) {
    return autobackup_password_get(*app.state<platform::Credentials>().store);
  });
  t.add(
      "autobackup_password_set", Kind::Pool,
      [](App& app, std::string password) {
        autobackup_password_set(*app.state<platform::Credentials>().store, password);
      },
      {"password"});
}

}  // namespace velmor::backup
