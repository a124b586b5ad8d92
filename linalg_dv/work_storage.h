// Work storage of the numerical routines. Each routine owns what it acquires; acquisition reports
// failure instead of throwing, so the routine can write its own diagnostic line. Releasing storage
// cannot fail in C++, so no routine's "could not deallocate" line can occur.
#pragma once

#include <cstddef>
#include <new>
#include <stdexcept>
#include <vector>

namespace work {
// Test seam: the n-th acquisition from now fails (1: the next one); 0 disarms. Each call of
// acquire() below counts as one acquisition.
void fail_acquisition_in(int n);
// Consumes one count of the seam; true when this acquisition is to fail.
bool acquisition_refused();
}  // namespace work

template <class T>
[[nodiscard]] bool acquire(std::vector<T>& storage, std::size_t count) noexcept {
  if (work::acquisition_refused()) return false;
  try {
    storage.assign(count, T{});
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
}
