#include "base/atomic_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/token.hpp"

namespace velmor::base {

namespace fs = std::filesystem;

namespace {

constexpr int kRenameAttempts = 3;
constexpr std::chrono::milliseconds kRenameWait{15};
constexpr int kMaxLinkHops = 40;

// A file shared by several hard links is rewritten in place, so every name
// keeps showing one content. The data is flushed before returning.
void write_in_place(const fs::path& path, std::span<const std::uint8_t> bytes, const FileOps& ops) {
  UniqueFd fd(ops.open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC, 0666), ops);
  if (!fd.valid()) throw IoError(errno);
  int err = write_all(ops, fd.get(), bytes);
  if (err == 0 && ops.fsync(fd.get()) != 0) err = errno;
  fd.reset();
  if (err != 0) throw IoError(err);
}

// The link's target as stored, however long.
fs::path read_link(const fs::path& path, const FileOps& ops) {
  std::string buf(256, '\0');
  for (;;) {
    long n = ops.readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) throw IoError(errno);
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// Where a symbolic link finally points, so the link itself is kept.
fs::path follow_links(fs::path path, const FileOps& ops) {
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat st;
    if (ops.lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    fs::path target = read_link(path, ops);
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  throw IoError(ELOOP);
}

}  // namespace

std::string temp_name_for(const fs::path& target) {
  // The target's own name is shortened where needed so the temporary name
  // stays within the file-name limit: a note with a long name must still save.
  constexpr std::size_t kNameMax = 255;
  const std::string nonce = unique_token();
  std::string name = paths::display(target.filename());
  const std::size_t room = kNameMax - (nonce.size() + std::string_view("...part").size());
  if (name.size() > room) {
    std::size_t cut = room;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters
    name.resize(cut);
  }
  return "." + name + "." + nonce + ".part";
}

void atomic_write(const fs::path& requested, std::span<const std::uint8_t> bytes, const FileOps& ops) {
  const fs::path path = follow_links(requested, ops);
  if (!path.has_filename()) throw IoError(EISDIR);

  struct stat existing;
  const bool exists = ops.stat(path.c_str(), &existing) == 0;
  if (exists && S_ISDIR(existing.st_mode)) throw IoError(EISDIR);
  if (exists && S_ISREG(existing.st_mode) && existing.st_nlink > 1) {
    write_in_place(path, bytes, ops);
    return;
  }

  const fs::path dir = path.parent_path();
  const fs::path tmp = dir / temp_name_for(path);

  UniqueFd fd(ops.open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666), ops);
  if (!fd.valid()) throw IoError(errno);
  int err = write_all(ops, fd.get(), bytes);
  if (err == 0 && exists) ops.fchmod(fd.get(), existing.st_mode & 07777);  // keep the target's permissions
  if (err == 0 && ops.fsync(fd.get()) != 0) err = errno;
  if (int closed = fd.close(); closed != 0 && err == 0) err = closed;
  if (err != 0) {
    ops.unlink(tmp.c_str());
    throw IoError(err);
  }

  for (int attempt = 1;; ++attempt) {
    if (ops.rename(tmp.c_str(), path.c_str()) == 0) break;
    err = errno;
    if (attempt == kRenameAttempts) {
      ops.unlink(tmp.c_str());
      throw IoError(err);
    }
    ops.sleep(kRenameWait);
  }
  sync_folder(dir, ops);
}

void atomic_write(const fs::path& path, std::string_view text, const FileOps& ops) {
  atomic_write(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), ops);
}

}  // namespace velmor::base
