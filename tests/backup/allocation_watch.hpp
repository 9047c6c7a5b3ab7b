#pragma once
// The largest single block the program asked operator new for while a watch
// was running: a string or vector that takes in a whole entry shows up here
// as one block of the entry's size. The replacement operators live in
// allocation_watch.cpp and serve the whole test program.
#include <cstddef>

namespace velmor::testing {

class AllocationWatch {
 public:
  AllocationWatch();  // starts from zero
  std::size_t largest() const;
};

}  // namespace velmor::testing
