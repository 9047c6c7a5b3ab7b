#pragma once
// Reading a file that the editor is to show as text. Both roads the page has
// to a file's text (a vault note, a file the user picked in a dialog) come
// here, so both refuse the same files with the same sentences.
#include <string>

#include "base/file_ops.hpp"

namespace velmor::base {

// The whole file as it is stored, byte for byte. Throws CommandError "File
// does not exist: <path>", "Not a file: <path>", the binary-file refusal when
// a zero byte shows in its first 8 KB (nothing further is read then) or the
// UTF-8 refusal; IoError when reading fails.
std::string read_text_file(const std::string& path, const FileOps& ops);

}  // namespace velmor::base
