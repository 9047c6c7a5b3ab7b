// Reading, writing and removing files, and the re-check before a change.
#include "base/error.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "drive/folders.hpp"
#include "drive/provider.hpp"
#include "sync/nonce.hpp"

namespace velmor::drive {

namespace {

std::string last_segment(const std::string& rel) {
  const std::size_t slash = rel.rfind('/');
  return slash == std::string::npos ? rel : rel.substr(slash + 1);
}

// The directory part when the path has one: its last "/" after the first
// character.
std::optional<std::string> directory_part(const std::string& rel) {
  // "a/b/c.txt" gives "a/b"; a name directly in the synced folder gives nullopt, which the callers
  // take as the root.
  const std::size_t slash = rel.rfind('/');
  if (slash == std::string::npos || slash == 0) return std::nullopt;
  return rel.substr(0, slash);
}

sync::Bytes bytes_of(std::string&& body) { return sync::Bytes(body.begin(), body.end()); }

// The engine only ever names plain relative paths; anything else would make
// folders called ".." or "" on Drive, or reach past the synced folder.
void check_path(const std::string& rel) {
  if (!paths::is_clean_relative(rel)) {
    throw CommandError("Refused a path outside the synced folder: " + paths::to_utf8_lossy(rel));
  }
}

}  // namespace

// Replaces the content of an existing file under the same id. Sending the same bytes twice ends in
// the same content, so send_retry fits here, unlike for a create.
void DriveProvider::upload_content(const std::string& id, std::span<const std::uint8_t> bytes) {
  const std::string url = session_.endpoints.upload_base + "/files/" + percent_encode(id) + "?uploadType=media";
  const HttpReply reply = send_retry(
      session_, {"PATCH", url, "application/octet-stream", std::string(bytes.begin(), bytes.end())});
  if (!is_success(reply.status)) throw CommandError(failed(session_, "Drive upload", reply));
}

// Absence is nullopt, whether the path has no node or the file is gone by the time of the download
// (404). Other failures throw, so a caller can tell a missing file from one that could not be
// fetched.
std::optional<sync::Bytes> DriveProvider::read_opt(const std::string& rel) {
  check_path(rel);
  const std::optional<Node> node = node_for(rel);
  if (!node) return std::nullopt;
  HttpReply reply = send_retry(session_, {"GET", file_url(node->id, "?alt=media")});
  if (reply.status == 404) return std::nullopt;
  if (!is_success(reply.status)) throw CommandError(failed(session_, "Drive download", reply));
  return bytes_of(std::move(reply.body));
}

sync::Bytes DriveProvider::read(const std::string& rel) {
  check_path(rel);
  const std::optional<Node> node = node_for(rel);
  if (!node) throw CommandError("not found on Drive: " + rel);
  HttpReply reply = send_retry(session_, {"GET", file_url(node->id, "?alt=media")});
  if (!is_success(reply.status)) throw CommandError(failed(session_, "Drive download", reply));
  return bytes_of(std::move(reply.body));
}

// Sends the JSON metadata and the content as two parts of one body, so name and bytes arrive
// together. It is sent once because a repeated POST could make a second file of the name. The
// outcome goes back unjudged: lock_write throws on a failure, while write looks the file up.
HttpOutcome DriveProvider::create_with_content(const std::string& parent_id, std::string_view name,
                                               std::span<const std::uint8_t> bytes) {
  const std::string boundary = "velmor-" + sync::lock_nonce();
  std::string body;
  body.reserve(bytes.size() + 256);
  body += "--" + boundary + "\r\n";
  body += "Content-Type: application/json; charset=UTF-8\r\n\r\n";
  body += creation_body(name, parent_id, false);
  body += "\r\n--" + boundary + "\r\n";
  body += "Content-Type: application/octet-stream\r\n\r\n";
  body.append(bytes.begin(), bytes.end());
  // The line break before a boundary belongs to the boundary, so the stored file does not gain two
  // bytes; the closing "--" ends the last part.
  body += "\r\n--" + boundary + "--\r\n";
  return send_once(session_, {"POST", session_.endpoints.upload_base + "/files?uploadType=multipart&fields=id",
                              "multipart/related; boundary=" + boundary, std::move(body)});
}

// The folder a new file goes into, each missing folder on the way made once:
// copies that need the same missing folder at the same moment wait for the
// first to make it, rather than each making one.
std::string DriveProvider::folder_for_write(const std::string& dir) {
  std::string parent = root_id_;
  std::string so_far;
  // For "a/b" the first round handles "a" and moves start to 2; the second handles "b", with
  // so_far "a/b", and moves start to 4, past the size of 3. dir must not be empty, or the loop
  // would ask for a folder with no name.
  for (std::size_t start = 0; start <= dir.size();) {
    std::size_t slash = dir.find('/', start);
    if (slash == std::string::npos) slash = dir.size();
    const std::string segment = dir.substr(start, slash - start);
    so_far = so_far.empty() ? segment : so_far + "/" + segment;
    start = slash + 1;
    if (auto hit = cached(so_far); hit && hit->is_folder) {
      parent = hit->id;
      continue;
    }
    std::shared_ptr<std::mutex> making;
    {
      // making_mu_ covers only the map look-up, so different folders can be made at the same time;
      // the wait for one folder happens on its own mutex.
      std::lock_guard lock(making_mu_);
      auto& slot = making_[so_far];
      if (!slot) slot = std::make_shared<std::mutex>();
      making = slot;
    }
    std::lock_guard one_maker(*making);
    // Looked up again under the folder's own lock: a copy that waited finds what the first one
    // cached. If the first one threw, nothing was cached and the next in line tries for itself.
    if (auto hit = cached(so_far); hit && hit->is_folder) {
      parent = hit->id;
      continue;
    }
    parent = create_or_find(session_, parent, segment, true);
    put_cache(so_far, Node{parent, true, 0});
  }
  return parent;
}

void DriveProvider::write(const std::string& rel, std::span<const std::uint8_t> bytes) {
  check_path(rel);
  // A folder of the same name is not the target; the bytes then go to a file beside it.
  if (std::optional<Node> node = node_for(rel); node && !node->is_folder) {
    upload_content(node->id, bytes);
    return;
  }
  const std::optional<std::string> dir = directory_part(rel);
  const std::string parent = dir ? folder_for_write(*dir) : root_id_;
  const std::string name = last_segment(rel);

  std::string id;
  // Drive allows several files of one name in a folder, so an existing one is looked for and
  // filled before a new one is made.
  if (std::optional<std::string> found = find_child(session_, parent, name, false)) {
    id = *found;
    upload_content(id, bytes);
  } else {
    // A failed send, a status outside 2xx and a reply without a readable id all leave made empty
    // and lead to the look-up below.
    HttpOutcome created = create_with_content(parent, name, bytes);
    std::optional<std::string> made;
    if (created.reply && is_success(created.reply->status)) {
      try {
        made = decode_id(created.reply->body).id;
      } catch (const DecodeError&) {
      }
    }
    if (made) {
      id = *made;
    } else {
      // The create may still have happened (a lost reply): the look-up inside
      // adopts that file rather than making a second one.
      id = create_or_find(session_, parent, name, false);
      upload_content(id, bytes);
    }
  }
  put_cache(rel, Node{id, false, 0});
}

std::optional<std::string> DriveProvider::existing_parent(const std::string& rel) {
  const std::optional<std::string> dir = directory_part(rel);
  if (!dir) return root_id_;
  std::optional<Node> node = node_for(*dir);
  if (!node) return std::nullopt;
  return node->id;
}

void DriveProvider::remove(const std::string& rel) {
  check_path(rel);
  const std::string name = last_segment(rel);
  if (std::optional<std::string> parent = existing_parent(rel)) {
    const HttpReply reply =
        send_retry(session_, {"GET", child_query_url(session_, "files(id,name,mimeType)", name, *parent)});
    if (is_success(reply.status)) {
      // Every file of the name goes, twins included; a folder of the name
      // stays, with all it holds.
      for (const DriveFile& item : decode_list(reply.body).files) {
        if (item.mime_type != kFolderMime) trash_by_id(item.id);
      }
      drop_cache(rel);
      return;
    }
  }
  // Reached when the parent was not found or the listing was refused: the single node known for
  // the path is trashed, and finding none is not an error.
  const std::optional<Node> node = node_for(rel);
  if (!node || node->is_folder) return;
  trash_by_id(node->id);
  drop_cache(rel);
}

// Gives nullopt for no file, a trashed one included, "" when Drive reports no checksum, and the
// MD5 otherwise. The state is asked for by id in a request of its own, so trashing or a change
// since the look-up is seen.
std::optional<std::string> DriveProvider::hash_now(const std::string& rel) {
  check_path(rel);
  std::optional<Node> node = node_for(rel);
  std::string id;
  if (node && !node->is_folder) {
    id = node->id;
  } else {
    // A folder answered the name: a file of that name beside it is the one a
    // write would fill.
    if (!node) return std::nullopt;
    std::optional<std::string> parent = existing_parent(rel);
    std::optional<std::string> file = parent ? find_child(session_, *parent, last_segment(rel), false) : std::nullopt;
    if (!file) return std::nullopt;
    id = *file;
  }
  const HttpReply reply = send_retry(session_, {"GET", file_url(id, "?fields=" + percent_encode("md5Checksum,trashed"))});
  if (reply.status == 404) return std::nullopt;
  if (!is_success(reply.status)) throw CommandError(failed(session_, "Drive lookup", reply));
  const FileState state = decode_file_state(reply.body);
  if (state.trashed.value_or(false)) return std::nullopt;
  return state.md5_checksum.value_or("");
}

// A folder, a missing or trashed file and a reply without a size all give nullopt. The size
// arrives as text, so "1024" is parsed to 1024.
std::optional<std::uint64_t> DriveProvider::file_size(const std::string& rel) {
  check_path(rel);
  const std::optional<Node> node = node_for(rel);
  if (!node || node->is_folder) return std::nullopt;
  const HttpReply reply = send_retry(session_, {"GET", file_url(node->id, "?fields=" + percent_encode("size,trashed"))});
  if (reply.status == 404) return std::nullopt;
  if (!is_success(reply.status)) throw CommandError(failed(session_, "Drive lookup", reply));
  const FileState state = decode_file_state(reply.body);
  if (state.trashed.value_or(false) || !state.size) return std::nullopt;
  return base::parse_unsigned(*state.size);
}

}  // namespace velmor::drive
