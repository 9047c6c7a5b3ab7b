#include "backup/full_backup.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <exception>
#include <functional>
#include <map>

#include "backup/container.hpp"
#include "backup/extract.hpp"
#include "backup/file_io.hpp"
#include "backup/pipeline.hpp"
#include "backup/rotation.hpp"
#include "base/error.hpp"
#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "kb/kb.hpp"

namespace velmor::backup {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPiece = 8192;

std::int64_t now_seconds() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

// Copies one open knowledge-base file into the current entry.
void copy_into(ZipWriter& zip, int fd, const base::FileOps& ops) {
  std::uint8_t buf[kPiece];
  for (;;) {
    long n = ops.read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw IoError(errno);
    }
    if (n == 0) return;
    zip.write(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)));
  }
}

// A note read and, when it is small, deflated on the pool, for the writer to
// store in its turn. A note too large to hold whole comes as its open file
// (and what was read of it before it turned out too large), and the writer
// streams the rest through its own Deflate, as any entry it writes itself.
struct NoteRead {
  bool opened = false;  // false: left out
  std::optional<struct stat> st;
  std::optional<DeflatedEntry> deflated;
  base::UniqueFd fd;
  std::vector<std::uint8_t> head;
  std::exception_ptr error;  // a failed read, thrown when the writer reaches the note
};

// Many small notes may wait for the writer, so the pool goes on while the
// writer waits for its turn on a busy machine; kInFlightBytes bounds them.
constexpr InFlight kInFlight{256, kInFlightBytes};

NoteRead read_note(const fs::path& abs, const base::FileOps& ops, const Reserve& reserve) {
  NoteRead note;
  base::UniqueFd fd(ops.open(abs.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC, 0), ops);
  if (!fd.valid()) return note;
  note.opened = true;
  struct stat st;
  if (ops.fstat(fd.get(), &st) == 0) note.st = st;
  if (!note.st || static_cast<std::uint64_t>(st.st_size) > kWholeNote) {
    // An open file waiting for the writer is charged as a whole note, so no
    // more than a few are ever open at once: a backup of many large files
    // must not run out of descriptors, or notes would be left out.
    reserve(kWholeNote);
    note.fd = std::move(fd);
    return note;
  }
  // One byte more than the size, so the end shows in as few reads as it can.
  reserve(static_cast<std::size_t>(st.st_size) + 1);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
  std::size_t len = 0;
  for (;;) {
    if (len == bytes.size()) {
      if (len > kWholeNote) {  // it grew since fstat: the writer streams the rest
        note.head = std::move(bytes);
        note.fd = std::move(fd);
        return note;
      }
      const std::size_t more = std::min(len * 2, kWholeNote + 1);
      reserve(more - len);
      bytes.resize(more);
    }
    long n = ops.read(fd.get(), bytes.data() + len, bytes.size() - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      note.error = std::make_exception_ptr(IoError(errno));
      return note;
    }
    if (n == 0) break;
    len += static_cast<std::size_t>(n);
  }
  bytes.resize(len);
  note.deflated = deflate_entry(bytes);
  return note;
}

// The times document: one compact JSON object, keys in the (sorted) order given.
class TimesWriter {
 public:
  void add(const std::string& key, std::uint64_t ms) {
    text_ += text_.empty() ? "{" : ",";
    text_ += Json(key).dump();
    text_ += ':';
    text_ += std::to_string(ms);
  }
  std::string finish() const { return text_.empty() ? "{}" : text_ + "}"; }

 private:
  std::string text_;
};

// Walks a JSON document's top-level object without building it: `member`
// sees each key with its value, or with nullptr for a value that is an
// object or an array (skipped, never built), and answers whether the
// document is still acceptable. A document the handler refuses, whose root
// is no object, or that does not parse, fails the walk.
class MemberScan {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;
  using Member = std::function<bool(const std::string& key, const Json* value)>;

