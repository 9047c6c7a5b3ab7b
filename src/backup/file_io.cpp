/*
 * Buffers file reads and writes over FileOps and turns failed calls into IoError carrying errno.
 * Small transfers go through an internal buffer, while large ones bypass it once it is empty,
 * which keeps the bytes in order. On top of the reader, read_full gathers short reads into whole
 * blocks, and is_locked uses it to recognise a container by its first bytes.
 */
#include "backup/file_io.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "backup/container.hpp"
#include "base/error.hpp"
#include "base/part_file.hpp"

namespace velmor::backup {

// ---------------------------------------------------------------------------
// FileReader

FileReader::FileReader(const std::filesystem::path& path, const base::FileOps& ops)
    : ops_(&ops), fd_(ops.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0), ops) {
  if (!fd_.valid()) throw IoError(errno);
  buf_.resize(kBufferSize);
}

// Makes at most one system read, so it may return fewer bytes than asked; 0 for a non-empty buf
// means the end of the file.
std::size_t FileReader::read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return 0;
  if (pos_ == end_) {
    if (buf.size() >= buf_.size()) {
      long n = ops_->read(fd_.get(), buf.data(), buf.size());
      if (n < 0) throw IoError(errno);
      return static_cast<std::size_t>(n);
    }
    long n = ops_->read(fd_.get(), buf_.data(), buf_.size());
    if (n < 0) throw IoError(errno);
    // Moved only after a successful read: a failed one leaves the buffer empty, so read_full can
    // simply try again.
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
  }
  std::size_t n = std::min(buf.size(), end_ - pos_);
  std::memcpy(buf.data(), buf_.data() + pos_, n);
  pos_ += n;
  return n;
}

// ---------------------------------------------------------------------------
// FileWriter

FileWriter::FileWriter(const std::filesystem::path& path, unsigned mode, const base::FileOps& ops)
    : ops_(&ops), fd_(base::create_part_file(path, mode, ops), ops) {
  if (!fd_.valid()) throw IoError(errno);
  buf_.reserve(kBufferSize);
}

void FileWriter::write_through(std::span<const std::uint8_t> bytes) {
  if (int err = base::write_all(*ops_, fd_.get(), bytes)) throw IoError(err);
}

void FileWriter::write(std::span<const std::uint8_t> bytes) {
  if (buf_.size() + bytes.size() <= kBufferSize) {
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return;
  }
  // Earlier bytes must go out before these, whichever branch follows.
  flush();
  if (bytes.size() >= kBufferSize) {
    write_through(bytes);
  } else {
    buf_.assign(bytes.begin(), bytes.end());
  }
}

void FileWriter::flush() {
  if (buf_.empty()) return;
  // Dropped even on failure, so a later flush never writes them twice.
  try {
    write_through(buf_);
  } catch (...) {
    buf_.clear();
    throw;
  }
  buf_.clear();
}

void FileWriter::sync() {
  // fsync knows nothing of bytes still in buf_.
  flush();
  if (ops_->fsync(fd_.get()) != 0) throw IoError(errno);
}

// ---------------------------------------------------------------------------

std::size_t read_full(Reader& reader, std::span<std::uint8_t> buf) {
  std::size_t filled = 0;
  while (filled < buf.size()) {
    std::size_t n;
    try {
      n = reader.read(buf.subspan(filled));
    } catch (const IoError& e) {
      // An interrupted read delivered nothing, so the same position is tried again.
      if (e.code() == EINTR) continue;
      throw;
    }
    // End of file: a result shorter than buf tells the caller so.
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

// Looks at the magic alone, so a damaged container or one of a later version still counts as
// locked; a file shorter than the magic does not.
bool is_locked(const std::filesystem::path& path, const base::FileOps& ops) {
  FileReader reader(path, ops);
  std::array<std::uint8_t, kMagic.size()> head{};
  std::size_t n = read_full(reader, head);
  return n == head.size() && std::equal(head.begin(), head.end(), kMagic.begin());
}

std::string io_err(int errnum) { return os_error_message(errnum); }

std::string io_err(const std::error_code& ec) { return os_error_message(ec); }

std::string io_err(const std::exception& e) { return e.what(); }

}  // namespace velmor::backup
