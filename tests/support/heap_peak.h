// The peak of the heap storage a piece of code holds, seen through the program's own operator new
// and delete and its own calloc, free, realloc, mmap and munmap (heap_peak.cpp, linked into the
// test programs that use this header): storage acquired zeroed, from calloc or mapped pages,
// counts as well as that of new.
#pragma once

#include <cstddef>
#include <utility>

namespace heap_peak {
std::size_t live_bytes();
void restart_peak();  // the peak becomes the bytes held now
std::size_t peak_bytes();

// The most bytes `run` holds at once beyond what was held when it started.
template <class F>
std::size_t growth_of(F&& run) {
  const std::size_t before = live_bytes();
  restart_peak();
  std::forward<F>(run)();
  return peak_bytes() - before;
}
}  // namespace heap_peak
