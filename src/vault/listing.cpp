// The vault tree: one walk that never follows a link, so it cannot loop or
// leave the vault, and one metadata question per entry at most.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "vault/supported.hpp"
#include "vault/util.hpp"
#include "vault/vault.hpp"

namespace velmor::vault {

namespace {

struct Node {
  std::string name;
  std::string path;
  bool folder = false;
  bool editable = false;
  std::vector<Node> children;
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

std::string join(const std::string& folder, const std::string& name) {
  std::string out;
  out.reserve(folder.size() + 1 + name.size());
  out.append(folder);
  if (out.empty() || out.back() != '/') out += '/';
  out.append(name);
  return out;
}

// The folder's listed entries, sorted. `fd` is an open descriptor of the
// folder, owned from here on. Sub-folders are opened only after this folder
// is closed, so a deep tree holds the descriptors of one folder at a time.
std::vector<Node> list_dir(base::UniqueFd fd, const std::string& folder, const base::FileOps& ops) {
  std::vector<Node> nodes;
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
      nodes.push_back(Node{e.name, join(folder, e.name), true, false, {}});
    } else if (type == DT_REG) {
      Node node{e.name, join(folder, e.name), false, false, {}};
      node.editable = path_supported(node.path);
      nodes.push_back(std::move(node));
    }
  }
  fd.reset();
  for (Node& node : nodes) {
    if (!node.folder) continue;
    // O_NOFOLLOW: a folder swapped for a link since it was listed is refused
    // rather than walked into.
    base::UniqueFd sub(ops.open(node.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0), ops);
    if (!sub.valid()) throw IoError(errno);
    node.children = list_dir(std::move(sub), node.path, ops);
  }
  std::stable_sort(nodes.begin(), nodes.end(), [](const Node& a, const Node& b) {
    if (a.folder != b.folder) return a.folder;
    return name_less(a.name, b.name);
  });
  return nodes;
}

Json to_json(Node&& node);

Json children_json(std::vector<Node>&& nodes) {
  Json out = Json::array();
  out.get_ref<Json::array_t&>().reserve(nodes.size());
  for (Node& n : nodes) out.push_back(to_json(std::move(n)));
  return out;
}

Json to_json(Node&& node) {
  // Four keys in a fixed order: room for them at once, and appended without
  // the map's search for an existing key.
  Json out(Json::value_t::object);
  auto& fields = static_cast<Json::object_t::Container&>(out.get_ref<Json::object_t&>());
  fields.reserve(4);
  fields.emplace_back("kind", node.folder ? "folder" : "file");
  fields.emplace_back("name", std::move(node.name));
  fields.emplace_back("path", std::move(node.path));
  if (node.folder) {
    fields.emplace_back("children", children_json(std::move(node.children)));
  } else {
    fields.emplace_back("editable", node.editable);
  }
  return out;
}

}  // namespace

Json vault_list_files(const std::string& path, const base::FileOps& ops) {
  struct stat st;
  if (ops.stat(path.c_str(), &st) != 0) throw CommandError("Folder does not exist: " + path);
  if (!S_ISDIR(st.st_mode)) throw CommandError("Not a folder: " + path);
  std::string name = final_name(path);
  if (!base::is_valid_utf8(name)) name.clear();

  base::UniqueFd fd(ops.open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0), ops);
  if (!fd.valid()) throw IoError(errno);
  Node root{std::move(name), path, true, false, list_dir(std::move(fd), path, ops)};
  return to_json(std::move(root));
}

}  // namespace velmor::vault
