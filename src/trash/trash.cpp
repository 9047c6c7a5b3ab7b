#include "trash/trash.hpp"
#include "trash/workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace velmor::trash {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNameMax = 255;
constexpr const char* kIndexName = "index.json";

bool exists_following_links(const fs::path& p, const base::FileOps& ops) {
  struct stat st;
  return ops.stat(p.c_str(), &st) == 0;
}

// The index text as items, or nothing at all when any part of it is off.
std::vector<TrashItem> parse_index(const std::string& text) {
  // nlohmann keeps the last of two equal keys without a word; the callback
  // sees every key of an element first, so a repeated one is caught here.
  bool repeated = false;
  std::vector<std::set<std::string>> keys_seen;  // one per open object or array
  std::vector<bool> is_object;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        keys_seen.emplace_back();
        is_object.push_back(true);
        break;
      case Json::parse_event_t::array_start:
        keys_seen.emplace_back();
        is_object.push_back(false);
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end:
        if (!keys_seen.empty()) {
          keys_seen.pop_back();
          is_object.pop_back();
        }
        break;
      case Json::parse_event_t::key:
        // Only an element's own keys count: the top array, then the element.
        if (keys_seen.size() == 2 && is_object.back() && !keys_seen.back().insert(parsed.get<std::string>()).second) {
          repeated = true;
        }
        break;
      case Json::parse_event_t::value:
        break;
    }
    return true;
  };
  Json doc = Json::parse(text, watch, /*allow_exceptions=*/false);
  if (doc.is_discarded() || repeated || !doc.is_array()) return {};

  std::vector<TrashItem> items;
  items.reserve(doc.size());
  for (const Json& el : doc) {
    if (!el.is_object()) return {};
    const auto field = [&](const char* key) -> const Json* {
      auto it = el.find(key);
      return it == el.end() ? nullptr : &*it;
    };
    const Json* trashed = field("trashedName");
    const Json* original = field("originalPath");
    const Json* name = field("name");
    const Json* ms = field("deletedMs");
    if (!trashed || !original || !name || !ms) return {};
    if (!trashed->is_string() || !original->is_string() || !name->is_string() || !ms->is_number_unsigned()) return {};
    TrashItem item{trashed->get<std::string>(), original->get<std::string>(), name->get<std::string>(),
                   ms->get<std::uint64_t>()};
    // Well formed but unusable: such an entry could only point outside the
    // trash folder (or at nothing), so it is never listed, restored or deleted.
    if (!is_one_component(item.trashedName) || item.originalPath.empty() ||
        item.originalPath.find('\0') != std::string::npos) {
      continue;
    }
    items.push_back(std::move(item));
  }
  return items;
}

void remove_tree_at(int dir_fd, const std::string& name, const base::FileOps& ops);

// Everything inside the open folder, never following a link: a link is
// removed as a link.
void empty_folder_fd(int fd, const base::FileOps& ops) {
  std::vector<base::DirEntry> entries;
  if (ops.list_dir(fd, entries) != 0) throw IoError(errno);
  for (const auto& e : entries) remove_tree_at(fd, e.name, ops);
}

void remove_tree_at(int dir_fd, const std::string& name, const base::FileOps& ops) {
  struct stat st;
  if (ops.fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return;
    throw IoError(errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    if (ops.unlinkat(dir_fd, name.c_str(), 0) != 0 && errno != ENOENT) throw IoError(errno);
    return;
  }
  {
    base::UniqueFd sub(ops.openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0), ops);
    if (!sub.valid()) {
      if (errno == ENOENT) return;
      throw IoError(errno);
    }
    empty_folder_fd(sub.get(), ops);
  }
  if (ops.unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) throw IoError(errno);
}

// Removes the entry at `path`: a folder with all it holds, anything else
// (a link included) by itself.
void remove_entry(const fs::path& path, const base::FileOps& ops) {
  const fs::path parent = path.parent_path();
  base::UniqueFd dir(ops.open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0), ops);
  if (!dir.valid()) throw IoError(errno);
  remove_tree_at(dir.get(), path.filename().native(), ops);
}

