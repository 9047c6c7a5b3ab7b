#pragma once
// The editor's save of a knowledge-base entry while syncs may be running:
// under the local write gate it compares the file on disk with the text the
// editor last saw there, and when someone else (a sync, another program)
// changed it in between, keeps the disk version as a conflict copy beside it
// before writing the new text.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"
#include "sync/clock.hpp"

namespace velmor::sync {

// Longest file name the copy may get, in bytes (the usual NAME_MAX).
inline constexpr std::size_t kMaxFileNameBytes = 255;

// Stores `content` at `path` crash-safely. When the disk holds something
// non-empty that equals neither `expect` nor `content` (CR LF read as LF),
// that disk version is first kept, byte for byte, as
// "<stem> (conflict <device> <unix seconds>)<ext>" in the same folder, with
// the seconds raised until the name is free. Answers the copy's bare name,
// or nothing. Throws IoError, or CommandError "Not a file: <path>" for a
// pipe or a device at the path (which is never opened); when the disk
// version is there but cannot be read, or the copy cannot be written, the
// target is left as it was.
//
// `waiting`, when given, is called when the save finds the local write gate
// held, just before it waits there: a test learns that the save stands at the
// gate without sleeping and hoping.
std::optional<std::string> guarded_save(const std::filesystem::path& path, std::string_view content,
                                        std::string_view expect, std::string_view device, const Clock& clock,
                                        const base::FileOps& ops, const std::function<void()>& waiting = {});

// The failure of save_unless_changed: a code, not a sentence, so the page
// can tell it from every other failure and ask the user what to keep.
inline constexpr std::string_view kChangedOnDisk = "CHANGED_ON_DISK";

// Stores `content` at `path` crash-safely, but only while the file still
// holds `expect` (or already holds `content`, or is missing), compared with
// CR LF read as LF. Otherwise nothing is written and it throws CommandError
// kChangedOnDisk: another program's text is never written over by a save
// that did not see it. The look and the write happen under the local write
// gate, so no guarded save or sync run lands between them. Throws IoError
// when the file is there but cannot be read.
void save_unless_changed(const std::filesystem::path& path, std::string_view content, std::string_view expect,
                         const base::FileOps& ops);

// The device label as it goes into a copy's name: "/", "\" and control
// characters removed (they would misplace the copy or make it unwritable);
// "device" when nothing but white space is left.
std::string conflict_label(std::string_view device);

// conflict_copy_name of a bare file name, shortened where needed so it stays
// within kMaxFileNameBytes: the tag's label (all but its last blank-separated
// token) gives way first, then the stem, then the extension; the tag's number
// always stays whole.
std::string fitted_copy_name(std::string_view file_name, std::string_view tag);

}  // namespace velmor::sync
