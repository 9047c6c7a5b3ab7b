#pragma once
// The one crash-safe writer for user data and state files. The new content is
// written whole to a hidden sibling ".part" file, flushed to disk, renamed over
// the target and the folder flushed, so after a crash the target holds either
// its old content or the whole new one. It never falls back to truncating the
// target: if the safe road fails, the target is untouched and the error is
// reported.
//
// Two cases keep the file's identity instead of replacing it: a symbolic link
// is written through to what it points at (the link stays a link), and a file
// with several hard links is rewritten in place and flushed, so every name
// still shows the same content.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/file_ops.hpp"

namespace velmor::base {

// Throws IoError (its text is the message callers show).
void atomic_write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                  const FileOps& ops = FileOps::real());
void atomic_write(const std::filesystem::path& path, std::string_view text,
                  const FileOps& ops = FileOps::real());

// The hidden temporary sibling's name for a target name: ".name.<nonce>.part".
std::string temp_name_for(const std::filesystem::path& target);

}  // namespace velmor::base
