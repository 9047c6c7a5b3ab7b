/*
 * Creates a file in two steps: the constructor has write_part_file fill a part file, and claim
 * renames it to a name that must be free. write_new_file joins the two for content already in
 * memory.
 */
#include "base/new_file.hpp"

#include <cerrno>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/files.hpp"

namespace velmor::base {

PendingFile::PendingFile(const std::filesystem::path& near, const std::function<int(int fd)>& fill,
                         const FileOps& ops)
    : ops_(ops), part_(write_part_file(near, fill, ops)) {}

PendingFile::~PendingFile() {
  if (!part_.empty()) ops_.unlink(part_.c_str());
}

bool PendingFile::claim(const std::filesystem::path& path) {
  if (rename_no_replace(part_.c_str(), path.c_str(), ops_) != 0) {
    if (errno == EEXIST) return false;
    throw IoError(errno);
  }
  // An empty part_ tells the destructor there is nothing to remove; the old part name no longer
  // belongs to this object.
  part_.clear();
  sync_folder(path.parent_path(), ops_);
  return true;
}

std::function<int(int fd)> fill_with(std::span<const std::uint8_t> bytes, std::optional<unsigned> mode,
                                     const FileOps& ops) {
  // The closure holds a view of the bytes and a reference to ops, so both must live until the fill
  // has run.
  return [bytes, mode, &ops](int fd) {
    // A private note's copy must be as private as the note before it has
    // any content.
    if (mode && ops.fchmod(fd, *mode & 07777) != 0) return errno;
    return write_all(ops, fd, bytes);
  };
}

bool write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                    std::optional<unsigned> mode, const FileOps& ops) {
  PendingFile file(path, fill_with(bytes, mode, ops), ops);
  return file.claim(path);
}

bool write_new_file(const std::filesystem::path& path, std::string_view text, std::optional<unsigned> mode,
                    const FileOps& ops) {
  return write_new_file(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), mode, ops);
}

}  // namespace velmor::base
