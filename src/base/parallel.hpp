#pragma once
// Work spread over a few threads for the folder walks, whose cost is reading
// and digesting many small files.
#include <cstddef>
#include <functional>

namespace velmor::base {

// Calls body(i) once for every i in [0, n), on up to max_threads threads (the
// caller's among them; 0 means one per processor, at most 8). body must not
// throw: it keeps its own outcome per index, so results stay in input order.
void parallel_for(std::size_t n, const std::function<void(std::size_t)>& body, unsigned max_threads = 0);

}  // namespace velmor::base
