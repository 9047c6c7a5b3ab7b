/*
 * Turns names into Drive ids one parent at a time, making what is missing. A path is walked from
 * the top, each found or made id becoming the parent for the next query. Look-ups go out through
 * the retrying send, while a create goes out one attempt at a time with a look-up after each
 * failure.
 */
#include "drive/folders.hpp"

#include "base/text.hpp"
#include "drive/records.hpp"

namespace velmor::drive {

std::string child_query_url(const Session& session, std::string_view fields, std::string_view name,
                            const std::string& parent_id) {
  // Two layers of escaping, in this order: name and parent id are quoted for the query's own
  // syntax, then the whole query is encoded for the address.
  const std::string q =
      "name='" + quote_drive_name(name) + "' and '" + quote_drive_name(parent_id) + "' in parents and trashed=false";
  return session.endpoints.api_base + "/files?spaces=drive&fields=" + percent_encode(fields) + "&q=" + percent_encode(q);
}

std::optional<std::string> find_child(const Session& session, const std::string& parent_id, std::string_view name,
                                      bool folder) {
  const HttpReply reply = send_retry(session, {"GET", child_query_url(session, "files(id,mimeType)", name, parent_id)});
  if (!is_success(reply.status)) throw CommandError(failed(session, "Drive lookup", reply));
  for (const ChildRow& row : decode_child_rows(reply.body)) {
    if ((row.mime_type == kFolderMime) == folder) return row.id;
  }
  return std::nullopt;
}

std::string create_or_find(const Session& session, const std::string& parent_id, std::string_view name, bool folder) {
  if (auto id = find_child(session, parent_id, name, folder)) return *id;
  DriveRequest create{"POST", session.endpoints.api_base + "/files?fields=id", "application/json",
                      creation_body(name, parent_id, folder)};
  for (int attempt = 1;; ++attempt) {
    // A single send, because a retry hidden inside it would post again without the look-up in
    // between.
    HttpOutcome out = send_once(session, create);
    if (out.reply && is_success(out.reply->status)) return decode_id(out.reply->body).id;
    // Whatever went wrong, the item may have been made: look before trying
    // again, so a lost reply never leaves two.
    if (auto id = find_child(session, parent_id, name, folder)) return *id;
    if (!out.reply) {
      if (attempt == kAttempts) throw CommandError("Drive create failed after retries: " + out.error);
    } else {
      if (!is_retried_status(out.reply->status) || attempt == kAttempts) {
        throw CommandError(failed(session, "Drive create", *out.reply));
      }
    }
    session.clock->sleep(retry_wait(attempt));
  }
}

std::string ensure_folder_path(const Session& session, std::string_view path) {
  std::string parent = "root";
  std::size_t start = 0;
  // For "a/b" start goes 0, 2, 4 and stops past size 3. An empty path still gets one pass, with an
  // empty segment.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view segment = base::trim(path.substr(start, slash - start));
    if (!segment.empty()) parent = create_or_find(session, parent, segment, true);
    start = slash + 1;
  }
  // The parent moves off "root" with the first segment that counts, so finding it unchanged means
  // there was none.
  if (parent == "root") throw CommandError("Drive folder path is empty");
  return parent;
}

}  // namespace velmor::drive
