#pragma once
// The files in which Drive's change cursors are kept between runs: beside
// the sync engine's files of each pair, named with one prefix, so that
// disconnecting can find every one of them.
#include <string_view>

#include "base/file_ops.hpp"
#include "shell/app.hpp"

namespace velmor::drive {

inline constexpr std::string_view kCursorFilePrefix = "drive-changes-";

// Deletes every file whose name begins with the prefix in the sync engine's
// folder. What cannot be deleted, or a folder that cannot be read, is left:
// a cursor only ever saves a listing, so one left behind costs nothing.
void remove_cursor_files(const App& app, const base::FileOps& ops);

}  // namespace velmor::drive
