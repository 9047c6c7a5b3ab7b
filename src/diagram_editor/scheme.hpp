#pragma once
// The diagram editor's private scheme: the published draw.io web editor,
// served out of one ZIP archive held in memory, plus the bridge script that
// hands the editor's downloads, print pages and links to the program's page.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmor::diagram_editor {

inline constexpr std::string_view kMissingMessage = "The diagram editor is not part of this build.";
inline constexpr std::string_view kBridgeName = "velmor-bridge.js";
inline constexpr std::string_view kInjectedTag = "<script src=\"velmor-bridge.js\"></script>";

struct Response {
  std::uint16_t status = 200;
  // In the order they are sent; the first is always Content-Type.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  const std::string& content_type() const { return headers.front().second; }
};

// The policy of every HTML page of the editor: the editor's own files and
// inline code, nothing from the network, no frames, plugins or forms.
const std::string& content_security_policy();

// The bridge script served as "velmor-bridge.js".
std::string_view bridge_script();

// The path part of a request address ("velmor-diagram://localhost/a?b" gives
// "/a"): no query, no fragment, "/" for an address without a path.
std::string request_path(std::string_view uri);

// The archive entry a request path names: percent-decoded, valid UTF-8,
// leading "/" removed, "index.html" for nothing; nullopt for a malformed
// escape, a backslash, or an empty, "." or ".." component.
std::optional<std::string> entry_name(std::string_view path);

// The content type for an entry name, by its extension (ASCII case ignored).
std::string_view content_type(std::string_view name);

Response respond(std::uint16_t status, std::string body, std::string_view type, bool with_policy);

// The editor's archive, opened over its bytes in memory, with a name index
// built once. Reading is serialised: one minizip handle serves every entry.
class Archive {
 public:
  // nullptr when the bytes are not a ZIP archive.
  static std::unique_ptr<Archive> open(std::string bytes);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // The whole entry, or nullopt when it is missing, a folder, or cannot be
  // read whole (a damaged stream, a CRC mismatch).
  std::optional<std::string> read(const std::string& name);

 private:
  struct Impl;
  explicit Archive(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The answer to one request on the scheme, for an archive that may be absent.
Response serve(Archive* archive, std::string_view path);

// The process's one editor archive: loaded by the first request that needs
// it (concurrent first requests wait for that one load) and never again.
class Editor {
 public:
  // Gives the archive's file, or nullopt when the build has none.
  using Locate = std::function<std::optional<std::filesystem::path>()>;
  explicit Editor(Locate locate);

  // Safe to call from any thread.
  Response serve_path(std::string_view path);

 private:
  Archive* archive();

  Locate locate_;
  std::once_flag loaded_;
  std::unique_ptr<Archive> archive_;
};

}  // namespace velmor::diagram_editor
