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
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::base {

// One name in a folder as list_dir delivers it; type is a DT_* value of
// <dirent.h>, DT_UNKNOWN when the file system does not say.
struct DirEntry {
  std::string name;
  unsigned char type;
};

// The system calls the writer makes, replaceable so tests can fail any one of
// them. Each returns 0 or -1 with errno set, like the call it stands for.
struct FileOps {
  std::function<int(const char* path, int flags, unsigned mode)> open;
  std::function<long(int fd, const void* buf, std::size_t n)> write;
  std::function<int(int fd)> fsync;
  std::function<int(int fd, unsigned mode)> fchmod;
  std::function<int(const char* from, const char* to)> rename;
  std::function<int(const char* path)> unlink;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Used by the folder provider beside the writer.
  std::function<long(int fd, void* buf, std::size_t n)> read;
  std::function<int(const char* path, unsigned mode)> mkdir;
  // Every readable entry of a folder except "." and "..", in the order the
  // file system gives them.
  std::function<int(const char* path, std::vector<DirEntry>& out)> list_dir;

  static const FileOps& real();
};

// Throws IoError (its text is the message callers show).
void atomic_write(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                  const FileOps& ops = FileOps::real());
void atomic_write(const std::filesystem::path& path, std::string_view text,
                  const FileOps& ops = FileOps::real());

// The hidden temporary sibling's name for a target name: ".name.<nonce>.part".
std::string temp_name_for(const std::filesystem::path& target);

}  // namespace velmor::base