  explicit MemberScan(Member member) : member_(std::move(member)) {}

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return scalar(Json(v)); }
  bool string(string_t& v) { return scalar(depth_ == 1 ? Json(std::move(v)) : Json()); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return start(); }
  bool start_array(std::size_t) { return depth_ != 0 && start(); }
  bool end_object() { return --depth_, true; }
  bool end_array() { return --depth_, true; }
  bool key(string_t& k) {
    if (depth_ == 1) key_ = std::move(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  static bool walk(std::string_view text, Member member) {
    MemberScan scan(std::move(member));
    return Json::sax_parse(text, &scan, Json::input_format_t::json, true, false);
  }

 private:
  bool scalar(const Json& v) {
    if (depth_ == 0) return false;
    return depth_ > 1 || member_(key_, &v);
  }
  bool start() {
    if (depth_ == 1 && !member_(key_, nullptr)) return false;
    ++depth_;
    return true;
  }

  Member member_;
  std::string key_;
  int depth_ = 0;
};

// "kb-times.json" as a map, or empty when it is not an object of unsigned
// 64-bit numbers (one bad value spoils the whole document). A repeated key
// keeps its last value.
std::map<std::string, std::uint64_t> parse_times(const std::string& text) {
  std::map<std::string, std::uint64_t> out;
  const bool ok = MemberScan::walk(text, [&](const std::string& key, const Json* value) {
    if (value == nullptr || !value->is_number_unsigned()) return false;
    out[key] = value->get<std::uint64_t>();
    return true;
  });
  if (!ok) return {};
  return out;
}

// The manifest's "exportedAt", when it reads as a time.
std::optional<std::uint64_t> exported_at(const std::string& manifest) {
  std::optional<std::string> text;
  const bool ok = MemberScan::walk(manifest, [&](const std::string& key, const Json* value) {
    if (key == "exportedAt") {
      if (value != nullptr && value->is_string()) {
        text = value->get<std::string>();
      } else {
        text.reset();
      }
    }
    return true;
  });
  if (!ok || !text) return std::nullopt;
  return base::parse_rfc3339_ms(*text);
}

// The text of the first entry named `name`, or nullopt when there is none or
// it cannot be opened or read. One larger than kMaxDocumentEntry throws
// kDamaged.
std::optional<std::string> entry_text(ZipReader& zip, std::string_view name) {
  zip.rewind();
  ZipEntry entry;
  std::optional<std::string> text;
  bool too_large = false;
  try {
    while (zip.next(entry)) {
      if (entry.name == name) {
        zip.open_entry();
        text = zip.read_all(kMaxDocumentEntry);
        too_large = !text;
        break;
      }
    }
  } catch (const CommandError&) {
    text.reset();
  }
  zip.rewind();
  if (too_large) throw CommandError(kDamaged);
  return text;
}

// False for a missing folder; a file or anything else that is no folder
// cannot be restored into and fails here, before the backup is opened.
bool folder_has_entries(const fs::path& dir, const base::FileOps& ops) {
  base::UniqueFd fd(ops.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0), ops);
  if (!fd.valid()) {
    if (errno == ENOENT) return false;
    throw IoError(errno);
  }
  return !base::list_folder(fd.get(), ops).empty();
}

}  // namespace

void to_json(Json& j, const BackupContents& c) {
  j = Json::object();
  j["manifest"] = c.manifest;
  j["kbFiles"] = c.kb_files;
  j["locked"] = c.locked;
}

void to_json(Json& j, const BackupWriteResult& r) {
  j = Json::object();
  j["kbFiles"] = r.kb_files;
  j["bytes"] = r.bytes;
}

std::uint64_t write_zip(const fs::path& out, const std::string& manifest, const std::optional<std::string>& kb_root,
                        const fs::path& backup_folder, bool durable, unsigned mode, const base::FileOps& ops) {
  ZipWriter zip(out, dos_time_utc(now_seconds()), mode, ops);
  zip.begin_entry(kManifestName);
  zip.write(manifest);

  std::uint64_t count = 0;
  if (kb_root) {
    std::error_code ec;
    const fs::path root = fs::canonical(*kb_root, ec);
    if (ec) throw CommandError("Knowledge Base folder not found: " + *kb_root);
    const std::optional<fs::path> exclude = nested_backup_folder(root, backup_folder);
    // The archive being written may lie in the knowledge base itself.
    const fs::path self = fs::canonical(out, ec);

    std::vector<std::pair<fs::path, std::string>> files;
    kb::kb_collect_files(root, root, files, ops);
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.second < b.second; });

    // The archive being written and a backup folder inside the knowledge
    // base stay out; what is left is read and deflated on every core and
    // written here in order.
    std::erase_if(files, [&](const auto& f) {
      return (exclude && paths::lexically_within(*exclude, f.first)) || f.first == self;
    });
    TimesWriter times;
    run_in_order<NoteRead>(
        files.size(), kInFlight,
        [&](std::size_t i, const Reserve& reserve) { return read_note(files[i].first, ops, reserve); },
        [&](std::size_t i, NoteRead&& note) {
          if (!note.opened) return;  // unreadable files are left out, the backup goes on
          const std::string& rel = files[i].second;
          if (note.st) {
            if (note.st->st_mtim.tv_sec >= 0) times.add(rel, base::mtime_ms(note.st->st_mtim));
            // Known before a byte is deflated: such a file cannot be stored.
            if (static_cast<std::uint64_t>(note.st->st_size) >= 0xFFFFFFFFu) throw CommandError(kEntryTooLarge);
          }
          const std::string name = "kb/" + rel;
          if (note.deflated) {
            zip.add_deflated(name, *note.deflated);
          } else {
            zip.begin_entry(name);
            if (note.error) std::rethrow_exception(note.error);
            zip.write(note.head);
            copy_into(zip, note.fd.get(), ops);
          }
          ++count;
        });
    zip.begin_entry(kTimesName);
    zip.write(times.finish());
  }
  zip.finish(durable);
  return count;
}

