/*
 * Writes and reads ZIP archives through minizip, with its file access replaced by callbacks onto
 * OutStream and InStream. Entries are either deflated by minizip as they are written, or deflated
 * beforehand by deflate_entry, possibly on another thread, and added raw with the same settings. A
 * writer takes entries one after another and needs finish to write the directory at the end. A
 * reader steps with next, opens the current entry and reads it until 0, which is when its checksum
 * and size are checked. Stream failures keep their errno, so they surface as IoError rather than
 * as a damaged archive.
 */
#include "backup/zip_archive.hpp"

#include <fcntl.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <ctime>
#include <new>
#include <unordered_set>
#include <vector>

#include "base/time.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/part_file.hpp"
#include "base/paths.hpp"

namespace velmor::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBufferSize = 8192;
// Used both by deflate_entry and for entries minizip deflates itself; the two must agree for their
// bytes to match.
constexpr int kLevel = 6;
// Without Zip64 fields a size must stay below this.
constexpr std::uint64_t kSizeLimit = 0xFFFFFFFFu;
// Unix in the high byte, ZIP format version 2.0 in the low one.
constexpr uLong kMadeByUnix = (3u << 8) | 20u;
// The upper 16 bits of the external attributes hold the Unix mode: a regular file, rw-r--r--.
constexpr uLong kRegularFile0644 = 0100644u << 16;
constexpr uLong kFlagUtf8Name = 1u << 11;
constexpr uLong kFlagEncrypted = 1u << 0;

constexpr const char* kCouldNotWrite = "Could not write the archive.";
constexpr const char* kDamaged = "The archive is damaged.";

std::string shown(std::string_view name) {
  std::string s = paths::to_utf8_lossy(name);
  // A NUL inside a name would end the message early for a reader that takes it as a C string; "a",
  // NUL, "b" is shown as "a?b".
  std::replace(s.begin(), s.end(), '\0', '?');
  return s;
}

// ---------------------------------------------------------------------------
// The archive file under minizip: a buffered, seekable writer over one file
// descriptor. minizip seeks back once per entry to fill in its local header.

struct OutStream {
  int fd = -1;
  const base::FileOps* ops = nullptr;
  // Bytes accepted but not yet in the file. Between calls, buf_start plus the buffer's size equals
  // pos as long as nothing has failed.
  std::vector<std::uint8_t> buf;
  std::uint64_t buf_start = 0;  // file offset of buf[0]
  std::uint64_t pos = 0;        // where the next byte goes
  std::uint64_t end = 0;        // file length so far
  std::uint64_t fd_pos = 0;     // the descriptor's own offset
  int err = 0;                  // first failure's errno; no write after it
  // Set while tearing down an unfinished archive: writes and flushes are then refused without
  // touching the file or setting err.
  bool abandoned = false;

  bool write_at(std::uint64_t off, const std::uint8_t* p, std::size_t n) {
    // Tracking the descriptor's offset saves a seek for each run of consecutive writes; only a
    // jump, such as back to a local header, needs one.
    if (fd_pos != off) {
      if (ops->lseek(fd, static_cast<off_t>(off), SEEK_SET) < 0) {
        err = errno;
        return false;
      }
      fd_pos = off;
    }
    if (int e = base::write_all(*ops, fd, std::span(p, n))) {
      err = e;  // the offset is unknown now, but nothing is written after a failure
      return false;
    }
    fd_pos += n;
    return true;
  }

  // After a failure the buffer is kept but never retried, because err makes each later call return
  // false at once.
  bool flush() {
    if (err != 0 || abandoned) return false;
    if (!buf.empty() && !write_at(buf_start, buf.data(), buf.size())) return false;
    buf.clear();
    buf_start = pos;
    return true;
  }

