#include "trash/workspace.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "vault/supported.hpp"

namespace velmor::trash {

namespace fs = std::filesystem;

namespace {

// The opener of a plan block's fence, matched with this exact case.
constexpr std::string_view kPlanFence = "```velmor-plan";

// Large enough that a note costs few reads, small enough that a listing of
// big notes keeps a flat footprint.
constexpr std::size_t kChunk = 128 * 1024;

// Where the bytes of `data` stop being whole UTF-8 sequences: the start of a
// lead byte at its end whose sequence needs more bytes than are there, else
// the end. Only the last three bytes can begin an unfinished sequence.
std::size_t whole_sequences_end(std::string_view data, std::size_t from) {
  const std::size_t end = data.size();
  const std::size_t stop = end >= from + 3 ? end - 3 : from;
  for (std::size_t i = end; i > stop;) {
    --i;
    const auto c = static_cast<unsigned char>(data[i]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return end - i < need ? i : end;
  }
  return end;
}

bool ends_with_md(std::string_view name) {
  if (name.size() < 3) return false;
  const std::string_view ext = name.substr(name.size() - 3);
  return ext[0] == '.' && (ext[1] == 'm' || ext[1] == 'M') && (ext[2] == 'd' || ext[2] == 'D');
}

// Whether the ".md" entry `name` of the open folder is a plan. O_NONBLOCK so
// that opening a FIFO returns at once; anything but a regular file is never
// read (a device such as /dev/zero would never end).
bool entry_is_plan(int dir_fd, const std::string& name, std::vector<char>& buffer, const base::FileOps& ops) {
  base::UniqueFd fd(ops.openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0), ops);
  if (!fd.valid()) return false;
  struct stat st;
  if (ops.fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (buffer.empty()) buffer.resize(kChunk);
  return stream_is_plan(fd.get(), buffer, ops);
}

}  // namespace

Json to_json(const MobileRoots& roots) {
  Json j = Json::object();
  j["notesRoot"] = roots.notesRoot;
  j["kbRoot"] = roots.kbRoot;
  return j;
}

Json to_json(const MobileEntry& entry) {
  Json j = Json::object();
  j["name"] = entry.name;
  j["path"] = entry.path;
  j["isDir"] = entry.isDir;
  j["isPlan"] = entry.isPlan;
  j["mtimeMs"] = entry.mtimeMs;
  return j;
}

MobileRoots mobile_roots(const fs::path& data_dir, const base::FileOps& ops) {
  if (data_dir.empty()) throw CommandError("No application data folder is known");
  const fs::path workspace = data_dir / "mobile-workspace";
  const fs::path notes = workspace / "notes";
  const fs::path knowledge = workspace / "knowledge";
  base::create_folders(notes, ops);
  base::create_folders(knowledge, ops);
  return {paths::display(notes), paths::display(knowledge)};
}

bool stream_is_plan(int fd, std::vector<char>& buffer, const base::FileOps& ops) {
  // The front of the buffer carries the last bytes of the previous read, so
  // a fence or a UTF-8 sequence cut by a read's edge is seen whole.
  constexpr std::size_t keep = kPlanFence.size() - 1;
  std::size_t carried = 0;
  std::size_t unchecked = 0;  // the carried bytes of an unfinished UTF-8 sequence
  bool found = false;
  for (;;) {
    const long n = ops.read(fd, buffer.data() + carried, buffer.size() - carried);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    const std::size_t total = carried + static_cast<std::size_t>(n);
    const std::string_view data(buffer.data(), total);
    if (!found) found = data.find(kPlanFence) != std::string_view::npos;
    const std::size_t from = carried - unchecked;
    const std::size_t whole = whole_sequences_end(data, from);
    if (!base::is_valid_utf8(data.substr(from, whole - from))) return false;
    unchecked = total - whole;
    carried = std::min(total, std::max(keep, unchecked));
    std::memmove(buffer.data(), buffer.data() + total - carried, carried);
  }
  // A sequence cut off by the end of the file is not UTF-8.
  return found && unchecked == 0;
}

std::vector<MobileEntry> mobile_list_dir(const std::string& dir, const base::FileOps& ops) {
  struct stat st;
  if (ops.stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  base::UniqueFd fd(ops.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0), ops);
  if (!fd.valid()) throw IoError(errno);

  const fs::path folder(dir);
  std::vector<char> buffer;  // one for every note of the listing
  std::vector<MobileEntry> out;
  for (const base::DirEntry& e : base::list_folder(fd.get(), ops)) {
    if (e.name.empty() || e.name.front() == '.') continue;
    struct stat est;
    const bool have_stat = ops.fstatat(fd.get(), e.name.c_str(), &est, AT_SYMLINK_NOFOLLOW) == 0;
    bool is_dir = false;
    if (e.type != DT_UNKNOWN) {
      is_dir = e.type == DT_DIR;
    } else if (have_stat) {
      is_dir = S_ISDIR(est.st_mode);
    } else {
      continue;  // its kind cannot be told
    }
    const fs::path path = folder / e.name;
    if (!is_dir && !path_supported(path.native())) continue;
    MobileEntry entry;
    entry.name = paths::to_utf8_lossy(e.name);
    entry.path = paths::display(path);
    entry.isDir = is_dir;
    entry.mtimeMs = have_stat ? base::mtime_ms(est.st_mtim) : 0;
    entry.isPlan = !is_dir && ends_with_md(e.name) && entry_is_plan(fd.get(), e.name, buffer, ops);
    out.push_back(std::move(entry));
  }
  std::stable_sort(out.begin(), out.end(), [](const MobileEntry& a, const MobileEntry& b) {
    if (a.isDir != b.isDir) return a.isDir;
    return a.mtimeMs > b.mtimeMs;
  });
  return out;
}

void register_workspace_commands(CommandTable& t) {
  // On a worker: a listing reads every note it shows, which must never stall the window.
  t.add("mobile_roots", Kind::Task,
        [](App& app) { return to_json(mobile_roots(app.paths().data_dir, base::FileOps::real())); });
  t.add("mobile_list_dir", Kind::Task,
        [](PathArg dir) {
          Json out = Json::array();
          for (const auto& e : mobile_list_dir(dir, base::FileOps::real())) out.push_back(to_json(e));
          return out;
        },
        {"dir"});
}

}  // namespace velmor::trash