Opened open_backup(const fs::path& path, const std::optional<std::string>& password, const fs::path& cache_dir,
                   const base::FileOps& ops) {
  if (!is_locked(path, ops)) return Opened{path, std::nullopt};
  if (!password || password->empty()) throw CommandError(kPasswordNeeded);
  TempFile temp = TempFile::in_cache("restore", cache_dir, ops);
  decrypt_file(path, *password, temp.path(), ops);
  fs::path plain = temp.path();
  return Opened{std::move(plain), std::move(temp)};
}

ZipReader open_zip(const fs::path& path, const base::FileOps& ops) {
  try {
    return ZipReader(path, ops);
  } catch (const IoError&) {
    throw;
  } catch (const CommandError&) {
    throw CommandError(kNotVelmorBackup);
  }
}

BackupContents read_backup(const std::string& path, const std::optional<std::string>& password,
                           const fs::path& cache_dir, const base::FileOps& ops) {
  BackupContents out;
  out.locked = is_locked(path, ops);
  Opened opened = open_backup(path, password, cache_dir, ops);
  ZipReader zip = open_zip(opened.path, ops);

  bool found = false;
  ZipEntry entry;
  while (zip.next(entry)) {
    if (entry.name.starts_with("kb/") && !entry.name.ends_with('/')) ++out.kb_files;
    if (found || entry.name != kManifestName) continue;
    found = true;
    try {
      zip.open_entry();
    } catch (const CommandError&) {
      throw CommandError(kNotVelmorBackup);
    }
    std::optional<std::string> manifest = zip.read_all(kMaxDocumentEntry);
    if (!manifest) throw CommandError(kDamaged);
    out.manifest = std::move(*manifest);
    if (!base::is_valid_utf8(out.manifest)) throw CommandError("The backup's settings are not valid UTF-8 text.");
  }
  if (!found) throw CommandError(kNotVelmorBackup);
  return out;
}

std::uint64_t restore_kb(const std::string& path, const std::optional<std::string>& password,
                         const std::string& target, const fs::path& cache_dir, const base::FileOps& ops) {
  if (folder_has_entries(target, ops)) throw CommandError(kNotEmpty);
  Opened opened = open_backup(path, password, cache_dir, ops);
  ZipReader zip = open_zip(opened.path, ops);
  base::create_folders(target, ops);

  std::map<std::string, std::uint64_t> times;
  if (auto text = entry_text(zip, kTimesName)) times = parse_times(*text);
  std::optional<std::uint64_t> fallback;
  if (auto text = entry_text(zip, kManifestName)) fallback = exported_at(*text);

  return extract_entries(zip, target, [&](const ZipEntry& entry) -> std::optional<Extraction> {
    std::string_view name = entry.name;
    if (name.find('\0') != std::string_view::npos || name.starts_with('/')) return std::nullopt;
    std::size_t slash = name.find('/');
    if (name.substr(0, slash) != "kb" || slash == std::string_view::npos) return std::nullopt;
    std::string_view rel = name.substr(slash + 1);
    while (rel.starts_with('/')) rel.remove_prefix(1);
    std::optional<EntryPlace> place = place_entry(rel);
    if (!place) return std::nullopt;
    Extraction x{std::move(*place), fallback};
    if (auto it = times.find(paths::to_utf8_lossy(rel)); it != times.end()) x.mtime_ms = it->second;
    return x;
  }, ops);
}

BackupWriteResult write_backup(const std::string& target, const std::string& manifest,
                               const std::optional<std::string>& kb_root, const std::optional<std::string>& password,
                               std::optional<std::uint64_t> keep, std::uint32_t iterations, std::uint64_t chunk,
                               const fs::path& cache_dir, const base::FileOps& ops) {
  const fs::path target_path(target);
  const fs::path folder = target_path.parent_path();
  if (folder.empty()) throw CommandError(kChooseFolder);
  require_backup_folder(folder, paths::display(folder), ops);
  const std::string name = target_path.filename().native();
  if (name.empty() || name == "." || name == ".." || !base::is_valid_utf8(name)) throw CommandError(kBadName);

  if (keep) sweep_parts(folder, kFullPlain.prefix, ops);
  const fs::path part = folder / (name + ".part");
  const std::optional<std::string> kb = kb_root && !kb_root->empty() ? kb_root : std::nullopt;

  BackupWriteResult result;
  try {
    if (!password || password->empty()) {
      result.kb_files = write_zip(part, manifest, kb, folder, true, 0666, ops);
    } else {
      TempFile plain = TempFile::in_cache("backup", cache_dir, ops);
      // Only the sealed copy has to last.
      result.kb_files = write_zip(plain.path(), manifest, kb, folder, false, 0600, ops);
      encrypt_file(plain.path(), part, *password, iterations, chunk, crypto::system_random(), ops);
    }
  } catch (...) {
    ops.unlink(part.c_str());
    throw;
  }
  publish_part(part, target_path, ops);

  if (keep) rotate(folder, *keep, name, ops);
  struct stat st;
  if (ops.stat(target_path.c_str(), &st) == 0) result.bytes = static_cast<std::uint64_t>(st.st_size);
  return result;
}

}  // namespace velmor::backup
