#pragma once
// The page's path helpers ("path" module): the user's base folders by number,
// and lexical work on POSIX path strings. Nothing here touches the file
// system; the strings are UTF-8 and '/' is the only separator. A path that
// holds a NUL character is refused everywhere, since no file can be named by it.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace velmor::page::path {

// The base folders the page names by number, and where each one is:
//
//   1  Audio         XDG music folder (user-dirs)
//   2  Cache         $XDG_CACHE_HOME
//   3  Config        $XDG_CONFIG_HOME
//   4  Data          $XDG_DATA_HOME
//   5  LocalData     $XDG_DATA_HOME (the same folder: nothing roams here)
//   6  Document      XDG documents folder (user-dirs)
//   7  Download      XDG download folder (user-dirs)
//   8  Picture       XDG pictures folder (user-dirs)
//   9  Public        XDG public-share folder (user-dirs)
//   10 Video         XDG videos folder (user-dirs)
//   11 Resource      the files shipped with the program (AppPaths::resource_dir)
//   12 Temp          the system's temporary folder ($TMPDIR, else /tmp)
//   13 AppConfig     $XDG_CONFIG_HOME/<identifier>
//   14 AppData       $XDG_DATA_HOME/<identifier>
//   15 AppLocalData  $XDG_DATA_HOME/<identifier>
//   16 AppCache      $XDG_CACHE_HOME/<identifier>
//   17 AppLog        $XDG_DATA_HOME/<identifier>/logs
//   18 Desktop       XDG desktop folder (user-dirs, else ~/Desktop)
//   19 Executable    $XDG_BIN_HOME, else ~/.local/bin
//   20 Font          $XDG_DATA_HOME/fonts
//   21 Home          the user's home folder
//   22 Runtime       $XDG_RUNTIME_DIR
//   23 Template      XDG templates folder (user-dirs)
//
// A folder the user has not set (an unconfigured user-dirs entry, no
// $XDG_RUNTIME_DIR) is absent, and asking for it fails.
enum class BaseDirectory : std::uint64_t {
  Audio = 1,
  Cache,
  Config,
  Data,
  LocalData,
  Document,
  Download,
  Picture,
  Public,
  Video,
  Resource,
  Temp,
  AppConfig,
  AppData,
  AppLocalData,
  AppCache,
  AppLog,
  Desktop,
  Executable,
  Font,
  Home,
  Runtime,
  Template,
};

inline constexpr std::uint64_t kFirstBaseDirectory = 1;
inline constexpr std::uint64_t kLastBaseDirectory = 23;

// "Audio", "AppConfig", ...: the folder's name in messages.
std::string_view base_directory_name(BaseDirectory dir);

// Where each base folder is; a folder missing from the map is not set.
using BaseFolders = std::map<BaseDirectory, std::filesystem::path>;

// This user's folders as the table above reads them, the App* ones from
// `app` (its data, config and cache folders already carry the identifier).
// Only absolute paths count: a relative XDG variable is ignored.
BaseFolders user_base_folders(const AppPaths& app);

// The base folder numbered `directory`, with `rel` (which may be absent or
// empty) appended and the result normalised. `rel` must be relative and must
// stay inside the folder once "." and ".." are taken into account. Throws
// CommandError for an unknown number, an unset folder, a folder whose path is
// not UTF-8, or a `rel` that is absolute or leads out.
std::string resolve_directory(const BaseFolders& folders, std::uint64_t directory,
                              const std::optional<std::string>& rel);

// "." and empty components dropped, ".." taking away the component before it
// (kept at the front of a relative path, dropped at the root of an absolute
// one), no trailing '/'. An empty path gives ".".
std::string normalize(std::string_view path);

// The parts joined with '/' (empty parts skipped) and normalised; an
// absolute part after the first does not start over. No parts gives ".".
std::string join(const std::vector<std::string>& parts);

// The parts applied in turn to the working folder `cwd`, as a shell's `cd`
// would, an absolute part starting over; the result is absolute and
// normalised. Throws CommandError when `cwd` is not absolute.
std::string resolve(const std::vector<std::string>& parts, std::string_view cwd);

// Everything before the last component, trailing '/' aside: "a/b" gives "a",
// "a" gives ".", "/a" and "/" give "/". No ".." is resolved.
std::string dirname(std::string_view path);

// The last component's extension, without the dot: "a/b.tar.gz" gives "gz".
// A name with no dot, or whose only dot starts it (".profile") or ends it,
// has none and throws CommandError.
std::string extname(std::string_view path);

// The last component, trailing '/' aside, with `ext` taken off its end when it
// ends with it and is shorter than it. Throws CommandError for a path with no
// component ("" or "/").
std::string basename(std::string_view path, const std::optional<std::string>& ext);

bool is_absolute(std::string_view path);

}  // namespace velmor::page::path
