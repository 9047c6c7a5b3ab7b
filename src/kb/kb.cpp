#include "kb/kb.hpp"

#include <dirent.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <exception>
#include <iterator>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/new_file.hpp"
#include "base/parallel.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "kb/format.hpp"

namespace velmor::kb {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSnippetChars = 120;
constexpr std::size_t kKeptBuffer = 4 << 20;

// The entries the scan found, in its order, moved to the end of out.
void append_found(std::vector<std::optional<KbItem>>& items, std::vector<KbItem>& out) {
  out.reserve(out.size() + static_cast<std::size_t>(std::count_if(items.begin(), items.end(), [](const auto& i) { return i.has_value(); })));
  for (auto& item : items) {
    if (item) out.push_back(std::move(*item));
  }
}

bool ends_with_md(std::string_view name) {
  if (name.size() < 3) return false;
  std::string_view tail = name.substr(name.size() - 3);
  return tail[0] == '.' && (tail[1] | 0x20) == 'm' && (tail[2] | 0x20) == 'd';
}

// The name without its last extension; a leading dot is no extension.
std::string_view file_stem(std::string_view name) {
  if (name == "..") return name;
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// The kind of a folder entry without following links; DT_UNKNOWN when it cannot be told.
unsigned char entry_type(const fs::path& abs, unsigned char type, const base::FileOps& ops) {
  if (type != DT_UNKNOWN) return type;
  struct stat st;
  if (ops.lstat(abs.c_str(), &st) != 0) return DT_UNKNOWN;
  if (S_ISDIR(st.st_mode)) return DT_DIR;
  if (S_ISREG(st.st_mode)) return DT_REG;
  return DT_LNK;
}

// The note files under dir, in the file system's order, depth first.
void collect_notes_in(const fs::path& dir, std::vector<fs::path>& out, const base::FileOps& ops) {
  for (const auto& e : base::list_folder(dir, ops)) {
    fs::path abs = dir / e.name;
    unsigned char type = entry_type(abs, e.type, ops);
    if (type == DT_DIR) {
      if (e.name.starts_with('.') || e.name.starts_with('_')) continue;
      collect_notes_in(abs, out, ops);
    } else if (type == DT_REG && ends_with_md(e.name)) {
      out.push_back(std::move(abs));
    }
  }
}

// The same, with the folders directly under dir listed on a few threads at
// once: a knowledge base of many folders otherwise spends much of a search
// waiting for one listing after another before any note is read.
void collect_notes(const fs::path& dir, std::vector<fs::path>& out, const base::FileOps& ops) {
  // The top folder's entries in order, a subfolder's notes in a part of their own.
  std::vector<std::vector<fs::path>> parts(1);
  std::vector<std::pair<fs::path, std::size_t>> folders;  // subfolder and its part
  for (const auto& e : base::list_folder(dir, ops)) {
    fs::path abs = dir / e.name;
    unsigned char type = entry_type(abs, e.type, ops);
    if (type == DT_DIR) {
      if (e.name.starts_with('.') || e.name.starts_with('_')) continue;
      folders.emplace_back(std::move(abs), parts.size());
      parts.emplace_back();
      parts.emplace_back();  // the top folder's notes after it
    } else if (type == DT_REG && ends_with_md(e.name)) {
      parts.back().push_back(std::move(abs));
    }
  }
  std::vector<std::exception_ptr> failed(folders.size());
  base::parallel_for(
      folders.size(),
      [&](std::size_t i) {
        try {
          collect_notes_in(folders[i].first, parts[folders[i].second], ops);
        } catch (...) {
          failed[i] = std::current_exception();
        }
      });
  // The first unreadable folder in the scan's order is the one reported.
  for (const auto& f : failed) {
    if (f) std::rethrow_exception(f);
  }
  std::size_t total = out.size();
  for (const auto& part : parts) total += part.size();
  out.reserve(total);
  for (auto& part : parts) std::move(part.begin(), part.end(), std::back_inserter(out));
}

struct FileTimes {
  std::uint64_t created_ms = 0;
  std::uint64_t updated_ms = 0;
};

// The whole file into text (reusing its memory) and its times; nullopt when
// it cannot be read.
std::optional<FileTimes> read_note_file(const fs::path& path, std::string& text, const base::FileOps& ops) {
  base::UniqueFd fd(ops.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0), ops);
  if (!fd.valid()) return std::nullopt;
  FileTimes data;
  std::size_t expected = 0;
  // statx for the birth time, which stat does not give.
  struct statx sx;
  if (::statx(fd.get(), "", AT_EMPTY_PATH, STATX_MTIME | STATX_BTIME | STATX_SIZE, &sx) == 0) {
    data.updated_ms = base::mtime_ms({sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec});
    data.created_ms = data.updated_ms;
    if ((sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec >= 0) {
      data.created_ms = base::mtime_ms({sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec});
    }
    expected = sx.stx_size;
  }
  // Into the room text already has: growing a string zero-fills it, and
  // doing that for every note costs as much as reading it. Only what one
  // note is longer than the last is filled.
  std::size_t used = 0;
  if (text.size() < expected + 1) text.resize(expected + 1);
  for (;;) {
    if (used == text.size()) text.resize(text.size() * 2 + 4096);
    const long n = ops.read(fd.get(), text.data() + used, text.size() - used);
    if (n > 0) {
      used += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
  text.resize(used);
  return data;
}

char fold_ascii(char c) { return static_cast<char>(c + (static_cast<unsigned char>(c - 'A') < 26 ? 'a' - 'A' : 0)); }

// Finding one query in many notes: Horspool's skip table, built once per
// search, moves past most text without looking at every byte. Folding
// compares ASCII letters without case (the needle is lower-case already).
class Finder {
 public:
  Finder(std::string_view needle, bool fold) : needle_(needle), fold_(fold) {
    std::fill(std::begin(skip_), std::end(skip_), needle.size());
    for (std::size_t i = 0; i + 1 < needle.size(); ++i) {
      const auto c = static_cast<unsigned char>(needle[i]);
      skip_[c] = needle.size() - 1 - i;
      if (fold && c >= 'a' && c <= 'z') skip_[c - ('a' - 'A')] = needle.size() - 1 - i;
    }
  }
  // The position of the first occurrence at or after from, or npos.
  std::size_t find(std::string_view hay, std::size_t from = 0) const {
    const std::size_t m = needle_.size();
    if (m == 0) return from <= hay.size() ? from : std::string_view::npos;
    const char last = needle_[m - 1];
    std::size_t pos = from;
#ifdef __SSE2__
    // Sixteen places at a time: where both the needle's first and last
    // bytes stand, the whole needle is compared. A letter is matched in
    // either case by setting the case bit, which makes no other byte equal
    // to a lower-case letter; any other byte is matched as it is.
    if (m >= 2) {
      const auto pattern = [&](char c) {
        const bool letter = fold_ && c >= 'a' && c <= 'z';
        return std::pair{_mm_set1_epi8(c), _mm_set1_epi8(letter ? 0x20 : 0)};
      };
      const auto [first_c, first_bit] = pattern(needle_[0]);
      const auto [last_c, last_bit] = pattern(last);
      for (; pos + m - 1 + 16 <= hay.size(); pos += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay.data() + pos));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay.data() + pos + m - 1));
        const __m128i hits = _mm_and_si128(_mm_cmpeq_epi8(_mm_or_si128(a, first_bit), first_c),
                                           _mm_cmpeq_epi8(_mm_or_si128(b, last_bit), last_c));
        for (unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1) {
          const std::size_t at = pos + static_cast<std::size_t>(__builtin_ctz(mask));
          if (equal(hay.data() + at)) return at;
        }
      }
    }
#endif
    for (; pos + m <= hay.size();) {
      const char c = hay[pos + m - 1];
      if ((fold_ ? fold_ascii(c) : c) == last && equal(hay.data() + pos)) return pos;
      pos += skip_[static_cast<unsigned char>(c)];
    }
    return std::string_view::npos;
  }
  bool in(std::string_view hay) const { return find(hay) != std::string_view::npos; }

