// Creating, renaming and trashing notes and folders. Each change is made so
// that it cannot replace something that appeared under the new name since the
// existence check: the check gives the user's message, the system call holds
// the line.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/error.hpp"
#include "vault/util.hpp"
#include "vault/vault.hpp"
#include "platform/trash.hpp"
#include "sync/new_file.hpp"

namespace velmor::vault {

namespace fs = std::filesystem;

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

void create_parent(const std::string& path) {
  const fs::path parent = parent_of(path);
  if (!parent.empty()) create_folders(parent);
}

// rename() that fails with EEXIST instead of replacing an existing target.
int rename_no_replace(const char* from, const char* to) {
  if (::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return -1;
  // A file system without the flag. A file can still move without replacing
  // anything: a second name first, then the old one dropped.
  struct stat st;
  if (::lstat(from, &st) != 0) return -1;
  if (!S_ISDIR(st.st_mode)) {
    if (::link(from, to) == 0) return ::unlink(from);
    if (errno == EEXIST) return -1;
  }
  // A folder (or a file system without hard links): rename() cannot replace
  // a folder with content or a file by a folder, so little is at stake.
  struct stat target;
  if (::lstat(to, &target) == 0) {
    errno = EEXIST;
    return -1;
  }
  return ::rename(from, to);
}

}  // namespace

void file_create(const std::string& path, const std::string& content) {
  if (exists(path)) throw CommandError("File already exists: " + path);
  create_parent(path);
  if (!sync::write_new_file(path, std::string_view(content))) {
    throw CommandError("File already exists: " + path);
  }
}

void folder_create(const std::string& path) {
  if (exists(path)) throw CommandError("Folder already exists: " + path);
  create_parent(path);
  if (::mkdir(path.c_str(), 0777) != 0) {
    if (errno == EEXIST) throw CommandError("Folder already exists: " + path);
    throw IoError(errno);
  }
}

void file_rename(const std::string& from, const std::string& to) {
  if (!exists(from)) throw CommandError("Source does not exist: " + from);
  if (exists(to)) throw CommandError("Target already exists: " + to);
  create_parent(to);
  if (rename_no_replace(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) throw CommandError("Target already exists: " + to);
    throw IoError(errno);
  }
}

void file_delete(const std::string& path) {
  if (!exists(path)) throw CommandError("Path does not exist: " + path);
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

bool path_is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace velmor::vault
