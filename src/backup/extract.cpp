#include "backup/extract.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <span>
#include <utility>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/part_file.hpp"
#include "base/paths.hpp"

namespace velmor::backup {

namespace fs = std::filesystem;

namespace {

using base::UniqueFd;

// The folder `name` inside `parent`, made when missing, opened without
// following a link.
UniqueFd open_subfolder(int parent, const std::string& name, const base::FileOps& ops) {
  if (ops.mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) throw IoError(errno);
  UniqueFd fd(ops.openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0), ops);
  if (!fd.valid()) throw IoError(errno);
  return fd;
}

// Opens the folders of parts[0, count), making them on the way; answers the
// last one. ".." goes back to the folder before, never to the file system's
// own parent, so it cannot lead anywhere a link points.
UniqueFd open_folders(int root, const std::vector<std::string>& parts, std::size_t count,
                      const base::FileOps& ops) {
  std::vector<UniqueFd> stack;
  auto top = [&] { return stack.empty() ? root : stack.back().get(); };
  for (std::size_t i = 0; i < count; ++i) {
    if (parts[i] == "..") {
      stack.pop_back();  // place_entry never lets it climb above the root
    } else {
      stack.push_back(open_subfolder(top(), parts[i], ops));
    }
  }
  if (stack.empty()) {
    UniqueFd fd(ops.dup(root), ops);
    if (!fd.valid()) throw IoError(errno);
    return fd;
  }
  return std::move(stack.back());
}

// Streams the open entry into a hidden sibling of `name` in `dir`, then
// renames it onto `name`. Nothing of a failed entry stays behind.
void write_entry_file(ZipReader& zip, int dir, const std::string& name, std::optional<std::uint64_t> mtime_ms,
                      std::vector<std::uint8_t>& buf, const base::FileOps& ops) {
  const std::string tmp = base::temp_name_for(name);
  UniqueFd fd(base::create_part_file(dir, tmp.c_str(), 0666, ops), ops);
  if (!fd.valid()) throw IoError(errno);
  try {
    while (std::size_t n = zip.read(buf)) {
      if (int err = base::write_all(ops, fd.get(), std::span(buf).first(n))) throw IoError(err);
    }
    if (mtime_ms) {
      timespec times[2];
      times[0].tv_sec = 0;
      times[0].tv_nsec = UTIME_OMIT;
      times[1].tv_sec = static_cast<time_t>(*mtime_ms / 1000);
      times[1].tv_nsec = static_cast<long>(*mtime_ms % 1000) * 1000000;
      (void)ops.futimens(fd.get(), times);  // a time that cannot be set is no reason to fail
    }
    // A file that was there is replaced: its new content must be on the disk
    // before its name points at it.
    struct stat st;
    if (ops.fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && ops.fsync(fd.get()) != 0) {
      throw IoError(errno);
    }
    if (int err = fd.close()) throw IoError(err);
    if (ops.renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) throw IoError(errno);
  } catch (...) {
    ops.unlinkat(dir, tmp.c_str(), 0);
    throw;
  }
}

}  // namespace

std::optional<EntryPlace> place_entry(std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos || rel.find('\\') != std::string_view::npos) return std::nullopt;
  if (rel.starts_with('/')) return std::nullopt;
  const paths::PathWalk walk = paths::walk_path(rel);
  if (walk.climbs_out || walk.steps.empty()) return std::nullopt;
  EntryPlace place;
  place.folder = rel.ends_with('/');
  if (!place.folder && walk.steps.back() == "..") return std::nullopt;
  place.parts.assign(walk.steps.begin(), walk.steps.end());
  return place;
}

std::uint64_t extract_entries(ZipReader& zip, const fs::path& target,
                              const std::function<std::optional<Extraction>(const ZipEntry&)>& decide,
                              const base::FileOps& ops) {
  UniqueFd root(ops.open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0), ops);
  if (!root.valid()) throw IoError(errno);
  std::vector<std::uint8_t> buf(65536);
  std::uint64_t count = 0;
  ZipEntry entry;
  while (zip.next(entry)) {
    zip.open_entry();
    std::optional<Extraction> x = decide(entry);
    if (!x) continue;
    const auto& parts = x->place.parts;
    if (x->place.folder) {
      open_folders(root.get(), parts, parts.size(), ops);
      continue;
    }
    UniqueFd dir = open_folders(root.get(), parts, parts.size() - 1, ops);
    write_entry_file(zip, dir.get(), parts.back(), x->mtime_ms, buf, ops);
    ++count;
  }
  return count;
}

}  // namespace velmor::backup
