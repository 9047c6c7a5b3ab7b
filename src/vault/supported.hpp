#pragma once
// Which files the program opens at all: everything but the kinds on a deny
// list of extensions (pictures, audio, video, archives, programs and
// libraries, office documents, fonts, databases).
#include <string_view>

namespace velmor {

// Decided on the name alone: the last component's extension, or the whole
// name without one leading ".", compared lower-cased (A to Z only) with the
// list. A path without a last name, or one that is not UTF-8, is supported.
bool path_supported(std::string_view path);

}  // namespace velmor
