#pragma once
// ZIP archives made byte by byte (by Python's zlib, run as a separate
// program), so a test can hold entries no writer would make: one whose
// Deflate stream inflates to far more than the archive's own size (a
// "bomb"), or whose directory claims another size than its stream gives.
// The bomb's stream is one MiB of zeros deflated once with a full flush and
// repeated, so a gigabyte costs a megabyte and little time to make.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "archive_helpers.hpp"
#include "base/json.hpp"
#include "support/file_helpers.hpp"

namespace velmor::testing {

// One entry: `text` stored honestly, or `zeros_mib` MiB of zero bytes whose
// headers claim `claimed` bytes (the true size unless given).
struct RawEntry {
  std::string name;
  std::string text;
  std::uint32_t zeros_mib = 0;
  std::optional<std::uint32_t> claimed;
};

inline RawEntry text_entry(std::string name, std::string text) {
  return {std::move(name), std::move(text), 0, std::nullopt};
}

inline RawEntry zero_bomb(std::string name, std::uint32_t mib, std::optional<std::uint32_t> claimed = std::nullopt) {
  return {std::move(name), {}, mib, claimed};
}

// Writes the entries (all Deflate) as a ZIP archive at `path`.
inline void write_raw_zip(const std::filesystem::path& path, const std::vector<RawEntry>& entries) {
  static const char* kScript = R"PY(
import json, struct, sys, zlib
spec = json.load(open(sys.argv[1]))
out, cdir = bytearray(), bytearray()
dos_time, dos_date = 0, (44 << 9) | (5 << 5) | 1  # 2024-05-01 00:00
for e in spec:
    if e["zeros_mib"]:
        zeros = bytes(1 << 20)
        c = zlib.compressobj(9, zlib.DEFLATED, -15, 9)
        block = c.compress(zeros) + c.flush(zlib.Z_FULL_FLUSH)
        data = block * e["zeros_mib"] + b"\x03\x00"
        crc = 0
        for _ in range(e["zeros_mib"]):
            crc = zlib.crc32(zeros, crc)
        size = e["zeros_mib"] << 20
    else:
        raw = e["text"].encode()
        c = zlib.compressobj(6, zlib.DEFLATED, -15)
        data = c.compress(raw) + c.flush()
        crc, size = zlib.crc32(raw), len(raw)
    if e["claimed"] is not None:
        size = e["claimed"]
    name = e["name"].encode()
    offset = len(out)
    out += struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, 8, dos_time, dos_date, crc, len(data), size, len(name), 0)
    out += name + data
    cdir += struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, (3 << 8) | 20, 20, 0, 8, dos_time, dos_date, crc,
                        len(data), size, len(name), 0, 0, 0, 0, 0o100644 << 16, offset)
    cdir += name
end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(spec), len(spec), len(cdir), len(out), 0)
open(sys.argv[2], "wb").write(out + cdir + end)
)PY";
  Json spec = Json::array();
  for (const RawEntry& e : entries) {
    spec.push_back({{"name", e.name},
                    {"text", e.text},
                    {"zeros_mib", e.zeros_mib},
                    {"claimed", e.claimed ? Json(*e.claimed) : Json(nullptr)}});
  }
  const std::filesystem::path script = path.parent_path() / "make_raw_zip.py";
  const std::filesystem::path spec_file = path.parent_path() / "raw_zip.json";
  put(script, kScript);
  put(spec_file, spec.dump());
  run("/usr/bin/python3 '" + script.string() + "' '" + spec_file.string() + "' '" + path.string() + "'");
  std::filesystem::remove(script);
  std::filesystem::remove(spec_file);
}

}  // namespace velmor::testing
