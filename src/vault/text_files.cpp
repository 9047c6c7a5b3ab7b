// Saving notes, and asking a file's state.
#include <sys/stat.h>

#include <cerrno>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "sync/guarded_save.hpp"
#include "vault/util.hpp"
#include "vault/vault.hpp"

namespace velmor::vault {

namespace fs = std::filesystem;

namespace {

// Errors that say the place is gone (an unmounted disk, a dropped share)
// rather than the file.
bool unreachable_error(int err) {
  return err == ENOTCONN || err == ETIMEDOUT || err == EHOSTDOWN || err == EHOSTUNREACH || err == ESTALE;
}

std::string unreachable(int err) { return "UNREACHABLE: " + os_error_message(err); }

bool readable(const fs::path& p, const base::FileOps& ops) {
  struct stat st;
  return ops.stat(p.c_str(), &st) == 0;
}

// The error of a look-up of `p` that says the place holding it cannot be
// reached; 0 when the look-up works or says only that the name is not there
// (a folder the user deleted is missing, not disconnected).
int place_error(const fs::path& p, const base::FileOps& ops) {
  struct stat st;
  if (p.empty() || ops.stat(p.c_str(), &st) == 0) return 0;
  const int err = errno;
  return err == ENOENT || err == ENOTDIR ? 0 : err;
}

}  // namespace

std::optional<std::string> write_text_file(const std::string& path, const std::string& content,
                                           std::optional<bool> /*atomic*/, std::optional<std::string> expect,
                                           std::optional<std::string> device, std::optional<bool> if_unchanged,
                                           const base::FileOps& ops) {
  const fs::path parent = parent_of(path);
  if (!parent.empty() && !readable(parent, ops)) base::create_folders(parent, ops);

  if (!expect) {
    // A plain truncating write could leave a half note after a crash or on a
    // full disk, and sync would spread it: every save takes the safe road.
    base::atomic_write(path, std::string_view(content), ops);
    return std::nullopt;
  }
  if (if_unchanged.value_or(false)) {
    sync::save_unless_changed(path, content, *expect, ops);
    return std::nullopt;
  }
  std::string label = device && !base::trim(*device).empty() ? *device : device_default_name();
  return sync::guarded_save(path, content, *expect, label, sync::Clock::real(), ops);
}

std::optional<Json> file_stat(const std::string& path, const base::FileOps& ops) {
  struct stat st;
  if (ops.stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    Json out = Json::object();
    out["mtime_ms"] = static_cast<double>(base::mtime_ms(st.st_mtim));
    out["size"] = static_cast<double>(static_cast<std::uint64_t>(st.st_size));
    return out;
  }
  const int err = errno;
  if (err != ENOENT) {
    if (unreachable_error(err)) throw CommandError(unreachable(err));
    throw IoError(err);
  }
  // Missing (null), unless a look-up of the place it is in fails in a way
  // only an unreachable place does.
  fs::path top = fs::path(path);
  while (top.has_relative_path()) top = top.parent_path();
  for (const fs::path& place : {top, parent_of(path)}) {
    if (const int place_err = place_error(place, ops)) throw CommandError(unreachable(place_err));
  }
  return std::nullopt;
}

}  // namespace velmor::vault
