// The vault tree: one walk that never follows a link, so it cannot loop or
// leave the vault, and one metadata question per entry at most.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/json_writer.hpp"
#include "base/text.hpp"
#include "vault/supported.hpp"
#include "vault/util.hpp"
#include "vault/vault.hpp"

namespace velmor::vault {

namespace {

// A folder's entry, kept only while its folder is written.
struct Entry {
  std::string name;
  bool folder = false;
};

// Byte order of the names with only A to Z folded, a prefix first.
bool name_less(const std::string& a, const std::string& b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    auto x = static_cast<unsigned char>(a[i]);
    auto y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + ('a' - 'A'));
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + ('a' - 'A'));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// The folder's listed entries, sorted. `fd` is an open descriptor of the
// folder, closed before this returns, so a deep tree holds the descriptors
// of one folder at a time.
std::vector<Entry> list_dir(base::UniqueFd fd, const base::FileOps& ops) {
  std::vector<Entry> entries;
  for (base::DirEntry& e : base::list_folder(fd.get(), ops)) {
    const std::string_view name = e.name;
    if (!base::is_valid_utf8(name)) continue;
    unsigned char type = e.type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (ops.fstatat(fd.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw IoError(errno);
      type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
    }
    if (type == DT_DIR) {
      if (name.front() == '.') continue;
      entries.push_back(Entry{std::move(e.name), true});
    } else if (type == DT_REG) {
      entries.push_back(Entry{std::move(e.name), false});
    }
  }
  fd.reset();
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.folder != b.folder) return a.folder;
    return name_less(a.name, b.name);
  });
  return entries;
}

// The nodes of the folder at `path`, written as they are walked: the answer
// is the tree's only copy, with no tree of values built to be serialised
// again. `path` is the folder's path; each entry's path is built on its end
// and taken off again.
void write_children(base::UniqueFd fd, std::string& path, base::JsonWriter& out, const base::FileOps& ops) {
  const std::size_t folder_end = path.size();
  bool first = true;
  for (const Entry& e : list_dir(std::move(fd), ops)) {
    if (!first) out.raw(",");
    first = false;
    if (path.empty() || path.back() != '/') path += '/';
    path += e.name;
    out.raw(e.folder ? "{\"kind\":\"folder\",\"name\":" : "{\"kind\":\"file\",\"name\":");
    out.string(e.name);
    out.raw(",\"path\":");
    out.string(path);
    if (e.folder) {
      // O_NOFOLLOW: a folder swapped for a link since it was listed is
      // refused rather than walked into.
      base::UniqueFd sub(ops.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0), ops);
      if (!sub.valid()) throw IoError(errno);
      out.raw(",\"children\":[");
      write_children(std::move(sub), path, out, ops);
      out.raw("]}");
    } else {
      out.raw(",\"editable\":");
      out.boolean(path_supported(path));
      out.raw("}");
    }
    path.resize(folder_end);
  }
}

}  // namespace

base::JsonText vault_list_files(const std::string& path, const base::FileOps& ops) {
  struct stat st;
  if (ops.stat(path.c_str(), &st) != 0) throw CommandError("Folder does not exist: " + path);
  if (!S_ISDIR(st.st_mode)) throw CommandError("Not a folder: " + path);
  std::string name = final_name(path);
  if (!base::is_valid_utf8(name)) name.clear();

  base::UniqueFd fd(ops.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0), ops);
  if (!fd.valid()) throw IoError(errno);
  // Room for what the last listing took and a little more: a vault is
  // listed again and again at about the same size, and a buffer that
  // doubles its way up to a large answer copies it and faults its fresh
  // pages in at each step. Room not written costs nothing.
  static std::atomic<std::size_t> last_bytes{0};
  const std::size_t hint = last_bytes.load(std::memory_order_relaxed);
  base::JsonWriter out(hint + hint / 8);
  out.raw("{\"kind\":\"folder\",\"name\":");
  out.string(name);
  out.raw(",\"path\":");
  out.string(path);
  out.raw(",\"children\":[");
  std::string walked = path;
  write_children(std::move(fd), walked, out, ops);
  out.raw("]}");
  base::JsonText answer = out.take();
  last_bytes.store(answer.bytes.size(), std::memory_order_relaxed);
  return answer;
}

}  // namespace velmor::vault
