#pragma once
#include <string>

namespace velmor::base {

// A token no other call in this process returns: the Unix time in nanoseconds
// (16 hex digits at least) followed by a process-wide counter (4 at least).
// Names temporary files, lock records and install ids.
std::string unique_token();

}  // namespace velmor::base