 private:
  bool equal(const char* p) const {
    if (!fold_) return std::memcmp(p, needle_.data(), needle_.size() - 1) == 0;
    for (std::size_t i = 0; i + 1 < needle_.size(); ++i) {
      if (fold_ascii(p[i]) != needle_[i]) return false;
    }
    return true;
  }

  std::string_view needle_;
  bool fold_;
  std::size_t skip_[256];
};

// The line at index k of text.
std::string_view nth_line(std::string_view text, std::size_t k) {
  std::size_t start = 0;
  for (; k > 0; --k) start = text.find('\n', start) + 1;
  std::size_t end = text.find('\n', start);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

bool ascii_only(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An ASCII query can only meet ASCII in the lowered text, and only two
// other characters lower into ASCII (the Kelvin sign and capital I with dot).
// Without them, comparing ASCII letters without case finds exactly what full
// lowering would, without writing a lowered copy of the note. Whether a note
// holds them is learnt with its UTF-8 check, once per reading.
bool fold_is_exact(bool lowers_into_ascii, std::string_view q) { return !lowers_into_ascii && ascii_only(q); }

// The lines of a note a search matched, kept so that the next key, whose
// query holds this one, looks at them alone: a line that holds the longer
// query holds the shorter one too. Lines are kept whole, each followed by a
// line end, while they stay within room bytes; past it nothing is kept.
struct MatchedLines {
  std::size_t room = 0;
  std::string text;
  bool complete = true;

  void add(std::string_view line) {
    if (!complete) return;
    if (text.size() + line.size() + 1 > room) {
      complete = false;
      std::string().swap(text);
      return;
    }
    text.append(line);
    text.push_back('\n');
  }
};

// Score and snippet of one note for q; score 0 means "not found". With
// keep, the body's lines that hold q are added to it.
void score_note(KbItem& item, std::string_view body, bool lowers_into_ascii, const std::string& q,
                const Finder& finder, const Finder& folding, std::string& lower, MatchedLines* keep = nullptr) {
  std::int64_t score = finder.in(base::to_lower(item.title)) ? 100 : 0;
  const bool in_title = score > 0;
  std::optional<std::string> first_tag;
  for (const auto& tag : item.tags) {
    if (finder.in(base::to_lower(tag))) {
      first_tag = tag;
      break;
    }
  }
  if (first_tag) score += 50;

  std::optional<std::size_t> first_line;
  if (q.find('\n') == std::string::npos) {
    // Lowering never adds or removes a line end, so line numbers carry over.
    const bool fold = fold_is_exact(lowers_into_ascii, q);
    if (!fold) base::to_lower(body, lower);
    const std::string_view text = fold ? body : std::string_view(lower);
    const Finder& f = fold ? folding : finder;
    // Where the lowered text's lines are found in the body: the line of the
    // last match and where it starts in each.
    std::size_t counted_to = 0, line_no = 0, body_line = 0, body_line_at = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
      std::size_t at = f.find(text, pos);
      if (at == std::string::npos) break;
      if (!first_line) first_line = static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
      score += 10;
      std::size_t nl = text.find('\n', at);
      if (keep && keep->complete) {
        if (fold) {
          const void* before = ::memrchr(text.data(), '\n', at);
          const std::size_t start = before ? static_cast<std::size_t>(static_cast<const char*>(before) - text.data()) + 1 : 0;
          keep->add(body.substr(start, (nl == std::string::npos ? body.size() : nl) - start));
        } else {
          line_no += static_cast<std::size_t>(std::count(text.begin() + counted_to, text.begin() + at, '\n'));
          counted_to = at;
          for (; body_line < line_no; ++body_line) body_line_at = body.find('\n', body_line_at) + 1;
          const std::size_t end = body.find('\n', body_line_at);
          keep->add(body.substr(body_line_at, (end == std::string_view::npos ? body.size() : end) - body_line_at));
        }
      }
      if (nl == std::string::npos) break;
      pos = nl + 1;
    }
  }
  item.score = score;
  if (first_line) {
    item.snippet = std::string(base::first_chars(base::trim(nth_line(body, *first_line)), kSnippetChars));
  } else if (in_title) {
    item.snippet = item.title;
  } else if (first_tag) {
    item.snippet = "#" + *first_tag;
  }
}

// One note file to its item; nullopt when it is skipped or not found.
struct Query {
  std::string q;  // trimmed and lower-cased
  Finder exact;
  Finder folding;
  explicit Query(std::string text) : q(std::move(text)), exact(q, false), folding(q, true) {}
};

// The record of a parsed note; score and snippet are the search's.
KbItem item_of(const fs::path& path, const std::string& name, const std::string& stem, KbMeta& meta,
               const FileTimes& times) {
  KbItem item;
  item.path = paths::display(path);
  item.filename = paths::to_utf8_lossy(name);
  item.title = std::move(meta.title);
  item.tags = std::move(meta.tags);
  item.type = std::move(meta.type);
  item.status = std::move(meta.status);
  item.created_ms = times.created_ms;
  item.updated_ms = times.updated_ms;
  // The front matter's dates win where they read as a time.
  if (auto t = base::parse_rfc3339_ms(meta.created)) item.created_ms = *t;
  if (auto t = base::parse_rfc3339_ms(meta.updated)) item.updated_ms = *t;

  std::string name_id = stem;
  if (auto copy = split_conflict_stem(stem)) {
    item.conflict_of = copy->base_stem + ".md";
    item.conflict_tag = copy->tag;
    name_id = copy->base_stem;
  }
  if (!is_ulid(name_id)) name_id.clear();
  item.needs_conversion = name_id.empty() || meta.id.empty() || meta.schema < KB_SCHEMA;
  item.id = meta.id.empty() ? name_id : std::move(meta.id);
  return item;
}

// The file name's stem as the record names it.
std::string stem_of(const std::string& name) {
  const std::string_view stem_bytes = file_stem(name);
  return base::is_valid_utf8(stem_bytes) ? std::string(stem_bytes) : paths::to_utf8_lossy(name);
}

std::optional<KbItem> read_entry(const fs::path& path, const Query* query, const base::FileOps& ops) {
  // Buffers kept per thread: a scan reads thousands of notes, and fresh
  // memory for each costs more than the reading.
  thread_local std::string text;
  thread_local std::string lower;
  auto data = read_note_file(path, text, ops);
  if (!data) return std::nullopt;
  const base::Utf8Check check = base::check_utf8(text);
  if (!check.valid) return std::nullopt;

  const std::string name = path.filename().native();
  const std::string stem = stem_of(name);
  KbMeta meta;
  meta.title = stem;
  const std::size_t body_at = kb_parse_in_place(text, meta);
  // One huge note must not keep its memory for the life of the thread.
  struct GiveBack {
    ~GiveBack() {
      if (text.capacity() > kKeptBuffer) std::string().swap(text);
      if (lower.capacity() > kKeptBuffer) std::string().swap(lower);
    }
  } give_back;

  KbItem item = item_of(path, name, stem, meta, *data);
  if (query) {
    score_note(item, std::string_view(text).substr(body_at), check.lowers_into_ascii, query->q, query->exact,
               query->folding, lower);
    if (item.score == 0) return std::nullopt;
  }
  return item;
}

// What tells a note file from its earlier versions without reading it.
struct Stamp {
  std::int64_t mtime_s = 0, mtime_ns = 0, ctime_s = 0, ctime_ns = 0;
  std::uint64_t size = 0, ino = 0, dev = 0;
  bool operator==(const Stamp&) const = default;
  static Stamp of(const struct stat& st) {
    return {st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec,
            static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino),
            static_cast<std::uint64_t>(st.st_dev)};
  }
};

