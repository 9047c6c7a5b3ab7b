#include "sync/remover.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "base/error.hpp"
#include "base/files.hpp"
#include "platform/trash.hpp"

namespace velmor::sync {

namespace fs = std::filesystem;

namespace {

// For a file on another file system than the own trash: a full copy reaches
// the disk before the original goes. False, touching nothing, when `to` is
// taken.
bool copy_then_unlink(const fs::path& from, const fs::path& to, const base::FileOps& ops) {
  base::UniqueFd in(ops.open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0), ops);
  if (!in.valid()) throw IoError(errno);
  struct stat st;
  if (ops.fstat(in.get(), &st) != 0) throw IoError(errno);
  base::UniqueFd out(ops.open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 07777), ops);
  if (!out.valid()) {
    if (errno == EEXIST) return false;
    throw IoError(errno);
  }
  auto fail = [&](int err) {
    ops.unlink(to.c_str());
    throw IoError(err);
  };
  std::vector<std::uint8_t> buf(64 * 1024);
  for (;;) {
    long n = ops.read(in.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    if (n == 0) break;
    if (int err = base::write_all(ops, out.get(), std::span(buf).first(static_cast<std::size_t>(n)))) fail(err);
  }
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ops.futimens(out.get(), times);  // the time helps the user find it; not essential
  if (ops.fsync(out.get()) != 0) fail(errno);
  if (ops.unlink(from.c_str()) != 0 && errno != ENOENT) fail(errno);
  return true;
}

// Errors that say the path is simply not there.
bool absent(int err) { return err == ENOENT || err == ENOTDIR; }

// "note.md", then "note-2.md", "note-3.md", ...
fs::path numbered(const fs::path& folder, const std::string& name, unsigned k) {
  if (k == 1) return folder / name;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return folder / (name + "-" + std::to_string(k));
  return folder / (name.substr(0, dot) + "-" + std::to_string(k) + name.substr(dot));
}

void move_into_own_trash(const fs::path& file, const fs::path& own_trash, const base::FileOps& ops) {
  base::create_folders(own_trash, ops);
  // Removals run on several transfer threads; one at a time picks a free name.
  static std::mutex mu;
  std::lock_guard lock(mu);
  const std::string name = file.filename().string();
  for (unsigned k = 1;; ++k) {
    fs::path target = numbered(own_trash, name, k);
    struct stat st;
    if (ops.lstat(target.c_str(), &st) == 0) continue;
    // The look-up only saves a call: the rename itself never replaces what
    // is at the name, since an earlier removal's file may lie there.
    if (base::rename_no_replace(file.c_str(), target.c_str(), ops) == 0) return;
    if (errno == EEXIST) continue;
    if (errno == ENOENT) return;  // gone meanwhile: nothing left to keep
    if (errno != EXDEV) throw IoError(errno);
    if (copy_then_unlink(file, target, ops)) return;
  }
}

}  // namespace

Remover sync_remover(fs::path own_trash, TrashFn trash, base::FileOps ops) {
  return [own_trash = std::move(own_trash), trash = std::move(trash), ops = std::move(ops)](const fs::path& path) {
    struct stat st;
    if (ops.stat(path.c_str(), &st) != 0) {
      if (absent(errno)) return;
      throw IoError(errno);
    }
    try {
      trash(path);
      return;
    } catch (const CommandError&) {
      // The system trash refused; keep the file in our own.
    }
    if (ops.lstat(path.c_str(), &st) != 0) {
      if (absent(errno)) return;  // the trash took it after all
      throw IoError(errno);
    }
    move_into_own_trash(path, own_trash, ops);
  };
}

fs::path own_trash_folder(const App& app) { return app.paths().data_dir / "sync-trash"; }

Remover sync_remover(const App& app, const base::FileOps& ops) {
  return sync_remover(own_trash_folder(app), platform::move_to_trash, ops);
}

}  // namespace velmor::sync
