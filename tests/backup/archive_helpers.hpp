#pragma once
// Helpers for the backup archive tests: the committed fixture archives, an
// independent reader (Python's zipfile, run as a separate program), file
// times and a private temporary folder.
#include <sys/stat.h>

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "support/test_app.hpp"

namespace velmor::testing {

inline std::filesystem::path fixture(const std::string& name) {
  return std::filesystem::path(__FILE__).parent_path() / "fixtures" / name;
}

// Standard output of a shell command; throws when it fails.
inline std::string run(const std::string& command) {
  FILE* p = ::popen(command.c_str(), "r");
  if (p == nullptr) throw std::runtime_error("popen failed");
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (::pclose(p) != 0) throw std::runtime_error("command failed: " + command);
  return out;
}

// The archive as Python's zipfile reads it: {"bad": first entry failing its
// CRC or null, "comment", "entries": [{name, method, system, version, mode,
// time: [Y, M, D, h, m, s], flags, extra, level6, data}]}. level6 tells
// whether the stored bytes are exactly zlib's Deflate at level 6.
inline Json python_listing(const std::filesystem::path& zip) {
  static const char* kScript = R"PY(
import json, sys, zipfile, zlib
z = zipfile.ZipFile(sys.argv[1])
bad = z.testzip()
out = []
for i in z.infolist():
    data = z.read(i)
    c = zlib.compressobj(6, zlib.DEFLATED, -15)
    out.append({"name": i.filename, "method": i.compress_type, "system": i.create_system,
                "version": i.create_version, "mode": i.external_attr >> 16, "time": list(i.date_time),
                "flags": i.flag_bits, "extra": len(i.extra),
                "level6": i.compress_size == len(c.compress(data) + c.flush()),
                "data": data.decode("utf-8", "replace")})
print(json.dumps({"bad": bad, "comment": z.comment.decode(), "entries": out}))
)PY";
  std::string script_path = (std::filesystem::path(zip).parent_path() / "list_zip.py").string();
  {
    FILE* f = std::fopen(script_path.c_str(), "w");
    std::fputs(kScript, f);
    std::fclose(f);
  }
  std::string out = run("/usr/bin/python3 '" + script_path + "' '" + zip.string() + "'");
  std::filesystem::remove(script_path);
  return Json::parse(out);
}

inline std::vector<std::string> entry_names(const Json& listing) {
  std::vector<std::string> names;
  for (const auto& e : listing["entries"]) names.push_back(e["name"]);
  return names;
}

inline std::uint64_t mtime_ms(const std::filesystem::path& p) {
  struct stat st;
  if (::lstat(p.c_str(), &st) != 0) throw std::runtime_error("lstat failed: " + p.string());
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1000000;
}

inline void set_mtime(const std::filesystem::path& p, time_t sec, long nsec) {
  timespec times[2] = {{0, UTIME_OMIT}, {sec, nsec}};
  if (::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) throw std::runtime_error("utimensat");
}

// Every name in a folder tree, relative, sorted; folders end with "/".
inline std::vector<std::string> tree(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (auto it = std::filesystem::recursive_directory_iterator(dir); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    std::string rel = std::filesystem::relative(it->path(), dir).string();
    if (it->is_directory() && !it->is_symlink()) rel += "/";
    out.push_back(rel);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// TMPDIR pointed at a folder of the test's own while it lives, and a cache
// folder of its own (the program's cache, where backups keep their plain
// copies), so the test can see every temporary file a routine leaves behind
// in either.
class PrivateTmp {
 public:
  PrivateTmp() {
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) old_ = old;
    ::setenv("TMPDIR", dir_.path().c_str(), 1);
  }
  ~PrivateTmp() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }
  const std::filesystem::path& cache() const { return cache_.path(); }
  // Nothing in the temporary folder, and no file or link anywhere in the
  // cache folder (its folders may stay).
  bool empty() const { return std::filesystem::is_empty(dir_.path()) && cache_files().empty(); }
  std::vector<std::string> cache_files() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(cache_.path())) {
      if (!e.is_directory() || e.is_symlink()) out.push_back(e.path().string());
    }
    return out;
  }

 private:
  TempDir dir_;
  TempDir cache_;
  std::optional<std::string> old_;
};

}  // namespace velmor::testing
