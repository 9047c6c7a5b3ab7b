#pragma once
// Finding and making one item in a Drive folder, and the synced folder's own
// path below the top of the user's Drive.
#include <optional>
#include <string>
#include <string_view>

#include "drive/request.hpp"

namespace velmor::drive {

// The first child of `parent_id` called `name` whose kind (folder or not) is
// the one wanted; an item of the other kind is passed over, so a file and a
// folder of one name do not hide each other. Reads the first reply page.
// Throws "Drive lookup failed (<status>): <body>", the retry text, or the
// decode text.
std::optional<std::string> find_child(const Session& session, const std::string& parent_id, std::string_view name,
                                      bool folder);

// The id of the child called `name`, made when there is none. A create whose
// reply was lost is found by the look-up after it and adopted, never made a
// second time. Up to four attempts for transport failures, 429 and 5xx,
// waiting as the retry policy does.
std::string create_or_find(const Session& session, const std::string& parent_id, std::string_view name, bool folder);

// The id of the last folder of a "/"-separated path below the top of the
// user's Drive ("root"), each folder found or made; blanks around a segment
// and empty segments do not count. Throws "Drive folder path is empty" when
// no segment is left.
std::string ensure_folder_path(const Session& session, std::string_view path);

// The address of a query for the children of one folder called `name`.
std::string child_query_url(const Session& session, std::string_view fields, std::string_view name,
                            const std::string& parent_id);

}  // namespace velmor::drive
