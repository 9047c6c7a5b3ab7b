/*
 * Fills the command table with the ext_vault commands, all of which end in the same CommandError.
 * Each handler takes its strings by value and ignores them, so no handler touches a folder. The
 * names in braces pair by position with the handler's parameters, so both must change together.
 */
#include "ext_vault/commands.hpp"

#include "plugins/folder_bookmarks/fsbookmark.hpp"

namespace velmor::ext_vault {

namespace {
using S = std::string;
// Being noreturn lets the handlers below declare a Json result without a return statement.
[[noreturn]] void refuse() { throw CommandError(fsbookmark::desktop_error()); }
}  // namespace

void register_commands(CommandTable& t) {
  // The explicit Json result is needed: a body that only calls refuse() would otherwise deduce
  // void.
  t.add("ext_vault_pick", Kind::Task, []() -> Json { refuse(); });
  t.add("ext_vault_forget", Kind::Task, [](S) -> Json { refuse(); }, {"bookmarkId"});
  t.add("ext_vault_list", Kind::Task, [](S, S) -> Json { refuse(); }, {"bookmarkId", "relDir"});
  t.add("ext_vault_read", Kind::Task, [](S, S) -> Json { refuse(); }, {"bookmarkId", "relPath"});
  t.add("ext_vault_read_bytes", Kind::Task, [](S, S) -> Json { refuse(); }, {"bookmarkId", "relPath"});
  t.add("ext_vault_write", Kind::Task, [](S, S, S) -> Json { refuse(); },
        {"bookmarkId", "relPath", "content"});
  t.add("ext_vault_create", Kind::Task, [](S, S, S) -> Json { refuse(); },
        {"bookmarkId", "relPath", "content"});
  t.add("ext_vault_mkdir", Kind::Task, [](S, S) -> Json { refuse(); }, {"bookmarkId", "relDir"});
  t.add("ext_vault_trash", Kind::Task, [](S, S) -> Json { refuse(); }, {"bookmarkId", "relPath"});
  t.add("ext_vault_list_trash", Kind::Task, [](S) -> Json { refuse(); }, {"bookmarkId"});
  t.add("ext_vault_restore_trash", Kind::Task, [](S, S) -> Json { refuse(); },
        {"bookmarkId", "trashedName"});
  t.add("ext_vault_delete_trash", Kind::Task, [](S, S) -> Json { refuse(); },
        {"bookmarkId", "trashedName"});
  // Three strings, three names: the source path comes before the target.
  t.add("ext_vault_rename", Kind::Task, [](S, S, S) -> Json { refuse(); },
        {"bookmarkId", "fromRel", "toRel"});
  t.add("ext_vault_empty_trash", Kind::Task, [](S) -> Json { refuse(); }, {"bookmarkId"});
}

}  // namespace velmor::ext_vault
