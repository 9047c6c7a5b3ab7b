// Reading and saving notes, and asking a file's state.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "base/error.hpp"
#include "base/text.hpp"
#include "vault/util.hpp"
#include "vault/vault.hpp"
#include "base/atomic_write.hpp"
#include "sync/guarded_save.hpp"

namespace velmor::vault {

namespace fs = std::filesystem;

namespace {

// How far the binary test looks for a zero byte.
constexpr std::size_t kBinaryProbe = 8192;

// Errors that say the place is gone (an unmounted disk, a dropped share)
// rather than the file.
bool unreachable_error(int err) {
  return err == ENOTCONN || err == ETIMEDOUT || err == EHOSTDOWN || err == EHOSTUNREACH || err == ESTALE;
}

std::string unreachable(int err) { return "UNREACHABLE: " + os_error_message(err); }

bool readable(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

}  // namespace

std::string read_text_file(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw CommandError("File does not exist: " + path);
  if (!S_ISREG(st.st_mode)) throw CommandError("Not a file: " + path);
  std::string text = read_file(path);
  if (std::memchr(text.data(), 0, std::min(text.size(), kBinaryProbe)) != nullptr) {
    throw CommandError("This looks like a binary file and can't be edited as text.");
  }
  if (!base::is_valid_utf8(text)) throw CommandError("This file isn't valid UTF-8 text and can't be edited.");
  return text;
}

std::optional<std::string> write_text_file(const std::string& path, const std::string& content,
                                           std::optional<bool> /*atomic*/, std::optional<std::string> expect,
                                           std::optional<std::string> device) {
  const fs::path parent = parent_of(path);
  if (!parent.empty() && !readable(parent)) create_folders(parent);

  if (!expect) {
    // A plain truncating write could leave a half note after a crash or on a
    // full disk, and sync would spread it: every save takes the safe road.
    base::atomic_write(path, std::string_view(content));
    return std::nullopt;
  }
  std::string label = device && !base::trim(*device).empty() ? *device : device_default_name();
  return sync::guarded_save(path, content, *expect, label);
}

std::optional<Json> file_stat(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return std::nullopt;
    double mtime_ms = 0;
    if (st.st_mtim.tv_sec >= 0) {
      mtime_ms = static_cast<double>(static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
                                     static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000);
    }
    Json out = Json::object();
    out["mtime_ms"] = mtime_ms;
    out["size"] = static_cast<double>(static_cast<std::uint64_t>(st.st_size));
    return out;
  }
  const int err = errno;
  if (err != ENOENT) {
    if (unreachable_error(err)) throw CommandError(unreachable(err));
    throw IoError(err);
  }
  // Missing: from a folder that is there (null), or because the place itself
  // is gone (unreachable).
  fs::path top = fs::path(path);
  while (top.has_relative_path()) top = top.parent_path();
  if (!top.empty() && !readable(top)) throw CommandError(unreachable(err));
  const fs::path parent = parent_of(path);
  if (!parent.empty() && !readable(parent)) throw CommandError(unreachable(err));
  return std::nullopt;
}

}  // namespace velmor::vault