void require_folder(const std::string& root, const base::FileOps& ops) {
  struct stat st;
  if (ops.stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw CommandError("KB folder not found: " + root);
}

// The last plain component of a typed name, as a path would read it.
std::optional<std::string> last_component(std::string_view filename) {
  std::optional<std::string> last;
  for (std::size_t start = 0; start <= filename.size();) {
    std::size_t slash = filename.find('/', start);
    if (slash == std::string_view::npos) slash = filename.size();
    std::string_view part = filename.substr(start, slash - start);
    if (!part.empty() && part != ".") last = std::string(part);
    start = slash + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

void collect_all(const fs::path& dir, const std::string& prefix,
                 std::vector<std::pair<fs::path, std::string>>& out, const base::FileOps& ops) {
  for (const auto& e : base::list_folder(dir, ops)) {
    fs::path abs = dir / e.name;
    unsigned char type = entry_type(abs, e.type, ops);
    if (type == DT_DIR) {
      collect_all(abs, prefix + e.name + "/", out, ops);
    } else if (type == DT_REG) {
      std::string rel = paths::to_utf8_lossy(prefix + e.name);
      std::replace(rel.begin(), rel.end(), '\\', '/');
      out.emplace_back(std::move(abs), std::move(rel));
    }
  }
}

}  // namespace

void to_json(Json& j, const KbItem& item) {
  j = Json::object();
  j["path"] = item.path;
  j["filename"] = item.filename;
  j["title"] = item.title;
  j["tags"] = item.tags;
  j["type"] = item.type;
  j["status"] = item.status;
  j["createdMs"] = item.created_ms;
  j["updatedMs"] = item.updated_ms;
  if (item.snippet) j["snippet"] = *item.snippet;
  if (item.score) j["score"] = *item.score;
  j["id"] = item.id;
  j["needsConversion"] = item.needs_conversion;
  if (item.conflict_of) j["conflictOf"] = *item.conflict_of;
  if (item.conflict_tag) j["conflictTag"] = *item.conflict_tag;
}

base::JsonText kb_items_json(const std::vector<KbItem>& items) {
  // About what one entry with a snippet takes, so the buffer seldom grows.
  base::JsonWriter w(items.size() * 400 + 2);
  const auto field = [&](std::string_view key_and_colon, std::string_view text) {
    w.raw(key_and_colon);
    w.string(text);
  };
  w.raw("[");
  for (std::size_t i = 0; i < items.size(); ++i) {
    const KbItem& item = items[i];
    w.raw(i == 0 ? "{" : ",{");
    field("\"path\":", item.path);
    field(",\"filename\":", item.filename);
    field(",\"title\":", item.title);
    w.raw(",\"tags\":[");
    for (std::size_t t = 0; t < item.tags.size(); ++t) {
      if (t > 0) w.raw(",");
      w.string(item.tags[t]);
    }
    w.raw("]");
    field(",\"type\":", item.type);
    field(",\"status\":", item.status);
    w.raw(",\"createdMs\":");
    w.raw(std::to_string(item.created_ms));
    w.raw(",\"updatedMs\":");
    w.raw(std::to_string(item.updated_ms));
    if (item.snippet) field(",\"snippet\":", *item.snippet);
    if (item.score) {
      w.raw(",\"score\":");
      w.raw(std::to_string(*item.score));
    }
    field(",\"id\":", item.id);
    w.raw(",\"needsConversion\":");
    w.boolean(item.needs_conversion);
    if (item.conflict_of) field(",\"conflictOf\":", *item.conflict_of);
    if (item.conflict_tag) field(",\"conflictTag\":", *item.conflict_tag);
    w.raw("}");
  }
  w.raw("]");
  return w.take();
}

std::uint64_t kb_mtime_ms(const struct stat& st) { return base::mtime_ms(st.st_mtim); }

void kb_walk(const fs::path& folder, const std::optional<std::string>& query, std::vector<KbItem>& out,
             const base::FileOps& ops) {
  std::vector<fs::path> files;
  collect_notes(folder, files, ops);
  // Reading and parsing dominate; they run on a few threads, in slots that
  // keep the scan's order.
  std::vector<std::optional<KbItem>> items(files.size());
  std::optional<Query> q;
  if (query) q.emplace(*query);
  base::parallel_for(files.size(), [&](std::size_t i) { items[i] = read_entry(files[i], q ? &*q : nullptr, ops); });
  append_found(items, out);
}

struct KbCache::Note {
  Stamp stamp;               // looked at before the file was read
  bool ok = false;           // read, and UTF-8: an entry
  bool lowers_into_ascii = false;  // as base::check_utf8 found the text
  KbItem item;               // without score or snippet
  std::optional<std::string> body;  // unless past the bound
  // Where the body starts in the file, when the file holds it as the body
  // reads (no line ends to rewrite): a note past the bound is then searched
  // by reading just that, its record and UTF-8 check kept from before.
  std::optional<std::uint64_t> file_body_at;
  std::uint64_t generation = 0;
};

namespace {

// A note read whole, its UTF-8 checked once for as long as it is kept.
std::shared_ptr<KbCache::Note> read_note(const fs::path& path, const Stamp& stamp, const base::FileOps& ops) {
  auto note = std::make_shared<KbCache::Note>();
  note->stamp = stamp;
  thread_local std::string text;
  // One huge note must not keep its memory for the life of the thread.
  struct Drop {
    ~Drop() {
      if (text.capacity() > kKeptBuffer) std::string().swap(text);
    }
  } drop;
  auto data = read_note_file(path, text, ops);
  if (!data) return note;
  const base::Utf8Check check = base::check_utf8(text);
  if (!check.valid) return note;
  note->lowers_into_ascii = check.lowers_into_ascii;
  const std::string name = path.filename().native();
  const std::string stem = stem_of(name);
  KbMeta meta;
  meta.title = stem;
  const std::size_t file_size = text.size();
  const std::size_t bom = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  const std::size_t body_at = kb_parse_in_place(text, meta);
  // Parsing shortens the text only by the mark and the line ends it rewrites.
  if (text.size() + bom == file_size) note->file_body_at = body_at + bom;
  note->item = item_of(path, name, stem, meta, *data);
  // A copy of just the body: the reading buffer has room to spare.
  note->body = text.substr(body_at);
  note->ok = true;
  return note;
}

// The body of a note past the bound into text, from its file, when the file
// is still the one the note was read from; false otherwise.
bool read_kept_body(const fs::path& path, const KbCache::Note& note, std::string& text, const base::FileOps& ops) {
  base::UniqueFd fd(ops.open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW, 0), ops);
  if (!fd.valid()) return false;
  struct stat st;
  if (ops.fstat(fd.get(), &st) != 0 || !(Stamp::of(st) == note.stamp)) return false;
  const std::uint64_t from = *note.file_body_at;
  if (from > note.stamp.size) return false;
  const std::size_t want = static_cast<std::size_t>(note.stamp.size - from);
  if (text.size() < want) text.resize(want);
  std::size_t used = 0;
  while (used < want) {
    const long n = ops.pread(fd.get(), text.data() + used, want - used, static_cast<off_t>(from + used));
    if (n > 0) {
      used += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return false;  // shorter than its size said: changed meanwhile
    } else if (errno != EINTR) {
      return false;
    }
  }
  text.resize(want);
  return true;
}

// Lines kept per search beyond which no more are kept: a query that matches
// little keeps little, one that matches most of every note keeps none.
constexpr std::size_t kMatchedLinesShare = 16;  // at most a sixteenth of a note's body
constexpr std::size_t kMatchedLinesBudgetShare = 4;  // and a quarter of the bound on text in all
constexpr std::size_t kMatchedLinesFloor = 1u << 20;  // even with little room for text

}  // namespace

// A search under way, for a later query that holds it to wait for.
struct KbCache::Flight {
  std::string query;
  bool done = false;
};

void KbCache::walk(const fs::path& folder, const std::optional<std::string>& query, std::vector<KbItem>& out,
                   const base::FileOps& ops) {
  std::optional<Query> q;
  if (query) q.emplace(*query);

  // Keys typed quickly reach the core before the searches of the keys
  // before them are done. A query that holds one still under way waits for
  // it, then looks only where that one matched, instead of reading every
  // note alongside it.
  std::shared_ptr<Flight> flight;
  if (q) {
    std::unique_lock lock(mu_);
    std::shared_ptr<Flight> before;
    if (flight_root_ == folder.native()) {
      for (const auto& f : flights_) {
        if (q->q.find(f->query) != std::string::npos) before = f;
      }
    } else if (flights_.empty()) {
      flight_root_ = folder.native();
    }
    if (flight_root_ == folder.native()) {
      flight = std::make_shared<Flight>();
      flight->query = q->q;
      flights_.push_back(flight);
    }
    if (before) flight_done_.wait(lock, [&] { return before->done; });
  }
  struct Land {
    KbCache& cache;
    const std::shared_ptr<Flight>& flight;
    ~Land() {
      if (!flight) return;
      {
        std::lock_guard lock(cache.mu_);
        flight->done = true;
        std::erase(cache.flights_, flight);
      }
      cache.flight_done_.notify_all();
    }
  } land{*this, flight};

  std::vector<fs::path> files;
  collect_notes(folder, files, ops);

  std::vector<std::shared_ptr<const Note>> kept(files.size());
  std::string last_query;
  std::shared_ptr<const Matches> last_matches;
  std::uint64_t last_generation = 0, seen_generation = 0;
  bool some_gone = false;  // notes kept for files no longer there
  {
    std::lock_guard lock(mu_);
    if (root_ != folder.native()) {
      root_ = folder.native();
      notes_.clear();
      last_matches_.reset();
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (auto it = notes_.find(files[i].native()); it != notes_.end()) kept[i] = it->second;
    }
    some_gone = notes_.size() != static_cast<std::size_t>(std::count_if(kept.begin(), kept.end(), [](const auto& n) { return n != nullptr; }));
    last_query = last_query_;
    last_matches = last_matches_;
    last_generation = last_generation_;
    seen_generation = generation_;
  }

  // A query that holds the last one as a piece can only match where that
  // one did: notes the last answer covered and did not match are passed by,
  // and those it matched with their lines kept are searched in those lines.
  const bool grown = q && last_matches && q->q.find(last_query) != std::string::npos;

  std::vector<std::shared_ptr<Note>> fresh(files.size());
  std::vector<std::optional<KbItem>> items(files.size());
  std::vector<std::optional<std::string>> lines(files.size());
  // What this search's kept lines may take in all.
  std::atomic<std::size_t> lines_budget{std::max(max_text_bytes_ / kMatchedLinesBudgetShare, kMatchedLinesFloor)};
  base::parallel_for(files.size(), [&](std::size_t i) {
    thread_local std::string lower;
    thread_local std::string text;
    struct GiveBack {
      ~GiveBack() {
        if (lower.capacity() > kKeptBuffer) std::string().swap(lower);
        if (text.capacity() > kKeptBuffer) std::string().swap(text);
      }
    } give_back;
    const Note* note = kept[i].get();
    // What the last answer says of a note it covered: not matched (end),
    // matched in these lines, or matched where it has to be searched again.
    const auto last = [&]() -> std::optional<std::optional<std::string_view>> {
      if (!grown || note->generation > last_generation) return std::optional<std::string_view>();
      auto it = last_matches->find(files[i].native());
      if (it == last_matches->end()) return std::nullopt;
      return it->second ? std::optional<std::string_view>(*it->second) : std::optional<std::string_view>();
    };
    std::string_view body;
    bool looked = false;
    if (q && note && note->ok && !note->body && note->file_body_at) {
      // A note past the bound that must be searched in full again is opened
      // at once: its descriptor tells whether it changed, without a look by
      // name first.
      if (const auto before = last(); before && !*before && read_kept_body(files[i], *note, text, ops)) {
        body = text;
        looked = true;
      }
    }
    if (!looked) {
      struct stat st;
      Stamp stamp;
      if (ops.lstat(files[i].c_str(), &st) == 0) stamp = Stamp::of(st);
      std::optional<std::string_view> lines_before;
      if (!note || note->stamp != stamp) {
        fresh[i] = read_note(files[i], stamp, ops);
        note = fresh[i].get();
      }
      if (!note->ok) return;
      if (!q) {
        items[i] = note->item;
        return;
      }
      if (!fresh[i]) {
        const auto before = last();
        if (!before) return;
        lines_before = *before;
      }
      if (lines_before) {
        body = *lines_before;
      } else if (note->body) {
        body = *note->body;
      } else if (note->file_body_at && read_kept_body(files[i], *note, text, ops)) {
        body = text;
      } else {
        if (auto item = read_entry(files[i], &*q, ops)) items[i] = std::move(item);
        return;
      }
    }
    KbItem item = note->item;
    MatchedLines keep;
    // Measured against the whole note, so lines kept stay kept while the query grows.
    keep.room = static_cast<std::size_t>(note->stamp.size) / kMatchedLinesShare + 64;
    score_note(item, body, note->lowers_into_ascii, q->q, q->exact, q->folding, lower, &keep);
    if (item.score == 0) return;
    items[i] = std::move(item);
    if (keep.complete) {
      // Taken from the budget only when it is there to take.
      std::size_t left = lines_budget.load(std::memory_order_relaxed);
      while (left >= keep.text.size() &&
             !lines_budget.compare_exchange_weak(left, left - keep.text.size(), std::memory_order_relaxed)) {
      }
      if (left >= keep.text.size()) lines[i] = std::move(keep.text);
    }
  });

  const bool changed = some_gone || std::any_of(fresh.begin(), fresh.end(), [](const auto& n) { return n != nullptr; });
  {
    std::lock_guard lock(mu_);
    if (root_ == folder.native() && changed) {
      const std::uint64_t generation = ++generation_;
      std::size_t text_bytes = 0;
      std::map<std::string, std::shared_ptr<const Note>> notes;
      for (std::size_t i = 0; i < files.size(); ++i) {
        std::shared_ptr<const Note> note = kept[i];
        const bool over = [&](const Note& n) { return n.body && text_bytes + n.body->size() > max_text_bytes_; }(
            fresh[i] ? *fresh[i] : *note);
        if (fresh[i]) {
          fresh[i]->generation = generation;
          if (over) fresh[i]->body.reset();
          note = std::move(fresh[i]);
        } else if (over) {
          auto lean = std::make_shared<Note>();
          lean->stamp = note->stamp;
          lean->ok = note->ok;
          lean->lowers_into_ascii = note->lowers_into_ascii;
          lean->item = note->item;
          lean->file_body_at = note->file_body_at;
          lean->generation = note->generation;
          note = std::move(lean);
        }
        if (note->body) text_bytes += note->body->size();
        notes.emplace(files[i].native(), std::move(note));
      }
      notes_ = std::move(notes);
    }
    if (q && root_ == folder.native()) {
      auto matches = std::make_shared<Matches>();
      matches->reserve(files.size());
      for (std::size_t i = 0; i < files.size(); ++i) {
        if (items[i]) matches->emplace(files[i].native(), std::move(lines[i]));
      }
      last_query_ = q->q;
      last_matches_ = std::move(matches);
      // The answer covers what this walk saw: what was stored before it,
      // and what it stored itself when nothing else was stored meanwhile.
      last_generation_ = changed && generation_ == seen_generation + 1 ? generation_ : seen_generation;
    }
  }

  append_found(items, out);
}

namespace {

// A stable sort that moves each record once: sorting the records themselves
// moves their many strings again and again, which for an answer of ten
// thousand entries is a good part of the time after the search.
template <class Before>
void sort_items(std::vector<KbItem>& items, Before before) {
  std::vector<std::size_t> order(items.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return before(items[a], items[b]); });
  std::vector<KbItem> sorted;
  sorted.reserve(items.size());
  for (std::size_t i : order) sorted.push_back(std::move(items[i]));
  items = std::move(sorted);
}

}  // namespace

