#pragma once
// Names of conflict copies: "plan (conflict Studio 1714000000).md" beside
// "plan.md". The planner, the executor and the editor's guarded save all
// name copies this way, and the knowledge base recognises them by it.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmor::sync {

// The copy's name for a "/"-separated path (or a bare file name): the folder
// part, the stem, " (conflict ", the tag, ")" and the extension. The
// extension starts at the name's last "." unless that is its first character.
std::string conflict_copy_name(std::string_view path, std::string_view tag);

// The k-th alternative to a tag, for when a copy name is taken. A tag whose
// last blank-separated token is an unsigned decimal number ("+" allowed) gets
// that number raised by k; any other tag gets " k" appended. Callers always
// bump the tag they started from, with k = 1, 2, 3 ...
std::string bump_tag(std::string_view tag, std::uint64_t k);

}  // namespace velmor::sync