// The longest start of `s` of at most `n` bytes that ends on a character
// boundary of valid UTF-8.
std::string_view utf8_prefix(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  std::size_t cut = n;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

}  // namespace

Json to_json(const TrashItem& item) {
  Json j = Json::object();
  j["trashedName"] = item.trashedName;
  j["originalPath"] = item.originalPath;
  j["name"] = item.name;
  j["deletedMs"] = item.deletedMs;
  return j;
}

std::uint64_t system_clock_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

fs::path trash_dir(const std::string& root) { return fs::path(root) / ".trash"; }

bool is_one_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::vector<TrashItem> load_trash_index(const std::string& root, const base::FileOps& ops) {
  std::string text;
  try {
    text = base::read_file(trash_dir(root) / kIndexName, ops);
  } catch (const CommandError&) {
    return {};
  }
  return parse_index(text);
}

void save_trash_index(const std::string& root, const std::vector<TrashItem>& items, const base::FileOps& ops) {
  Json doc = Json::array();
  for (const auto& item : items) doc.push_back(to_json(item));
  // Paths from the page are UTF-8 already; a name made by the core itself is
  // replaced rather than refused, so writing the index never throws here.
  const std::string text = doc.dump(-1, ' ', false, Json::error_handler_t::replace);
  base::atomic_write(trash_dir(root) / kIndexName, std::string_view(text), ops);
}

std::string trashed_name_for(std::uint64_t ms, std::size_t counter, std::string_view name) {
  std::string prefix = std::to_string(ms) + "-";
  if (counter > 0) prefix += std::to_string(counter) + "-";
  return prefix + std::string(utf8_prefix(name, kNameMax - prefix.size()));
}

std::string entry_name(const std::string& path) {
  std::string last = fs::path(path).filename().native();
  if (last.empty() || !base::is_valid_utf8(last)) return "file";
  return last;
}

fs::path restored_name(const fs::path& target, std::size_t n) {
  const fs::path last = target.filename();
  std::string stem = last.stem().native();
  if (stem.empty() || !base::is_valid_utf8(stem)) stem = "file";
  std::string ext = last.extension().native();  // with its dot, or empty
  if (!base::is_valid_utf8(ext)) ext.clear();
  std::string suffix = n <= 1 ? " (restored)" : " (restored " + std::to_string(n) + ")";
  return target.parent_path() / (stem + suffix + ext);
}

std::string trash_path(const std::string& root, const std::string& path, const Clock& clock,
                       const base::FileOps& ops) {
  const fs::path dir = trash_dir(root);
  base::create_folders(dir, ops);
  const std::string name = entry_name(path);
  const std::uint64_t ms = clock();
  std::string chosen;
  for (std::size_t counter = 0;; ++counter) {
    std::string candidate = trashed_name_for(ms, counter, name);
    const fs::path to = dir / candidate;
    if (exists_following_links(to, ops)) continue;
    if (base::rename_no_replace(path.c_str(), to.c_str(), ops) == 0) {
      chosen = std::move(candidate);
      break;
    }
    // Taken since the look (a dangling link or a racing writer): the next one.
    if (errno != EEXIST) throw IoError(errno);
  }
  base::sync_folder(dir, ops);
  std::vector<TrashItem> items = load_trash_index(root, ops);
  items.push_back(TrashItem{chosen, path, name, ms});
  save_trash_index(root, items, ops);
  return chosen;
}

std::vector<TrashItem> list_trash(const std::string& root, const base::FileOps& ops) {
  std::vector<TrashItem> items = load_trash_index(root, ops);
  const fs::path dir = trash_dir(root);
  std::erase_if(items, [&](const TrashItem& i) { return !exists_following_links(dir / i.trashedName, ops); });
  std::stable_sort(items.begin(), items.end(),
                   [](const TrashItem& a, const TrashItem& b) { return a.deletedMs > b.deletedMs; });
  return items;
}

