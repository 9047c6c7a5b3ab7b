// The vault tree: one walk that never follows a link, so it cannot loop or
// leave the vault, and one metadata question per entry at most.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/error.hpp"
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

class Closer {
 public:
  explicit Closer(DIR* d) : d_(d) {}
  ~Closer() { ::closedir(d_); }
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;

 private:
  DIR* d_;
};

// The folder's listed entries, sorted. `fd` is an open descriptor of the
// folder, owned from here on. Sub-folders are opened only after this folder
// is closed, so a deep tree never holds more than one descriptor.
std::vector<Node> list_dir(int fd, const std::string& folder) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    int err = errno;
    ::close(fd);
    throw IoError(err);
  }
  std::vector<Node> nodes;
  {
    Closer closer(dir);
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(dir);
      if (e == nullptr) {
        if (errno != 0) throw IoError(errno);
        break;
      }
      const std::string_view name = e->d_name;
      if (name == "." || name == "..") continue;
      if (!base::is_valid_utf8(name)) continue;
      unsigned char type = e->d_type;
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) throw IoError(errno);
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
      }
      if (type == DT_DIR) {
        if (name.front() == '.') continue;
        nodes.push_back(Node{std::string(name), join(folder, std::string(name)), true, false, {}});
      } else if (type == DT_REG) {
        Node node{std::string(name), join(folder, std::string(name)), false, false, {}};
        node.editable = path_supported(node.path);
        nodes.push_back(std::move(node));
      }
    }
  }
  for (Node& node : nodes) {
    if (!node.folder) continue;
    // O_NOFOLLOW: a folder swapped for a link since it was listed is refused
    // rather than walked into.
    int sub = ::open(node.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (sub < 0) throw IoError(errno);
    node.children = list_dir(sub, node.path);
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

Json vault_list_files(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) throw CommandError("Folder does not exist: " + path);
  if (!S_ISDIR(st.st_mode)) throw CommandError("Not a folder: " + path);
  std::string name = final_name(path);
  if (!base::is_valid_utf8(name)) name.clear();

  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw IoError(errno);
  Node root{std::move(name), path, true, false, list_dir(fd, path)};
  return to_json(std::move(root));
}

}  // namespace velmor::vault
