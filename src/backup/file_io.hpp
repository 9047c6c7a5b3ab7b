#pragma once
// Small file routines the backup code shares: plain buffered reading and
// writing over file descriptors opened through the file-system seam, so every
// failure keeps the system's error number and reaches the user as the
// system's own sentence, and a test can fail any call.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_ops.hpp"
#include "base/files.hpp"

namespace velmor::backup {

// A source of bytes. read() places up to buf.size() bytes, answers how many
// (0 only at end of input or for an empty buf), and throws IoError on failure,
// EINTR included, so the caller decides whether to retry.
class Reader {
 public:
  virtual ~Reader() = default;
  virtual std::size_t read(std::span<std::uint8_t> buf) = 0;
};

// A file opened for reading behind an 8192-byte buffer. Reads at least as
// large as the buffer go straight to the file.
class FileReader final : public Reader {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  // Throws IoError. `ops` must outlive the reader.
  explicit FileReader(const std::filesystem::path& path, const base::FileOps& ops);

  std::size_t read(std::span<std::uint8_t> buf) override;

 private:
  const base::FileOps* ops_;
  base::UniqueFd fd_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
};

// A new file written behind an 8192-byte buffer. The name may lie in a
// folder others can write, so what is found there is never written into: a
// stale file or a planted link is removed (a link as a link) and the file is
// created exclusively, never through a link; a folder there, or a name taken
// again in between, fails. Every method throws IoError. Bytes still buffered when it is destroyed are
// dropped: a caller that wants them calls flush() or sync() first, and so
// sees the failure.
class FileWriter {
 public:
  static constexpr std::size_t kBufferSize = 8192;
  // mode is the permission bits before the process's file-creation mask.
  // `ops` must outlive the writer.
  FileWriter(const std::filesystem::path& path, unsigned mode, const base::FileOps& ops);

  void write(std::span<const std::uint8_t> bytes);
  void flush();
  // Flushes, then forces the file's data to the storage device.
  void sync();

 private:
  void write_through(std::span<const std::uint8_t> bytes);

  const base::FileOps* ops_;
  base::UniqueFd fd_;
  std::vector<std::uint8_t> buf_;
};

// Reads into buf until it is full or the reader reports end of input,
// retrying reads interrupted by a signal; any other failure propagates. The
// answer is smaller than buf only at end of input.
std::size_t read_full(Reader& reader, std::span<std::uint8_t> buf);

// True when the file starts with the sealed-container magic "VELMORBK".
// Throws IoError when it cannot be opened or read.
bool is_locked(const std::filesystem::path& path, const base::FileOps& ops);

// An error's own text, the sentence shown to the user: "No such file or
// directory (os error 2)" for a system error number or code, what() for
// anything else.
std::string io_err(int errnum);
std::string io_err(const std::error_code& ec);
std::string io_err(const std::exception& e);

}  // namespace velmor::backup
