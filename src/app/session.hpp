#pragma once
// The page's working state between runs, kept as one opaque text file.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"
#include "shell/args.hpp"
#include "shell/app.hpp"
#include "shell/command_table.hpp"
#include "shell/executor.hpp"

namespace velmor {

// The session file's path; creates its folder. Throws CommandError.
std::filesystem::path session_path(const App& app, const base::FileOps& ops);

// The stored session, or nothing before the first save. Throws CommandError
// when it cannot be read or is not valid UTF-8 text.
std::optional<std::string> load_session(const App& app, const base::FileOps& ops);
// What the first screen needs of the stored session: the document with its
// active tab as the only tab, every other field as stored. Nothing when there
// is no session, or when it is not a document whose active tab is found.
// The window shows that tab while the whole document is still on its way.
std::optional<std::string> load_session_start(App& app, const base::FileOps& ops);
// Reads the first screen on the serial worker, ahead of the page's request,
// which then takes it instead of reading the file again. Any save before
// that request drops what was read.
void read_session_start_ahead(App& app, Executor& exec);
void save_session(const App& app, std::string_view payload, const base::FileOps& ops);
// The page's form: the document's UTF-8 bytes as they are to be stored.
// Throws CommandError for no bytes or bytes that are not UTF-8.
void save_session_bytes(const App& app, const Bytes* body, const base::FileOps& ops);

// The page's usual form: a first line of JSON, {"series": S, "pieces": [...]},
// then the bytes of the pieces it sends. The document is its pieces in
// order: [n, length] is a piece of that many bytes sent now, kept under
// number n unless n is 0; a bare n is one kept from the same series' last
// document. Only the last document's pieces are kept. A number not known
// throws CommandError(kUnknownSessionPieces): the page then sends them all.
// With "stage": true the message only hands over pieces, each sent with its
// number, to be held beside the others for the next document: nothing is
// written then (nothing returned).
extern const char* const kUnknownSessionPieces;
std::optional<std::string> join_session_pieces(App& app, const Bytes* body);
void save_session_pieces(App& app, const Bytes* body, const base::FileOps& ops);

// A save made while the page holds only the tab it started from (and any
// opened since): the stored tabs it never had are kept in their places, the
// rest of the document is the page's. Throws CommandError when either text is
// not a document, leaving the file as it was.
std::string join_started_session(std::string_view stored, std::string_view page, const Json& started);
void save_started_session(App& app, const Bytes* body, const base::FileOps& ops);

void register_session_commands(CommandTable& table);

}  // namespace velmor