  bool write(const void* data, std::size_t n) {
    if (err != 0 || abandoned) return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    // With 8000 bytes held, 500 more would pass 8192, so the 8000 are written out first and the
    // 500 start a new buffer.
    if (pos != buf_start + buf.size() || buf.size() + n > kBufferSize) {
      if (!flush()) return false;
    }
    // Large chunks skip the buffer. Nothing held can be overtaken: if any byte was buffered, the
    // sum above passed the limit and it was flushed.
    if (n >= kBufferSize) {
      if (!write_at(pos, p, n)) return false;
      pos += n;
      buf_start = pos;
    } else {
      buf.insert(buf.end(), p, p + n);
      pos += n;
    }
    // Filling in a header moves pos back into the file, so the length is the furthest point
    // reached, not the last one written.
    end = std::max(end, pos);
    return true;
  }

  bool seek(std::uint64_t to) {
    // Held bytes belong at the old position and must reach the file before pos moves.
    if (!flush()) return false;
    pos = to;
    buf_start = to;
    return true;
  }
};

// minizip hands the "file name" it was opened with to this callback; here that is the address of
// an OutStream already set up, and it comes back as the stream.
voidpf ZCALLBACK out_open(voidpf, const void* stream, int) { return const_cast<void*>(stream); }
uLong ZCALLBACK out_read(voidpf, voidpf, void*, uLong) { return 0; }
uLong ZCALLBACK out_write(voidpf, voidpf s, const void* buf, uLong n) {
  // All or nothing: minizip takes a count other than n as a write error.
  return static_cast<OutStream*>(s)->write(buf, n) ? n : 0;
}
ZPOS64_T ZCALLBACK out_tell(voidpf, voidpf s) { return static_cast<OutStream*>(s)->pos; }
long ZCALLBACK out_seek(voidpf, voidpf s, ZPOS64_T off, int origin) {
  auto* out = static_cast<OutStream*>(s);
  std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? out->pos : out->end;
  return out->seek(base + off) ? 0 : -1;
}
// Only flushes. The descriptor stays open so that finish can still sync it and check the result of
// closing it.
int ZCALLBACK out_close(voidpf, voidpf s) { return static_cast<OutStream*>(s)->flush() ? 0 : -1; }
int ZCALLBACK out_error(voidpf, voidpf s) { return static_cast<OutStream*>(s)->err != 0 ? 1 : 0; }

// ---------------------------------------------------------------------------
// The archive file under minizip's reader: positioned reads through one
// 8192-byte buffer. minizip reads the directory backwards from the end and
// then jumps to each entry.

struct InStream {
  int fd = -1;
  const base::FileOps* ops = nullptr;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> buf = std::vector<std::uint8_t>(kBufferSize);
  // The buffer holds the file's bytes from buf_off up to buf_off + buf_len; a length of 0 means it
  // holds nothing.
  std::uint64_t buf_off = 0;
  std::size_t buf_len = 0;
  std::uint64_t pos = 0;
  int err = 0;

  // Reads at `off` until n bytes or the end of the file; -1 on failure.
  long pread_full(std::uint64_t off, std::uint8_t* p, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      // A positioned read leaves the descriptor's offset alone, and a short one is continued until
      // n bytes or the end of the file.
      long r = ops->pread(fd, p + done, n - done, static_cast<off_t>(off + done));
      if (r < 0) {
        if (errno == EINTR) continue;
        err = errno;
        return -1;
      }
      if (r == 0) break;
      done += static_cast<std::size_t>(r);
    }
    return static_cast<long>(done);
  }

  // Serves from the buffer first, then either reads a large rest straight into the caller's memory
  // or refills the buffer at pos. With bytes 0 to 8191 buffered and pos 8000, a request for 500
  // takes 192 from the buffer, refills at 8192 and takes the other 308. A short count means the
  // end of the file or a failure; err tells them apart.
  std::size_t read(std::uint8_t* p, std::size_t n) {
    std::size_t done = 0;
    while (done < n) {
      if (pos >= buf_off && pos < buf_off + buf_len) {
        std::size_t k = std::min(n - done, static_cast<std::size_t>(buf_off + buf_len - pos));
        std::memcpy(p + done, buf.data() + (pos - buf_off), k);
        done += k;
        pos += k;
        continue;
      }
      if (n - done >= kBufferSize) {
        long r = pread_full(pos, p + done, n - done);
        if (r <= 0) break;
        done += static_cast<std::size_t>(r);
        pos += static_cast<std::uint64_t>(r);
        break;
      }
      long r = pread_full(pos, buf.data(), kBufferSize);
      if (r <= 0) break;
      buf_off = pos;
      buf_len = static_cast<std::size_t>(r);
    }
    return done;
  }
};

