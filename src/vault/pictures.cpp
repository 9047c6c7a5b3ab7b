// Pictures, copied files, exports and saved attachments. New names are
// claimed atomically, so two pictures pasted at once under one name both
// survive under two names.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "base/atomic_write.hpp"
#include "base/base64.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/new_file.hpp"
#include "base/text.hpp"
#include "vault/util.hpp"
#include "vault/vault.hpp"

namespace velmor::vault {

namespace fs = std::filesystem;

namespace {

std::vector<std::uint8_t> decode(const std::string& data, const char* prefix) {
  try {
    return base::base64_decode(data);
  } catch (const base::Base64Error& e) {
    throw CommandError(prefix + std::string(e.what()));
  }
}

bool keeps(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Every character outside the kept set becomes one "-" (a multi-byte
// character too), then "-" is trimmed from both ends.
std::string clean_piece(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (keeps(c)) {
      out += ch;
    } else if ((c & 0xC0) != 0x80) {  // a continuation byte adds nothing
      out += '-';
    }
  }
  const std::size_t first = out.find_first_not_of('-');
  if (first == std::string::npos) return {};
  return out.substr(first, out.find_last_not_of('-') - first + 1);
}

struct NameParts {
  std::string first;                // the first name tried
  std::string stem;                 // numbered names: stem-n.ext
  std::optional<std::string> ext;
};

std::string numbered(const NameParts& parts, std::uint64_t n) {
  std::string out = parts.stem + "-" + std::to_string(n);
  if (parts.ext) out += "." + *parts.ext;
  return out;
}

// Gives the written file the first free name in the folder and answers it.
std::string name_free(const fs::path& folder, const NameParts& parts, base::PendingFile& file) {
  if (file.claim(folder / parts.first)) return parts.first;
  for (std::uint64_t n = 1;; ++n) {
    std::string name = numbered(parts, n);
    if (file.claim(folder / name)) return name;
  }
}

}  // namespace

std::string clean_stem(std::string_view stem) {
  std::string out = clean_piece(stem);
  return out.empty() ? "pasted" : out;
}

std::string clean_ext(std::string_view ext) {
  std::string out;
  std::size_t start = 0;
  while (start <= ext.size()) {
    std::size_t dot = ext.find('.', start);
    if (dot == std::string_view::npos) dot = ext.size();
    std::string piece = clean_piece(ext.substr(start, dot - start));
    if (!piece.empty()) {
      if (!out.empty()) out += '.';
      out += piece;
    }
    start = dot + 1;
  }
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out.empty() ? "png" : out;
}

std::string copy_file_into(const std::string& src, const std::string& dest_dir, const base::FileOps& ops) {
  struct stat st;
  if (ops.stat(src.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw CommandError("Not a file: " + src);
  base::create_folders(dest_dir, ops);

  std::string name = final_name(src);
  NameParts parts;
  if (name.empty() || !base::is_valid_utf8(name)) {
    parts = {"image", "image", std::nullopt};
  } else {
    for (char& c : name) {
      if (c == ' ') c = '-';
    }
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) {
      parts = {name, name.substr(0, dot), name.substr(dot + 1)};
    } else {
      parts = {name, name, std::nullopt};
    }
  }
  // Streamed: a copied file may be far larger than memory.
  // Non-blocking and checked again, should a pipe take the name after the look-up.
  base::UniqueFd from(ops.open(src.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0), ops);
  if (!from.valid()) throw IoError(errno);
  if (ops.fstat(from.get(), &st) != 0) throw IoError(errno);
  if (!S_ISREG(st.st_mode)) throw CommandError("Not a file: " + src);
  const unsigned mode = static_cast<unsigned>(st.st_mode & 07777);
  base::PendingFile file(
      fs::path(dest_dir) / parts.first,
      [&](int fd) {
        if (ops.fchmod(fd, mode) != 0) return errno;
        return base::copy_all(ops, from.get(), fd);
      },
      ops);
  return name_free(dest_dir, parts, file);
}

std::string save_image_bytes(const std::string& dest_dir, const std::string& stem, const std::string& ext,
                             const std::string& data_base64, const base::FileOps& ops) {
  const std::vector<std::uint8_t> bytes = decode(data_base64, "Bad image data: ");
  base::create_folders(dest_dir, ops);
  NameParts parts;
  parts.stem = clean_stem(stem);
  parts.ext = clean_ext(ext);
  parts.first = parts.stem + "." + *parts.ext;
  base::PendingFile file(fs::path(dest_dir) / parts.first, base::fill_with(bytes, std::nullopt, ops), ops);
  return name_free(dest_dir, parts, file);
}

void write_binary_file(const std::string& path, const std::string& data_base64, const base::FileOps& ops) {
  const std::vector<std::uint8_t> bytes = decode(data_base64, "Bad data: ");
  base::atomic_write(path, bytes, ops);
}

namespace {

void write_download(const std::string& path, std::span<const std::uint8_t> bytes, const base::FileOps& ops) {
  // A downloaded file is never made runnable: over an executable (or set-id)
  // file it keeps only the read and write bits, and a new file gets none.
  base::atomic_write(path, bytes, 0666, ops);
  // The mark is a courtesy to other programs; a file system without user
  // attributes keeps the file unmarked, and the file still counts as saved.
  const std::string_view value = kOriginValue;
  (void)::setxattr(path.c_str(), kOriginAttribute, value.data(), value.size(), 0);
}

}  // namespace

void save_downloaded_file(const std::string& path, const std::string& data_base64, const base::FileOps& ops) {
  write_download(path, decode(data_base64, "Bad data: "), ops);
}

void save_downloaded_bytes(const std::vector<std::uint8_t>* body, const base::FileOps& ops) {
  if (body == nullptr) throw CommandError("Expected the file's path and bytes");
  const auto nul = std::find(body->begin(), body->end(), std::uint8_t{0});
  if (nul == body->end()) throw CommandError("Expected the file's path, a NUL and its bytes");
  const std::string path(body->begin(), nul);
  // The same paths the other commands take: UTF-8 text, never empty.
  if (path.empty() || !base::is_valid_utf8(path)) throw CommandError("Bad path for the file");
  write_download(path, std::span<const std::uint8_t>(body->data(), body->size()).subspan(path.size() + 1), ops);
}

}  // namespace velmor::vault
