#pragma once
#include <string>

namespace velmor::sync {

// A token no other call in this process returns: the Unix time in nanoseconds
// (16 hex digits at least) followed by a process-wide counter (4 at least).
// Names temporary files, lock records and install ids.
std::string lock_nonce();

}  // namespace velmor::sync