voidpf ZCALLBACK in_open(voidpf, const void* stream, int) { return const_cast<void*>(stream); }
uLong ZCALLBACK in_read(voidpf, voidpf s, void* buf, uLong n) {
  return static_cast<InStream*>(s)->read(static_cast<std::uint8_t*>(buf), n);
}
uLong ZCALLBACK in_write(voidpf, voidpf, const void*, uLong) { return 0; }
ZPOS64_T ZCALLBACK in_tell(voidpf, voidpf s) { return static_cast<InStream*>(s)->pos; }
long ZCALLBACK in_seek(voidpf, voidpf s, ZPOS64_T off, int origin) {
  auto* in = static_cast<InStream*>(s);
  std::uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_CUR ? in->pos : in->size;
  // A seek costs nothing: it leaves the buffer in place, so a short jump inside it needs no new
  // read. The position is not checked against the size here.
  in->pos = base + off;
  return 0;
}
// The descriptor belongs to ZipReader::Impl, whose destructor closes it.
int ZCALLBACK in_close(voidpf, voidpf) { return 0; }
int ZCALLBACK in_error(voidpf, voidpf s) { return static_cast<InStream*>(s)->err != 0 ? 1 : 0; }

}  // namespace

// ---------------------------------------------------------------------------
// DOS times

std::uint32_t dos_time_utc(std::int64_t unix_seconds) {
  constexpr std::uint32_t kEarliest = (0u << 25) | (1u << 21) | (1u << 16);  // 1980-01-01 00:00:00
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  if (::gmtime_r(&t, &tm) == nullptr) return kEarliest;
  int year = tm.tm_year + 1900;
  // The year has seven bits, counted from 1980, so 1980 + 127 = 2107 is the last one that fits.
  // Times outside the range become the earliest date instead of wrapping.
  if (year < 1980 || year > 2107) return kEarliest;
  // Seconds are stored halved in five bits, so an odd second is lost: 10:20:31 is stored with 15
  // and reads back as 10:20:30.
  return (static_cast<std::uint32_t>(year - 1980) << 25) | (static_cast<std::uint32_t>(tm.tm_mon + 1) << 21) |
         (static_cast<std::uint32_t>(tm.tm_mday) << 16) | (static_cast<std::uint32_t>(tm.tm_hour) << 11) |
         (static_cast<std::uint32_t>(tm.tm_min) << 5) | static_cast<std::uint32_t>(tm.tm_sec / 2);
}

// The inverse of dos_time_utc, with the fields read as UTC. The bit fields can hold values no
// calendar has, such as month 15 or a seconds field of 30, which would mean 60; those give
// nullopt.
std::optional<std::int64_t> dos_time_to_unix(std::uint32_t dos) {
  const int year = 1980 + static_cast<int>(dos >> 25);
  const int month = (dos >> 21) & 0x0F;
  const int day = (dos >> 16) & 0x1F;
  const int hour = (dos >> 11) & 0x1F;
  const int minute = (dos >> 5) & 0x3F;
  const int second = (dos & 0x1F) * 2;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // Within the range of DOS years, 2000 is a leap year and 2100 is not, so the century rule
  // matters here.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] + (month == 2 && leap ? 1 : 0)) return std::nullopt;
  return base::days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

// ---------------------------------------------------------------------------
// Deflating away from the writer

namespace {

// One Deflate state per thread, reset between entries: setting one up costs
// about as much as deflating a small note.
class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    if (ready_) deflateEnd(&s_);
  }

  // The state, fresh; the same parameters as the writer's own entries.
  z_stream& fresh() {
    if (ready_) {
      if (deflateReset(&s_) != Z_OK) throw CommandError(kCouldNotWrite);
      return s_;
    }
    // Negative window bits ask zlib for a raw Deflate stream without its own header and checksum,
    // which is the form ZIP entries hold.
    if (deflateInit2(&s_, kLevel, Z_DEFLATED, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK) {
      throw std::bad_alloc();
    }
    // Set only once the setup succeeded, so the destructor never ends a state that was not made.
    ready_ = true;
    return s_;
  }

 private:
  z_stream s_{};
  bool ready_ = false;
};

}  // namespace

