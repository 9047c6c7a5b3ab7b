#include "backup/file_io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "backup/container.hpp"
#include "base/error.hpp"

namespace velmor::backup {

// ---------------------------------------------------------------------------
// FileReader

FileReader::FileReader(const std::filesystem::path& path) : buf_(kBufferSize) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw IoError(errno);
}

FileReader::~FileReader() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t FileReader::read(std::span<std::uint8_t> buf) {
  if (buf.empty()) return 0;
  if (pos_ == end_) {
    if (buf.size() >= buf_.size()) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n < 0) throw IoError(errno);
      return static_cast<std::size_t>(n);
    }
    ssize_t n = ::read(fd_, buf_.data(), buf_.size());
    if (n < 0) throw IoError(errno);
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

FileWriter::FileWriter(const std::filesystem::path& path, unsigned mode) {
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd_ < 0) throw IoError(errno);
  buf_.reserve(kBufferSize);
}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

void FileWriter::write_through(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(errno);
    }
    done += static_cast<std::size_t>(n);
  }
}

void FileWriter::write(std::span<const std::uint8_t> bytes) {
  if (buf_.size() + bytes.size() <= kBufferSize) {
    buf_.insert(buf_.end(), bytes.begin(), bytes.end());
    return;
  }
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
  flush();
  if (::fsync(fd_) != 0) throw IoError(errno);
}

// ---------------------------------------------------------------------------

std::size_t read_full(Reader& reader, std::span<std::uint8_t> buf) {
  std::size_t filled = 0;
  while (filled < buf.size()) {
    std::size_t n;
    try {
      n = reader.read(buf.subspan(filled));
    } catch (const IoError& e) {
      if (e.code() == EINTR) continue;
      throw;
    }
    if (n == 0) break;
    filled += n;
  }
  return filled;
}

bool is_locked(const std::filesystem::path& path) {
  FileReader reader(path);
  std::array<std::uint8_t, kMagic.size()> head{};
  std::size_t n = read_full(reader, head);
  return n == head.size() && std::equal(head.begin(), head.end(), kMagic.begin());
}

std::string io_err(int errnum) { return os_error_message(errnum); }

std::string io_err(const std::error_code& ec) { return os_error_message(ec); }

std::string io_err(const std::exception& e) { return e.what(); }

}  // namespace velmor::backup
