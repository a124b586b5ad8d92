// Work storage of the numerical routines. Each routine owns what it acquires; acquisition reports
// failure instead of throwing, so the routine can write its own diagnostic line. Releasing storage
// cannot fail in C++, so no routine's "could not deallocate" line can occur.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>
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

// `count` reals that read as 0.0 without having been written: the system hands the storage over
// zeroed (calloc), so nothing is spent zero-filling what a routine is about to overwrite, and pages
// it never writes are never brought into memory. For large arrays whose elements are mostly zero.
class ZeroedReals {
 public:
  double* data() { return p_.get(); }
  const double* data() const { return p_.get(); }
  std::size_t size() const { return n_; }

 private:
  struct Free {
    void operator()(double* p) const { std::free(p); }
  };
  std::unique_ptr<double[], Free> p_;
  std::size_t n_ = 0;
  friend bool acquire(ZeroedReals& storage, std::size_t count) noexcept;
};

// Counts as one acquisition of the test seam, like acquire() above.
[[nodiscard]] inline bool acquire(ZeroedReals& storage, std::size_t count) noexcept {
  storage.p_.reset();
  storage.n_ = 0;
  if (work::acquisition_refused()) return false;
  double* p = static_cast<double*>(std::calloc(count > 0 ? count : 1, sizeof(double)));
  if (p == nullptr) return false;
  storage.p_.reset(p);
  storage.n_ = count;
  return true;
}