DeflatedEntry deflate_entry(std::span<const std::uint8_t> bytes) {
  if (bytes.size() >= kSizeLimit) throw CommandError(kEntryTooLarge);
  // Each thread has its own state, so calls on different pool threads do not disturb each other.
  // It is reset at the start of each use, so an entry that threw halfway leaves nothing behind for
  // the next.
  thread_local Deflater deflater;
  z_stream& s = deflater.fresh();

  DeflatedEntry out;
  out.size = bytes.size();
  out.crc = static_cast<std::uint32_t>(crc32_z(0, bytes.data(), bytes.size()));
  // deflateBound is enough for the whole stream, so the loop below only
  // splits what zlib's 32-bit counters cannot take at once.
  out.data.resize(deflateBound(&s, static_cast<uLong>(bytes.size())));
  constexpr std::size_t kStep = 1u << 30;
  std::size_t in_done = 0, out_done = 0;
  for (;;) {
    const std::size_t in_now = std::min(bytes.size() - in_done, kStep);
    // True once the slice on offer reaches the end of the input. A 3 GiB entry is offered in
    // slices of 1 GiB, and Z_FINISH is first passed with the one that ends it. An empty entry is
    // last at once and still yields a valid, empty Deflate stream.
    const bool last = in_done + in_now == bytes.size();
    // deflate must be given some room for output, or it could make no progress.
    if (out_done == out.data.size()) out.data.resize(out.data.size() + 4096);
    const std::size_t out_now = std::min(out.data.size() - out_done, kStep);
    s.next_in = const_cast<Bytef*>(bytes.data() + in_done);
    s.avail_in = static_cast<uInt>(in_now);
    s.next_out = out.data.data() + out_done;
    s.avail_out = static_cast<uInt>(out_now);
    const int rc = deflate(&s, last ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) throw CommandError(kCouldNotWrite);
    // zlib reports what is left over, so the difference is what it used; input it did not take is
    // offered again in the next round.
    in_done += in_now - s.avail_in;
    out_done += out_now - s.avail_out;
    if (rc == Z_STREAM_END) break;
  }
  out.data.resize(out_done);
  // zlib's own guess at text or binary, read before the state is reset, and carried along because
  // raw entries bypass minizip's Deflate.
  out.text = s.data_type == Z_TEXT;
  // Data that does not compress grows slightly, so an input below the limit can still end above
  // it.
  if (out.data.size() >= kSizeLimit) throw CommandError(kEntryTooLarge);
  return out;
}

// ---------------------------------------------------------------------------
// ZipWriter

struct ZipWriter::Impl {
  OutStream out;
  zipFile zf = nullptr;
  std::uint32_t dos = 0;
  bool entry_open = false;
  // Uncompressed bytes written to the entry begun by begin_entry; write checks it against the size
  // limit.
  std::uint64_t entry_bytes = 0;
  std::unordered_set<std::string> names;

  [[noreturn]] void fail(int rc) const {
    // An errno from the stream comes first: minizip's code would only say that some write failed.
    if (out.err != 0) throw IoError(out.err);
    // The only way minizip's own checks fail an entry we feed it whole: a
    // compressed size that no longer fits without Zip64 fields.
    if (rc == ZIP_BADZIPFILE) throw CommandError(kEntryTooLarge);
    throw CommandError(kCouldNotWrite);
  }