std::string restore_trash(const std::string& root, const std::string& trashed_name, const base::FileOps& ops) {
  if (!is_one_component(trashed_name)) throw CommandError(kNotInTrash);
  std::vector<TrashItem> items = load_trash_index(root, ops);
  auto it = std::find_if(items.begin(), items.end(), [&](const TrashItem& i) { return i.trashedName == trashed_name; });
  if (it == items.end()) throw CommandError(kNotInTrash);

  const fs::path from = trash_dir(root) / it->trashedName;
  const fs::path original = it->originalPath;
  const fs::path parent = original.parent_path();
  if (!parent.empty()) base::create_folders(parent, ops);
  fs::path target;
  for (std::size_t n = exists_following_links(original, ops) ? 1 : 0;; ++n) {
    fs::path candidate = n == 0 ? original : restored_name(original, n);
    if (n > 0 && exists_following_links(candidate, ops)) continue;
    if (base::rename_no_replace(from.c_str(), candidate.c_str(), ops) == 0) {
      target = std::move(candidate);
      break;
    }
    // An empty folder or a dangling link is there: the next free name.
    if (errno != EEXIST) throw IoError(errno);
  }
  if (!parent.empty()) base::sync_folder(parent, ops);

  // The restored file carries the time of its return, so it sorts as new.
  // Its own time only: nothing is read or rewritten, and a link's target is
  // not touched. A failure leaves the older time, nothing worse.
  struct stat st;
  if (ops.lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    const struct timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
    (void)::utimensat(AT_FDCWD, target.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }

  items.erase(it);
  save_trash_index(root, items, ops);
  return paths::display(target);
}

void delete_trash(const std::string& root, const std::string& trashed_name, const base::FileOps& ops) {
  // Not a name inside the trash folder: nothing of the disk is touched.
  if (!is_one_component(trashed_name)) return;
  std::vector<TrashItem> items = load_trash_index(root, ops);
  const fs::path entry = trash_dir(root) / trashed_name;
  struct stat st;
  if (ops.lstat(entry.c_str(), &st) == 0) {
    remove_entry(entry, ops);
  } else if (errno != ENOENT && errno != ENOTDIR) {
    throw IoError(errno);
  }
  std::erase_if(items, [&](const TrashItem& i) { return i.trashedName == trashed_name; });
  save_trash_index(root, items, ops);
}

void empty_trash(const std::string& root, const base::FileOps& ops) {
  const fs::path dir = trash_dir(root);
  struct stat st;
  // A ".trash" that is a link is not our folder: nothing behind it is removed.
  if (ops.lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  remove_entry(dir, ops);
}

void register_commands(CommandTable& t) {
  using P = PathArg;  // a path or a name: refused with a NUL in it
  // Each runs to its end on the main thread, one at a time, so two of them
  // never read and write the same index at once.
  t.add("mobile_trash", Kind::Main,
        [](P root, P path) { return trash_path(root, path, system_clock_ms, base::FileOps::real()); },
        {"root", "path"});
  t.add("mobile_list_trash", Kind::Main,
        [](P root) {
          Json out = Json::array();
          for (const auto& item : list_trash(root, base::FileOps::real())) out.push_back(to_json(item));
          return out;
        },
        {"root"});
  t.add("mobile_restore_trash", Kind::Main,
        [](P root, P name) { return restore_trash(root, name, base::FileOps::real()); }, {"root", "trashedName"});
  t.add("mobile_delete_trash", Kind::Main, [](P root, P name) { delete_trash(root, name, base::FileOps::real()); },
        {"root", "trashedName"});
  t.add("mobile_empty_trash", Kind::Main, [](P root) { empty_trash(root, base::FileOps::real()); }, {"root"});
  register_workspace_commands(t);
}

}  // namespace velmor::trash
