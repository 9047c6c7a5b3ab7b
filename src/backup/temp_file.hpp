#pragma once
// A temporary file for a plain archive on its way into or out of a sealed
// container. The plain archive is exactly what the password protects, so it
// never sits at a guessable name in the shared temporary folder: it lives in a
// folder of its own (mode 0700, unpredictable name) as a file created
// exclusively with mode 0600, and both go away when the owner drops it, on
// every path out, errors included.
#include <filesystem>
#include <string_view>

#include "base/file_ops.hpp"

namespace velmor::backup {

class TempFile {
 public:
  // Makes the private folder in the system temporary folder and in it the
  // empty file "velmor-{tag}-{pid}-{ns}.tmp" (tag, process id, nanoseconds
  // since 1970, 0 before it). Throws IoError. `ops` must outlive it.
  explicit TempFile(std::string_view tag, const base::FileOps& ops = base::FileOps::real());
  // The same under another parent folder.
  TempFile(std::string_view tag, const std::filesystem::path& parent,
           const base::FileOps& ops = base::FileOps::real());
  // Removes the file and its folder; failures are ignored.
  ~TempFile();

  TempFile(TempFile&& other) noexcept;
  TempFile& operator=(TempFile&& other) noexcept;
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  void remove() noexcept;

  const base::FileOps* ops_;
  std::filesystem::path dir_;
  std::filesystem::path path_;
};

}  // namespace velmor::backup
