#include "sync/guarded_save.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "base/atomic_write.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/new_file.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "sync/conflict_name.hpp"
#include "sync/local_gate.hpp"

namespace velmor::sync {

namespace fs = std::filesystem;

namespace {

struct DiskVersion {
  std::string bytes;
  unsigned mode;
};

// The whole file, or nothing when there is none. A disk version that is
// there but cannot be read is an error: saving over it would lose the very
// version the guard exists to keep. What the writer would refuse to replace
// (a pipe, a device) is refused before it is opened: reading a pipe could
// wait for ever.
std::optional<DiskVersion> read_whole(const fs::path& path, const base::FileOps& ops) {
  if (!base::existing_file(path, ops)) return std::nullopt;
  // Non-blocking, should a pipe take the name after the look-up.
  base::UniqueFd fd(ops.open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0), ops);
  if (!fd.valid()) {
    if (errno == ENOENT) return std::nullopt;
    throw IoError(errno);
  }
  struct stat st;
  if (ops.fstat(fd.get(), &st) != 0) throw IoError(errno);
  if (!S_ISREG(st.st_mode)) throw CommandError("Not a file: " + paths::display(path));
  DiskVersion out{{}, static_cast<unsigned>(st.st_mode & 07777)};
  if (int err = base::read_all(ops, fd.get(), out.bytes, static_cast<std::size_t>(st.st_size))) throw IoError(err);
  return out;
}

std::string crlf_to_lf(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') continue;
    out += s[i];
  }
  return out;
}

// s cut to at most n bytes without splitting a UTF-8 sequence.
std::string_view cut_utf8(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

}  // namespace

std::string conflict_label(std::string_view device) {
  const std::string text = paths::to_utf8_lossy(device);
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F) continue;
    // C1 controls, U+0080 to U+009F, are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      ++i;
      continue;
    }
    out += text[i];
  }
  if (base::trim(out).empty()) return "device";
  return out;
}

std::string fitted_copy_name(std::string_view file_name, std::string_view tag) {
  std::string whole = conflict_copy_name(file_name, tag);
  if (whole.size() <= kMaxFileNameBytes) return whole;

  const std::size_t dot = file_name.rfind('.');
  std::string_view stem = file_name, ext;
  if (dot != std::string_view::npos && dot > 0) {
    stem = file_name.substr(0, dot);
    ext = file_name.substr(dot);
  }
  const std::size_t blank = tag.rfind(' ');
  std::string_view label = blank == std::string_view::npos ? tag : tag.substr(0, blank);
  std::string_view number = blank == std::string_view::npos ? std::string_view() : tag.substr(blank);

  std::size_t over = whole.size() - kMaxFileNameBytes;
  auto shrink = [&over](std::string_view& part, std::size_t keep) {
    if (over == 0 || part.size() <= keep) return;
    const std::size_t before = part.size();
    part = cut_utf8(part, before - std::min(over, before - keep));
    over -= std::min(over, before - part.size());
  };
  shrink(label, 8);
  shrink(stem, 1);
  shrink(ext, 1);
  shrink(label, 0);
  std::string out;
  out.append(stem).append(" (conflict ").append(label).append(number).append(")").append(ext);
  return out;
}

std::optional<std::string> guarded_save(const fs::path& path, std::string_view content,
                                        std::string_view expect, std::string_view device,
                                        const Clock& clock, const base::FileOps& ops,
                                        const std::function<void()>& waiting) {
  std::unique_lock gate(LOCAL_GATE, std::try_to_lock);
  if (!gate.owns_lock()) {
    if (waiting) waiting();
    gate.lock();
  }

  std::optional<std::string> copy;
  const std::optional<DiskVersion> disk = read_whole(path, ops);
  const std::string name = path.filename().native();
  if (disk && !disk->bytes.empty() && !name.empty() && base::is_valid_utf8(name)) {
    const std::string seen = crlf_to_lf(paths::to_utf8_lossy(disk->bytes));
    if (seen != crlf_to_lf(expect) && seen != crlf_to_lf(content)) {
      const std::string tag = conflict_label(device) + " " + std::to_string(clock.now_ms() / 1000);
      const fs::path dir = path.parent_path();
      const auto bytes =
          std::span(reinterpret_cast<const std::uint8_t*>(disk->bytes.data()), disk->bytes.size());
      // The disk version is safely kept before the new text can replace it,
      // and a private note's copy stays as private as the note.
      base::PendingFile kept(dir / fitted_copy_name(name, tag), base::fill_with(bytes, disk->mode, ops), ops);
      for (std::uint64_t k = 0;; ++k) {
        std::string candidate = fitted_copy_name(name, k == 0 ? tag : bump_tag(tag, k));
        if (kept.claim(dir / candidate)) {
          copy = std::move(candidate);
          break;
        }
      }
    }
  }
  base::atomic_write(path, content, ops);
  return copy;
}

void save_unless_changed(const fs::path& path, std::string_view content, std::string_view expect,
                         const base::FileOps& ops) {
  std::lock_guard gate(LOCAL_GATE);
  if (const std::optional<DiskVersion> disk = read_whole(path, ops)) {
    const std::string seen = crlf_to_lf(paths::to_utf8_lossy(disk->bytes));
    if (seen != crlf_to_lf(expect) && seen != crlf_to_lf(content)) throw CommandError(std::string(kChangedOnDisk));
  }
  base::atomic_write(path, content, ops);
}

}  // namespace velmor::sync
