// Creating, renaming and trashing notes and folders. Each change is made so
// that it cannot replace something that appeared under the new name since the
// existence check: the check gives the user's message, the system call holds
// the line.
#include <sys/stat.h>

#include <cerrno>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/new_file.hpp"
#include "platform/trash.hpp"
#include "vault/util.hpp"
#include "vault/vault.hpp"

namespace velmor::vault {

namespace fs = std::filesystem;

namespace {

bool exists(const std::string& path, const base::FileOps& ops) {
  struct stat st;
  return ops.stat(path.c_str(), &st) == 0;
}

void create_parent(const std::string& path, const base::FileOps& ops) {
  const fs::path parent = parent_of(path);
  if (!parent.empty()) base::create_folders(parent, ops);
}

}  // namespace

void file_create(const std::string& path, const std::string& content, const base::FileOps& ops) {
  if (exists(path, ops)) throw CommandError("File already exists: " + path);
  create_parent(path, ops);
  if (!base::write_new_file(path, std::string_view(content), std::nullopt, ops)) {
    throw CommandError("File already exists: " + path);
  }
}

void folder_create(const std::string& path, const base::FileOps& ops) {
  if (exists(path, ops)) throw CommandError("Folder already exists: " + path);
  create_parent(path, ops);
  if (ops.mkdir(path.c_str(), 0777) != 0) {
    if (errno == EEXIST) throw CommandError("Folder already exists: " + path);
    throw IoError(errno);
  }
}

void file_rename(const std::string& from, const std::string& to, const base::FileOps& ops) {
  if (!exists(from, ops)) throw CommandError("Source does not exist: " + from);
  if (exists(to, ops)) throw CommandError("Target already exists: " + to);
  create_parent(to, ops);
  if (base::rename_no_replace(from.c_str(), to.c_str(), ops) != 0) {
    if (errno == EEXIST) throw CommandError("Target already exists: " + to);
    throw IoError(errno);
  }
}

void file_delete(const std::string& path, const base::FileOps& ops) {
  if (!exists(path, ops)) throw CommandError("Path does not exist: " + path);
  // The folder part is resolved, the last name is not: a symbolic link goes
  // to the trash itself, never the file it points at.
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) throw IoError(ec.value());
  fs::path target = absolute;
  const std::string name = final_name(absolute.native());
  if (!name.empty()) {
    fs::path folder = fs::canonical(parent_of(absolute.native()), ec);
    if (!ec) target = folder / name;
  }
  platform::move_to_trash(target);
}

bool path_is_dir(const std::string& path, const base::FileOps& ops) {
  struct stat st;
  return ops.stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace velmor::vault
