// The change cursor, the store's identity and the remote lock records.
#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "drive/folders.hpp"
#include "drive/provider.hpp"

namespace velmor::drive {

std::optional<bool> DriveProvider::remote_unchanged_hint() {
  if (!cursor_path_) return std::nullopt;
  std::string stored;
  try {
    stored = std::string(base::trim(base::read_file(*cursor_path_, ops_)));
  } catch (const CommandError&) {
    return std::nullopt;
  }
  if (stored.empty()) return std::nullopt;
  const std::string url = session_.endpoints.api_base + "/changes?spaces=drive&pageSize=50&pageToken=" +
                          percent_encode(stored) + "&fields=" +
                          percent_encode("changes(fileId),nextPageToken,newStartPageToken");
  HttpReply reply;
  try {
    reply = send_retry(session_, {"GET", url});
  } catch (const CommandError&) {
    return std::nullopt;
  }
  if (reply.status == 410) {
    // Drive no longer keeps that cursor: the next successful run stores a
    // fresh one.
    ops_.unlink(cursor_path_->c_str());
    return std::nullopt;
  }
  if (!is_success(reply.status)) return std::nullopt;
  try {
    const ChangesResp page = decode_changes(reply.body);
    return !page.any_changes && !page.next_page_token;
  } catch (const DecodeError&) {
    return std::nullopt;
  }
}

std::optional<std::string> DriveProvider::change_cursor_now() {
  if (!cursor_path_) return std::nullopt;
  try {
    const HttpReply reply =
        send_retry(session_, {"GET", session_.endpoints.api_base + "/changes/startPageToken?fields=startPageToken"});
    if (!is_success(reply.status)) return std::nullopt;
    return decode_start_token(reply.body).start_page_token;
  } catch (const CommandError&) {
    return std::nullopt;
  }
}

void DriveProvider::store_change_cursor(const std::string& cursor) {
  if (!cursor_path_) return;
  try {
    base::atomic_write(*cursor_path_, std::string_view(cursor), ops_);
  } catch (const CommandError&) {
    // A cursor not kept costs the next run only its shortcut.
  }
}

std::optional<std::string> DriveProvider::hub_identity() { return root_id_; }

std::vector<sync::LockFile> DriveProvider::lock_list() {
  const HttpReply reply = send_retry(
      session_, {"GET", child_query_url(session_, "files(id,modifiedTime)", sync::kLockFileName, root_id_)});
  if (!is_success(reply.status)) return {};
  std::vector<sync::LockFile> out;
  for (const LockRow& row : decode_lock_rows(reply.body)) {
    std::string text;
    try {
      const HttpReply content = send_retry(session_, {"GET", file_url(row.id, "?alt=media")});
      if (is_success(content.status)) text = paths::to_utf8_lossy(content.body);
    } catch (const CommandError&) {
      // Listed all the same, with no text: a record that does not parse.
    }
    const std::uint64_t mtime = row.modified_time ? base::parse_rfc3339_ms(*row.modified_time).value_or(0) : 0;
    out.push_back(sync::LockFile{row.id, std::move(text), mtime});
  }
  return out;
}

// One request makes the record with its text: a record made empty and filled
// afterwards would, if the filling failed or the reply was lost, stand as a
// fresh record nobody can read, and every device would be kept out.
void DriveProvider::lock_write(std::span<const std::uint8_t> record) {
  HttpOutcome out = create_with_content(root_id_, sync::kLockFileName, record);
  if (!out.reply) throw CommandError(out.error);
  if (!is_success(out.reply->status)) {
    throw CommandError("Drive lock create failed (" + status_text(out.reply->status) + ")");
  }
  const std::string id = decode_id(out.reply->body).id;
  std::lock_guard lock(locks_mu_);
  own_locks_.insert(id);
}

void DriveProvider::lock_remove(const std::string& name) {
  const HttpReply reply = send_retry(session_, {"DELETE", file_url(name, "")});
  if (is_success(reply.status) || reply.status == 404) {
    std::lock_guard lock(locks_mu_);
    own_locks_.erase(name);
    return;
  }
  throw CommandError("Drive lock delete failed (" + status_text(reply.status) + ")");
}

bool DriveProvider::holds_lock() const {
  std::lock_guard lock(locks_mu_);
  return !own_locks_.empty();
}

}  // namespace velmor::drive
