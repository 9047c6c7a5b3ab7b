#pragma once
// The one way the core opens a part file: the hidden or ".part" sibling a
// crash-safe write fills before it is renamed into place. Such a name may
// sit in a folder others can write (a shared backup folder, a synced vault),
// so whatever is found there is never trusted: a stale file is removed, and
// a symbolic link planted at the name is removed as a link, never followed,
// so the write can neither land in the link's target nor publish the link.
#include <filesystem>

#include "base/file_ops.hpp"

namespace velmor::base {

// Removes whatever non-folder entry is at `path` (a link itself, not what
// it points at), then creates a new empty file there exclusively and
// without following links (O_CREAT | O_EXCL | O_NOFOLLOW), open for writing
// and closed on exec. `mode` is the creation mode, before the file-creation
// mask. Answers the descriptor, or -1 with errno set: the removal's error
// when something there could not be removed (EISDIR for a folder), EEXIST
// when another entry took the name between the removal and the creation.
int create_part_file(const std::filesystem::path& path, unsigned mode,
                     const FileOps& ops);

// The same for `name` inside the open folder `dir`.
int create_part_file(int dir, const char* name, unsigned mode, const FileOps& ops);

}  // namespace velmor::base
