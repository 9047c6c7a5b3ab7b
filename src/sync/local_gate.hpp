#pragma once
// The local write gate. Every local write of a sync run, every guarded save of
// the editor and every hold update takes it, so a save and a sync never write
// the same file at the same moment. It is held for one file operation at a
// time, never for a whole run and never while waiting on the remote side.
//
// Order, everywhere: the gate before the held-path table, never the reverse.
#include <mutex>

namespace velmor::sync {

// A std::mutex is released on every way out of a scope, so a holder that
// throws leaves the gate usable for the next one.
inline std::mutex LOCAL_GATE;

}  // namespace velmor::sync
