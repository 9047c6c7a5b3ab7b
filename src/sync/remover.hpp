#pragma once
// What a sync does with a file it deletes: it goes to the user's trash, where
// the sync screens promise it can be found again.
#include <filesystem>
#include <functional>

#include "base/file_ops.hpp"
#include "shell/app.hpp"
#include "sync/local_provider.hpp"

namespace velmor::sync {

// Moves a path to the system trash; throws CommandError when it refuses.
using TrashFn = std::function<void(const std::filesystem::path&)>;

// The remover both kinds of sync run install on their folder providers. A
// path that does not exist is success; one that cannot be looked up is an
// error. The file goes to the system trash; where the trash refuses (a USB
// stick, a network mount), it moves into `own_trash` instead, under its own
// name or a numbered one (never over a file already there), and is never
// deleted outright. A failure of both is an error with the system's text.
Remover sync_remover(std::filesystem::path own_trash, TrashFn trash, base::FileOps ops);

// The same with the system trash and the program's own trash folder in the
// application data folder.
Remover sync_remover(const App& app, const base::FileOps& ops);

// The program's own trash folder: "sync-trash" in the application data folder.
std::filesystem::path own_trash_folder(const App& app);

}  // namespace velmor::sync
