#pragma once
// ZIP archives as the backups write and read them, over minizip.
//
// The writer streams: each entry is deflated as its bytes arrive and goes
// straight into the file the caller named (no temporary file of the
// library's own), through an 8192-byte buffer. Every entry gets the same
// options: Deflate at level 6, creator Unix, mode 0100644, one DOS time for
// the whole archive, no Zip64 fields, so an entry stops short of 4 GiB.
//
// An entry may also be deflated away from the writer, on any thread
// (deflate_entry), and handed over whole (add_deflated): the bytes that reach
// the file are the same as when the writer deflates them itself.
//
// The reader walks the central directory in order and streams one entry at a
// time; an entry's name comes whole, NUL bytes included, so a caller can
// refuse names that a C string would cut short. Only stored and Deflate
// entries without encryption are read, and every entry's CRC is checked when
// its last byte has been read.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_ops.hpp"

namespace velmor::backup {

// DOS date (high 16 bits) and time (low 16 bits) of a UTC instant, to the
// 2 seconds below it; 1980-01-01 00:00:00 for an instant a DOS date cannot
// hold (before 1980 or after 2107).
std::uint32_t dos_time_utc(std::int64_t unix_seconds);

// The UTC instant of a DOS date and time, or nullopt when it is no valid
// date and time (month 0, February 30th, hour 24, ...).
std::optional<std::int64_t> dos_time_to_unix(std::uint32_t dos);

// The message an entry of 4 GiB or more ends the writing with.
inline constexpr const char* kEntryTooLarge = "Large file option has not been set";

// An entry's bytes deflated as the writer would deflate them (raw Deflate,
// level 6), with the CRC-32 and length of what they hold, and whether zlib
// took them for text (the directory's text bit, as the writer sets it).
struct DeflatedEntry {
  std::vector<std::uint8_t> data;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  bool text = false;
};

// Safe to call on several threads at once. Throws CommandError(kEntryTooLarge)
// for bytes an entry cannot hold.
DeflatedEntry deflate_entry(std::span<const std::uint8_t> bytes);

class ZipWriter {
 public:
  // Creates the archive file anew, `mode` before the mask: a stale file or a
  // planted link at the name is removed first (a link as a link), and the
  // file is created exclusively, never through a link (see
  // base/part_file.hpp). Throws IoError. `ops` carries the file calls, so tests can fail any one;
  // it must outlive the writer.
  ZipWriter(const std::filesystem::path& path, std::uint32_t dos_time, unsigned mode, const base::FileOps& ops);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Starts an entry, ending the one before. A name already in the archive is
  // refused. Throws CommandError (IoError for a failed write).
  void begin_entry(std::string_view name);
  // Bytes of the current entry.
  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view text);
  // Adds a whole entry deflated by deflate_entry, ending the one before. Names
  // are refused as begin_entry refuses them.
  void add_deflated(std::string_view name, const DeflatedEntry& entry);
  // Ends the last entry, writes the central directory and closes the file;
  // with `durable`, forces its data to the storage device first.
  void finish(bool durable);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One entry of the central directory.
struct ZipEntry {
  std::string name;  // raw bytes, as stored
  std::uint32_t flags = 0;
  std::uint32_t method = 0;
  std::uint32_t dos_time = 0;
  std::uint64_t size = 0;  // uncompressed, as the directory claims
};

class ZipReader {
 public:
  // Opens the file and reads its central directory. Throws IoError when the
  // file cannot be opened, CommandError(kNotAZip) when it is no ZIP archive.
  // `ops` carries the file calls and must outlive the reader.
  explicit ZipReader(const std::filesystem::path& path, const base::FileOps& ops);
  ~ZipReader();
  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;

  static constexpr const char* kNotAZip = "The file is not a ZIP archive.";

  // Walks the directory from its first entry: fills `entry` and answers true,
  // or false after the last one. Throws CommandError for a damaged directory.
  bool next(ZipEntry& entry);
  // Makes the next next() start from the first entry again.
  void rewind();
  // Opens the entry next() gave last. Throws CommandError for an encrypted
  // entry, an unsupported method or a damaged header.
  void open_entry();
  // Up to buf.size() decompressed bytes; 0 at the end of the entry, once its
  // CRC has been checked. Throws CommandError (IoError for a failed read).
  std::size_t read(std::span<std::uint8_t> buf);
  // The rest of the open entry as text, or nullopt when the entry holds more
  // than `limit` bytes. The size the directory claims is looked at first, so
  // an entry that claims too much costs nothing; the reader never inflates
  // past that claim, and what arrives is counted all the same. After nullopt
  // the entry is closed.
  std::optional<std::string> read_all(std::size_t limit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velmor::backup
