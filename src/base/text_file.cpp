#include "base/text_file.hpp"

#include <sys/stat.h>

#include <string_view>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

namespace velmor::base {

namespace {

// How far the binary test looks for a zero byte.
constexpr std::size_t kBinaryProbe = 8192;

}  // namespace

std::string read_text_file(const std::string& path, const FileOps& ops) {
  struct stat st;
  if (ops.stat(path.c_str(), &st) != 0) throw CommandError("File does not exist: " + path);
  if (!S_ISREG(st.st_mode)) throw CommandError("Not a file: " + path);
  // The start alone decides "binary", before the rest of a file that may be
  // gigabytes long is read.
  std::string text = read_file_checked(path, kBinaryProbe, [](std::string_view first) {
    if (first.find('\0') != std::string_view::npos) {
      throw CommandError("This looks like a binary file and can't be edited as text.");
    }
  }, ops);
  if (!is_valid_utf8(text)) throw CommandError("This file isn't valid UTF-8 text and can't be edited.");
  return text;
}

}  // namespace velmor::base
