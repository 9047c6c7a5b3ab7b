#pragma once
// Writing a file under a name that must still be free. Used wherever the
// program picks a new name (conflict copies, pasted pictures, copied files,
// new notes), so that a file that appeared under that name meanwhile, from
// another save or another program, is never replaced.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "base/file_ops.hpp"

namespace velmor::sync {

// Claims `path` with an exclusive create and then stores `bytes` in it
// through atomic_write, so the content is as crash-safe as any other save.
// Answers false, touching nothing, when any entry of that name exists (a
// dangling symbolic link included). `mode` sets the new file's permission
// bits exactly; without it the file gets 0666 less the file-creation mask.
// Throws IoError for any other failure; a claimed name whose write failed is
// removed again.
bool write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                    std::optional<unsigned> mode = std::nullopt, const base::FileOps& ops = base::FileOps::real());
bool write_new_file(const std::filesystem::path& path, std::string_view text,
                    std::optional<unsigned> mode = std::nullopt, const base::FileOps& ops = base::FileOps::real());

}  // namespace velmor::sync
