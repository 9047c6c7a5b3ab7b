#pragma once
// Handing work to the desktop: opening a link or a file with its default
// application, and showing an item in the file manager.
#include <filesystem>
#include <functional>
#include <string>

namespace velmor::platform {

// Opens a URI (a web or mail link, a file: URI) with the desktop's default
// application for it, without waiting for that application. Throws
// CommandError with the desktop's own text when nothing can open it.
void open_uri(const std::string& uri);

// Shows a file or folder selected in the file manager; where no file manager
// answers, opens the folder that holds it instead. Throws CommandError with
// the desktop's own text when neither works.
void reveal(const std::filesystem::path& path);

// The file: URI of an absolute path, percent-encoded.
std::string file_uri(const std::filesystem::path& path);

// The local path a file: URI names; empty when the URI names no local file.
std::filesystem::path path_of_file_uri(const std::string& uri);

// True for what opening would run or install rather than show: a desktop
// launcher, a regular file marked executable, a Java archive, an installer's
// package (".deb", ".rpm", ".flatpakref", ".snap", ...) or any file the
// desktop's type database files as a program or a package, whether by its
// name or by its content (an ELF or Windows executable, a shared library, an
// AppImage, a script). Follows symbolic links.
bool is_program(const std::filesystem::path& path);

// The two launches as the commands reach them, so tests can watch what would
// be opened without starting anything. Held as the application's managed
// state; the real ones are the default.
struct Desktop {
  std::function<void(const std::string& uri)> open_uri = platform::open_uri;
  std::function<void(const std::filesystem::path&)> reveal = platform::reveal;
};

}  // namespace velmor::platform