  ~Impl() {
    if (zf != nullptr) {
      // Only to free minizip's memory: nothing more reaches the file.
      out.abandoned = true;
      zipClose(zf, nullptr);
    }
    // finish sets fd to -1 before it closes the file, so this applies only to an archive that was
    // not finished.
    if (out.fd >= 0) out.ops->close(out.fd);
  }

  void end_entry() {
    if (!entry_open) return;
    // Cleared before the call, so an entry whose closing fails is not closed a second time.
    entry_open = false;
    int rc = zipCloseFileInZip(zf);
    if (rc != ZIP_OK) fail(rc);
  }

  // Ends the entry before and starts the next. With `raw`, minizip takes
  // already deflated bytes and stores them as they come.
  void open_entry(std::string_view name, bool raw, bool text = false) {
    end_entry();
    // The name goes to minizip as a C string, which a NUL would cut short, and its length is
    // stored in 16 bits, so 65535 bytes is the longest.
    if (name.find('\0') != std::string_view::npos || name.size() > 0xFFFF) {
      throw CommandError("The archive cannot hold the name " + shown(name) + ".");
    }
    // Names are compared byte for byte. One is recorded before its entry is opened, so it stays
    // taken even if opening fails.
    if (!names.emplace(name).second) {
      throw CommandError("The archive already holds an entry named " + shown(name) + ".");
    }
    zip_fileinfo info{};
    info.dosDate = dos;
    info.external_fa = kRegularFile0644;
    // minizip sets the text bit from its own Deflate; raw bytes bring theirs.
    info.internal_fa = text ? Z_TEXT : 0;
    // Plain ASCII reads the same in either encoding and goes without the flag; one byte of 0x80 or
    // above, as in "é.md", sets bit 11 to mark the name as UTF-8.
    const bool ascii =
        std::all_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    const std::string cname(name);
    int rc = zipOpenNewFileInZip4_64(zf, cname.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, kLevel,
                                     raw ? 1 : 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                     kMadeByUnix, ascii ? 0 : kFlagUtf8Name, 0);
    if (rc != ZIP_OK) fail(rc);
  }
};

ZipWriter::ZipWriter(const fs::path& path, std::uint32_t dos_time, unsigned mode, const base::FileOps& ops)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.dos = dos_time;
  m.out.ops = &ops;
  m.out.buf.reserve(kBufferSize);
  m.out.fd = base::create_part_file(path, mode, ops);
  if (m.out.fd < 0) throw IoError(errno);
  // The address of m.out stands in for the path and is kept by minizip as its stream. Impl lives
  // on the heap, so that address holds for the writer's whole life.
  zlib_filefunc64_def funcs{out_open, out_read, out_write, out_tell, out_seek, out_close, out_error, nullptr};
  m.zf = zipOpen2_64(&m.out, APPEND_STATUS_CREATE, nullptr, &funcs);
  if (m.zf == nullptr) m.fail(ZIP_ERRNO);
}

ZipWriter::~ZipWriter() = default;

void ZipWriter::begin_entry(std::string_view name) {
  Impl& m = *impl_;
  m.open_entry(name, false);
  // Set only after opening succeeded. Raw entries never set it, so write refuses to run after
  // add_deflated until the next begin_entry.
  m.entry_open = true;
  m.entry_bytes = 0;
}

void ZipWriter::add_deflated(std::string_view name, const DeflatedEntry& entry) {
  Impl& m = *impl_;
  m.open_entry(name, true, entry.text);
  std::span<const std::uint8_t> rest(entry.data);
  while (!rest.empty()) {
    auto n = static_cast<unsigned>(std::min<std::size_t>(rest.size(), 1u << 30));
    int rc = zipWriteInFileInZip(m.zf, rest.data(), n);
    if (rc != ZIP_OK) m.fail(rc);
    rest = rest.subspan(n);
  }
  // minizip fills in the local header from these, as it would from its own
  // counts, so the entry's bytes match one the writer deflated itself.
  int rc = zipCloseFileInZipRaw64(m.zf, entry.size, entry.crc);
  if (rc != ZIP_OK) m.fail(rc);
}

