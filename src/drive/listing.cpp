// The listing of the synced folder, the path cache and the look-up of one path.
#include <algorithm>
#include <cctype>
#include <set>

#include "base/error.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "drive/folders.hpp"
#include "drive/provider.hpp"

namespace velmor::drive {

namespace {

constexpr std::string_view kListFields = "nextPageToken,files(id,name,mimeType,md5Checksum,modifiedTime,size)";
constexpr std::string_view kListFieldsWithParents =
    "nextPageToken,files(id,name,mimeType,md5Checksum,modifiedTime,size,parents)";

// Names the listing leaves out: the engine's own dot-files, partial
// transfers, and a name that would read as more than one path segment.
bool left_out(const std::string& name) {
  if (name.starts_with('.')) return true;
  if (name.size() >= 5 && name.ends_with(".part")) return true;
  return name.find('/') != std::string::npos;
}

bool is_folder(const DriveFile& f) { return f.mime_type == kFolderMime; }

// A time to the millisecond, as Drive gives it, for telling the older of two
// files at one path: two devices that upload one name at once do so within
// the same second, where whole seconds (all the listing itself reports)
// would call them equal and let listing order pick.
std::uint64_t precise_ms(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::uint64_t ms = base::parse_rfc3339_ms(*text).value_or(0);
  if (ms == 0 || text->size() < 21 || (*text)[19] != '.') return ms;
  std::uint64_t scale = 100;
  for (std::size_t i = 20; i < text->size() && scale > 0 && std::isdigit(static_cast<unsigned char>((*text)[i])); ++i) {
    ms += static_cast<std::uint64_t>((*text)[i] - '0') * scale;
    scale /= 10;
  }
  return ms;
}

}  // namespace

DriveProvider::DriveProvider(Session session, std::string root_id, std::optional<std::filesystem::path> cursor_path,
                             const base::FileOps& ops)
    : session_(std::move(session)), root_id_(std::move(root_id)), cursor_path_(std::move(cursor_path)), ops_(ops) {}

std::string DriveProvider::file_url(const std::string& id, std::string_view query) const {
  return session_.endpoints.api_base + "/files/" + percent_encode(id) + std::string(query);
}

std::optional<Node> DriveProvider::cached(const std::string& rel) const {
  std::lock_guard lock(nodes_mu_);
  auto it = nodes_.find(rel);
  if (it == nodes_.end()) return std::nullopt;
  return it->second;
}

void DriveProvider::put_cache(const std::string& rel, Node node) {
  std::lock_guard lock(nodes_mu_);
  nodes_[rel] = std::move(node);
}

void DriveProvider::drop_cache(const std::string& rel) {
  std::lock_guard lock(nodes_mu_);
  nodes_.erase(rel);
}

void DriveProvider::trash_by_id(const std::string& id) {
  const HttpReply reply =
      send_retry(session_, {"PATCH", file_url(id, ""), "application/json", std::string(R"({"trashed":true})")});
  if (is_success(reply.status) || reply.status == 404) return;
  throw CommandError("Drive trash failed (" + status_text(reply.status) + ")");
}

namespace {

// Pages of one query until the last; each page's items in reply order.
template <class Each>
void all_pages(const Session& session, const std::string& url, Each each) {
  std::optional<std::string> token;
  do {
    const std::string address = token ? url + "&pageToken=" + percent_encode(*token) : url;
    const HttpReply reply = send_retry(session, {"GET", address});
    if (reply.status == 401) throw CommandError(std::string(kExpiredConnection));
    if (!is_success(reply.status)) throw CommandError(failed(session, "Drive list", reply));
    ListResp page = decode_list(reply.body);
    for (auto& f : page.files) each(std::move(f));
    token = std::move(page.next_page_token);
  } while (token);
}

std::string list_url(const Session& session, std::string_view fields, const std::string& q) {
  return session.endpoints.api_base + "/files?spaces=drive&pageSize=1000&fields=" + percent_encode(fields) +
         "&q=" + percent_encode(q);
}

}  // namespace

std::vector<DriveFile> DriveProvider::list_folder(const std::string& folder_id) {
  std::vector<DriveFile> out;
  all_pages(session_, list_url(session_, kListFields, "'" + folder_id + "' in parents and trashed=false"),
            [&](DriveFile f) { out.push_back(std::move(f)); });
  return out;
}

// Several folders in one paged query: a level of a wide tree costs about one
// request per thousand items instead of one per folder. Each item names its
// parents, so every folder's children come out in the order a listing of
// that folder alone would give them.
void DriveProvider::list_together(const std::vector<std::string>& folder_ids, Children& into) {
  if (folder_ids.size() == 1) {
    into[folder_ids.front()] = list_folder(folder_ids.front());
    return;
  }
  std::string q = "(";
  for (std::size_t i = 0; i < folder_ids.size(); ++i) {
    if (i > 0) q += " or ";
    q += "'" + quote_drive_name(folder_ids[i]) + "' in parents";
  }
  q += ") and trashed=false";
  const std::set<std::string> asked(folder_ids.begin(), folder_ids.end());
  for (const auto& id : folder_ids) into[id];
  all_pages(session_, list_url(session_, kListFieldsWithParents, q), [&](DriveFile f) {
    bool placed = false;
    for (const auto& parent : f.parents) {
      if (!asked.contains(parent)) continue;
      into[parent].push_back(f);
      placed = true;
    }
    // An item that cannot be placed would be missing from the listing, which
    // the engine would take for a deletion.
    if (!placed) throw CommandError("Drive list failed: an item came without its folder (" + f.id + ").");
  });
}

DriveProvider::Children DriveProvider::list_tree() {
  Children tree;
  std::vector<std::string> level{root_id_};
  while (!level.empty()) {
    for (std::size_t at = 0; at < level.size(); at += kFoldersPerQuery) {
      const auto end = level.begin() + static_cast<std::ptrdiff_t>(std::min(level.size(), at + kFoldersPerQuery));
      list_together(std::vector<std::string>(level.begin() + static_cast<std::ptrdiff_t>(at), end), tree);
    }
    std::vector<std::string> next;
    std::set<std::string> queued;
    for (const auto& id : level) {
      for (const DriveFile& f : tree[id]) {
        if (is_folder(f) && !left_out(f.name) && !tree.contains(f.id) && queued.insert(f.id).second) {
          next.push_back(f.id);
        }
      }
    }
    level = std::move(next);
  }
  return tree;
}

void DriveProvider::walk(const Children& tree, const std::string& folder_id, const std::string& prefix,
                         std::vector<sync::FileEntry>& out, std::unordered_map<std::string, Met>& first_at,
                         NodeMap& nodes, std::vector<std::string>& path_ids) {
  auto items = tree.find(folder_id);
  if (items == tree.end()) return;
  for (const DriveFile& item : items->second) {
    if (left_out(item.name)) continue;
    const std::string path = prefix.empty() ? item.name : prefix + "/" + item.name;
    if (is_folder(item)) {
      nodes.try_emplace(path, Node{item.id, true, 0});
      // A folder inside itself (Drive lets an item have several parents)
      // would never end.
      if (std::find(path_ids.begin(), path_ids.end(), item.id) != path_ids.end()) continue;
      path_ids.push_back(item.id);
      walk(tree, item.id, path, out, first_at, nodes, path_ids);
      path_ids.pop_back();
      continue;
    }
    const std::uint64_t mtime = item.modified_time ? base::parse_rfc3339_ms(*item.modified_time).value_or(0) : 0;
    const std::uint64_t size = item.size ? base::parse_unsigned(*item.size).value_or(0) : 0;
    sync::FileEntry entry{path, item.md5_checksum.value_or(""), mtime, size};
    const std::uint64_t precise = precise_ms(item.modified_time);

    auto known = nodes.find(path);
    auto met = first_at.find(path);
    if (known != nodes.end() && !known->second.is_folder && met != first_at.end()) {
      // Two files claim the path: the older goes to the trash (of equal
      // times, the one met first), once this run holds the lock; until then
      // it is only left out.
      const bool keep_known = precise < met->second.precise_ms;
      bool trashed = true;
      try {
        if (holds_lock()) trash_by_id(keep_known ? item.id : known->second.id);
      } catch (const CommandError&) {
        trashed = false;  // both stay listed; the engine keeps the newer and warns
      }
      if (trashed) {
        if (!keep_known) {
          known->second = Node{item.id, false, mtime};
          met->second.precise_ms = precise;
          out[met->second.at] = std::move(entry);
        }
        continue;
      }
    }
    auto slot = nodes.find(path);
    if (slot == nodes.end() || slot->second.mtime_ms <= mtime) nodes[path] = Node{item.id, false, mtime};
    first_at.try_emplace(path, Met{out.size(), precise});
    out.push_back(std::move(entry));
  }
}

std::vector<sync::FileEntry> DriveProvider::list() {
  const Children tree = list_tree();
  std::vector<sync::FileEntry> out;
  std::unordered_map<std::string, Met> first_at;
  NodeMap nodes;
  std::vector<std::string> path_ids{root_id_};
  walk(tree, root_id_, "", out, first_at, nodes, path_ids);
  std::lock_guard lock(nodes_mu_);
  nodes_ = std::move(nodes);
  return out;
}

std::optional<Node> DriveProvider::node_for(const std::string& rel) {
  if (auto hit = cached(rel)) return hit;
  std::vector<std::string_view> segments;
  for (std::size_t start = 0; start <= rel.size();) {
    std::size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    if (slash > start) segments.push_back(std::string_view(rel).substr(start, slash - start));
    start = slash + 1;
  }
  if (segments.empty()) return std::nullopt;
  std::string parent = root_id_;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    const HttpReply reply =
        send_retry(session_, {"GET", child_query_url(session_, "files(id,name,mimeType)", segments[i], parent)});
    if (!is_success(reply.status)) throw CommandError(failed(session_, "Drive lookup", reply));
    ListResp found = decode_list(reply.body);
    if (found.files.empty()) return std::nullopt;
    const DriveFile& first = found.files.front();
    if (i + 1 < segments.size()) {
      parent = first.id;
      continue;
    }
    Node node{first.id, is_folder(first), 0};
    put_cache(rel, node);
    return node;
  }
  return std::nullopt;
}

}  // namespace velmor::drive
