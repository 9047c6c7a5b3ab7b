#pragma once
// Writing a file under a name that must still be free. Used wherever the
// program picks a new name (conflict copies, pasted pictures, copied files,
// new notes), so that a file that appeared under that name meanwhile, from
// another save or another program, is never replaced.
//
// The content is written whole and flushed under a hidden part name first,
// and only then given its name by a rename that never replaces: a crash or a
// full disk leaves no file at the name or the whole one, never an empty or a
// cut one.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "base/file_ops.hpp"

namespace velmor::base {

// A whole, flushed file that has no name of its own yet: it waits under a
// hidden part name in the folder where it is to be named. Whatever it was
// not given a name, it removes on the way out. `ops` must outlive it.
class PendingFile {
 public:
  // `fill` writes the content through the descriptor and answers 0 or an
  // errno; `near` is a name in the folder, which the part name is made from.
  // Throws IoError; nothing is left then.
  PendingFile(const std::filesystem::path& near, const std::function<int(int fd)>& fill,
              const FileOps& ops);
  ~PendingFile();
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  // Gives the file the name `path`, in the same folder, unless any entry of
  // that name exists (a dangling symbolic link included): answers false
  // then, and the file may be offered another name. Throws IoError for any
  // other failure.
  bool claim(const std::filesystem::path& path);

 private:
  const FileOps& ops_;
  std::filesystem::path part_;
};

// Writes `bytes` under `path` through a PendingFile. Answers false, leaving
// nothing, when any entry of that name exists. `mode` sets the new file's
// permission bits exactly; without it the file gets 0666 less the
// file-creation mask. Throws IoError for any other failure.
bool write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                    std::optional<unsigned> mode, const FileOps& ops);
bool write_new_file(const std::filesystem::path& path, std::string_view text,
                    std::optional<unsigned> mode, const FileOps& ops);

// The fill for a PendingFile of `bytes`, with the permission bits set
// exactly when `mode` is given.
std::function<int(int fd)> fill_with(std::span<const std::uint8_t> bytes, std::optional<unsigned> mode,
                                     const FileOps& ops);

}  // namespace velmor::base