std::vector<KbItem> kb_list(const std::string& root, const base::FileOps& ops, KbCache* cache) {
  require_folder(root, ops);
  std::vector<KbItem> items;
  if (cache) {
    cache->walk(root, std::nullopt, items, ops);
  } else {
    kb_walk(root, std::nullopt, items, ops);
  }
  sort_items(items, [](const KbItem& a, const KbItem& b) { return a.updated_ms > b.updated_ms; });
  return items;
}

std::vector<KbItem> kb_search(const std::string& root, const std::string& query, const base::FileOps& ops,
                              KbCache* cache) {
  require_folder(root, ops);
  const std::string q = base::to_lower(base::trim(query));
  if (q.empty()) return kb_list(root, ops, cache);
  std::vector<KbItem> items;
  if (cache) {
    cache->walk(root, q, items, ops);
  } else {
    kb_walk(root, q, items, ops);
  }
  sort_items(items, [](const KbItem& a, const KbItem& b) {
    if (*a.score != *b.score) return *a.score > *b.score;
    return a.updated_ms > b.updated_ms;
  });
  return items;
}

std::string kb_create(const std::string& root, const std::string& filename, const std::string& content,
                      const base::FileOps& ops) {
  if (filename.find('\0') != std::string::npos) throw IoError(EINVAL);
  base::create_folders(root, ops);
  const std::string name = last_component(filename).value_or("note.md");
  std::string stem = name;
  std::string ext = "md";
  if (std::size_t dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
    stem = name.substr(0, dot);
    ext = name.substr(dot + 1);
  }
  // The note is written once and then offered each name in turn; a name is
  // taken by an exclusive rename, so concurrent creates of one name each get
  // a name of their own, and anything at a name (a dangling link included)
  // makes it taken.
  const fs::path folder(root);
  fs::path candidate = folder / name;
  base::PendingFile note(candidate, base::fill_with(std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()), std::nullopt, ops), ops);
  for (std::uint64_t k = 2; !note.claim(candidate); ++k) {
    candidate = folder / (stem + "-" + std::to_string(k) + "." + ext);
  }
  return paths::display(candidate);
}

void kb_collect_files(const fs::path& root, const fs::path& dir,
                      std::vector<std::pair<fs::path, std::string>>& out, const base::FileOps& ops) {
  std::string prefix;
  if (fs::path rel = dir.lexically_relative(root); !rel.empty() && rel != ".") prefix = rel.native() + "/";
  collect_all(dir, prefix, out, ops);
}

void register_commands(CommandTable& t) {
  // One for the program's life: the knowledge base is searched as the user
  // types, and each keystroke's answer should come from memory.
  static KbCache cache;
  t.add("kb_list", Kind::Task,
        [](PathArg root) { return kb_items_json(kb_list(root, base::FileOps::real(), &cache)); }, {"root"});
  t.add("kb_search", Kind::Task,
        [](PathArg root, std::string query) {
          return kb_items_json(kb_search(root, query, base::FileOps::real(), &cache));
        },
        {"root", "query"});
  t.add("kb_create", Kind::Task,
        [](PathArg root, PathArg filename, std::string content) {
          return kb_create(root, filename, content, base::FileOps::real());
        },
        {"root", "filename", "content"});
}

}  // namespace velmor::kb