void ZipWriter::write(std::span<const std::uint8_t> bytes) {
  Impl& m = *impl_;
  if (!m.entry_open) throw std::logic_error("ZipWriter::write outside an entry");
  // Compared with the room left so that the sum cannot overflow. With 4294967000 bytes written the
  // room is 295: 294 more are taken and 295 are refused, which keeps the total below the limit.
  if (bytes.size() >= kSizeLimit - m.entry_bytes) throw CommandError(kEntryTooLarge);
  m.entry_bytes += bytes.size();
  while (!bytes.empty()) {
    auto n = static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30));
    int rc = zipWriteInFileInZip(m.zf, bytes.data(), n);
    if (rc != ZIP_OK) m.fail(rc);
    bytes = bytes.subspan(n);
  }
}

void ZipWriter::write(std::string_view text) {
  write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

void ZipWriter::finish(bool durable) {
  Impl& m = *impl_;
  m.end_entry();
  // zipClose frees the handle even when it fails, so it is taken out of Impl first and the
  // destructor does not close it again.
  zipFile zf = std::exchange(m.zf, nullptr);
  int rc = zipClose(zf, nullptr);
  if (rc != ZIP_OK) m.fail(rc);
  // Closing the archive above wrote the directory and flushed the buffer, so the sync covers the
  // whole file. It must come before the descriptor is closed.
  if (durable && m.out.ops->fsync(m.out.fd) != 0) throw IoError(errno);
  int fd = std::exchange(m.out.fd, -1);
  if (m.out.ops->close(fd) != 0) throw IoError(errno);
}

// ---------------------------------------------------------------------------
// ZipReader

struct ZipReader::Impl {
  InStream in;
  unzFile uf = nullptr;
  std::uint64_t count = 0;
  bool started = false;
  bool entry_open = false;
  std::uint64_t entry_read = 0;
  ZipEntry current;
  // A ZIP name's length has 16 bits, so 65536 bytes hold the longest name and a terminating NUL.
  std::vector<char> name_buf = std::vector<char>(0x10000);

  ~Impl() {
    if (uf != nullptr) {
      // The order matters: minizip closes its entry and handle while the stream is still usable,
      // and the descriptor goes last.
      close_entry();
      unzClose(uf);
    }
    if (in.fd >= 0) in.ops->close(in.fd);
  }

  [[noreturn]] void damaged() const {
    if (in.err != 0) throw IoError(in.err);
    throw CommandError(kDamaged);
  }

  void close_entry() {
    if (!entry_open) return;
    entry_open = false;
    // The result is ignored on purpose: an entry left before its end has no complete checksum to
    // compare.
    unzCloseCurrentFile(uf);
  }
};

ZipReader::ZipReader(const fs::path& path, const base::FileOps& ops) : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.in.ops = &ops;
  m.in.fd = ops.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
  if (m.in.fd < 0) throw IoError(errno);
  struct stat st;
  if (ops.fstat(m.in.fd, &st) != 0) throw IoError(errno);
  // Opening a folder for reading succeeds, so it has to be turned away here to give a clear error.
  if (S_ISDIR(st.st_mode)) throw IoError(EISDIR);
  m.in.size = static_cast<std::uint64_t>(st.st_size);
  zlib_filefunc64_def funcs{in_open, in_read, in_write, in_tell, in_seek, in_close, in_error, nullptr};
  m.uf = unzOpen2_64(&m.in, &funcs);
  // Without a read error, a null handle means that minizip found no usable ZIP directory in the
  // file.
  if (m.uf == nullptr) {
    if (m.in.err != 0) throw IoError(m.in.err);
    throw CommandError(kNotAZip);
  }
  unz_global_info64 gi{};
  if (unzGetGlobalInfo64(m.uf, &gi) != UNZ_OK) m.damaged();
  m.count = gi.number_entry;
}

ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;

ZipReader::~ZipReader() = default;

bool ZipReader::next(ZipEntry& entry) {
  Impl& m = *impl_;
  m.close_entry();
  // An archive without entries has no first file to go to, so it ends here rather than being
  // reported as damaged.
  if (m.count == 0) return false;
  int rc = m.started ? unzGoToNextFile(m.uf) : unzGoToFirstFile(m.uf);
  m.started = true;
  if (rc == UNZ_END_OF_LIST_OF_FILE) return false;
  if (rc != UNZ_OK) m.damaged();
  unz_file_info64 info{};
  rc = unzGetCurrentFileInfo64(m.uf, &info, m.name_buf.data(), m.name_buf.size(), nullptr, 0, nullptr, 0);
  if (rc != UNZ_OK || info.size_filename > m.name_buf.size()) m.damaged();
  // Taken by length, so a NUL inside the name is kept instead of cutting it short.
  m.current.name.assign(m.name_buf.data(), info.size_filename);
  m.current.flags = static_cast<std::uint32_t>(info.flag);
  m.current.method = static_cast<std::uint32_t>(info.compression_method);
  m.current.dos_time = static_cast<std::uint32_t>(info.dosDate);
  m.current.size = info.uncompressed_size;
  // The caller gets a copy; open_entry and read go by the reader's own record, whatever the caller
  // does with this one.
  entry = m.current;
  return true;
}

void ZipReader::rewind() {
  impl_->close_entry();
  impl_->started = false;
}

// Opens the entry the last successful next reported. Encrypted entries and methods other than
// stored (0) and Deflate are refused by name before minizip sees them.
void ZipReader::open_entry() {
  Impl& m = *impl_;
  m.close_entry();
  if (m.current.flags & kFlagEncrypted) {
    throw CommandError("The archive entry " + shown(m.current.name) + " is encrypted.");
  }
  if (m.current.method != 0 && m.current.method != Z_DEFLATED) {
    throw CommandError("The archive entry " + shown(m.current.name) + " uses an unsupported compression method (" +
                       std::to_string(m.current.method) + ").");
  }
  if (unzOpenCurrentFile(m.uf) != UNZ_OK) m.damaged();
  m.entry_open = true;
  m.entry_read = 0;
}

// Gives 0 at the end of the entry and also when none is open. The checks run only on the call that
// finds the end, so a caller must read on until 0 before relying on the data.
std::size_t ZipReader::read(std::span<std::uint8_t> buf) {
  Impl& m = *impl_;
  if (!m.entry_open || buf.empty()) return 0;
  // The cap keeps the count within the int that minizip returns.
  int n = unzReadCurrentFile(m.uf, buf.data(), static_cast<unsigned>(std::min<std::size_t>(buf.size(), 1u << 30)));
  if (n < 0) m.damaged();
  if (n > 0) {
    m.entry_read += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
  }
  // minizip checks the CRC only when the entry gave exactly the size its
  // directory record claims; a stream that ends early is damaged as well.
  m.entry_open = false;
  int rc = unzCloseCurrentFile(m.uf);
  if (rc == UNZ_CRCERROR || m.entry_read != m.current.size) {
    throw CommandError("The archive entry " + shown(m.current.name) + " is damaged (CRC mismatch).");
  }
  if (rc != UNZ_OK) m.damaged();
  return 0;
}

std::optional<std::string> ZipReader::read_all(std::size_t limit) {
  Impl& m = *impl_;
  // The claimed size is checked before anything is read, which also bounds the reservation below.
  if (m.current.size > limit) {
    m.close_entry();
    return std::nullopt;
  }
  std::string text;
  text.reserve(static_cast<std::size_t>(m.current.size));
  std::vector<std::uint8_t> buf(65536);
  while (std::size_t n = read(buf)) {
    // The data may run past its claimed size, so the limit is checked again for each chunk. With a
    // limit of 100000 and 65536 bytes held, 34464 more fit. The text never exceeds the limit, so
    // the subtraction cannot wrap.
    if (n > limit - text.size()) {
      m.close_entry();
      return std::nullopt;
    }
    text.append(reinterpret_cast<const char*>(buf.data()), n);
  }
  // Reached only after read returned 0, so an opened entry has passed its checksum and size checks
  // by now.
  return text;
}

}  // namespace velmor::backup
