// Work storage of the numerical routines. Each routine owns what it acquires; acquisition reports
// failure instead of throwing, so the routine can write its own diagnostic line. Releasing storage
// cannot fail in C++, so no routine's "could not deallocate" line can occur.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

#include "stage_clock.h"

namespace work {
// The routines' work storage, and the kernels' own scratch (the temporaries and zero flags of the
// derivative kernels): two seams, so that a test can reach the failures of either without counting
// the other's acquisitions.
enum class Seam { routine, kernel };
// Test seam: the n-th acquisition from now fails (1: the next one); 0 disarms. Each call of
// acquire() below counts as one acquisition of its seam.
void fail_acquisition_in(int n);
void fail_kernel_acquisition_in(int n);
// Consumes one count of the seam; true when this acquisition is to fail.
bool acquisition_refused(Seam seam = Seam::routine);
}  // namespace work

template <class T>
[[nodiscard]] bool acquire(std::vector<T>& storage, std::size_t count, work::Seam seam = work::Seam::routine) noexcept {
  DV_STORAGE_CLOCK(count * sizeof(T));
  if (work::acquisition_refused(seam)) return false;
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
// zeroed, so nothing is spent zero-filling what a routine is about to overwrite, and pages it never
// writes are never brought into memory. Large arrays come straight from the system's page allocator
// and go back to it on release, whatever the allocator of the process does with freed memory. For
// large arrays whose elements are mostly zero.
class ZeroedReals {
 public:
  ZeroedReals() = default;
  ZeroedReals(ZeroedReals&& other) noexcept { take(other); }
  ZeroedReals& operator=(ZeroedReals&& other) noexcept {
    if (this != &other) {
      release();
      take(other);
    }
    return *this;
  }
  ~ZeroedReals() { release(); }

  double* data() { return p_; }
  const double* data() const { return p_; }
  std::size_t size() const { return n_; }

 private:
  void take(ZeroedReals& other) noexcept {
    p_ = other.p_;
    n_ = other.n_;
    mapped_ = other.mapped_;
    other.p_ = nullptr;
    other.n_ = 0;
  }
  void release() noexcept;

  double* p_ = nullptr;
  std::size_t n_ = 0;
  bool mapped_ = false;  // from the page allocator rather than calloc
  friend bool acquire(ZeroedReals& storage, std::size_t count) noexcept;
};

// Counts as one acquisition of the test seam, like acquire() above.
[[nodiscard]] bool acquire(ZeroedReals& storage, std::size_t count) noexcept;

namespace work {
// While a reuse scope is open, the page-mapped storage that ZeroedReals gives back is kept for a
// later acquisition of no more pages instead of going back to the system, so that its
// pages need not be brought into memory again; a kept block is handed over reading +0.0 throughout,
// whatever its last user left in it. Scopes nest: the outermost one gives every kept block back to
// the system when it closes, so nothing is kept beyond it. With no scope open, released storage
// goes back at once. Kept blocks count as held: the storage held by a call, kept blocks included,
// never exceeds the most its acquired storage ever came to within the scope.
class StorageReuse {
 public:
  StorageReuse() noexcept;
  ~StorageReuse();
  StorageReuse(const StorageReuse&) = delete;
  StorageReuse& operator=(const StorageReuse&) = delete;
};
}  // namespace work

namespace work {
// True when all n reals hold the bits of +0.0 (−0.0 does not count).
inline bool all_plus_zero(const double* x, std::ptrdiff_t n) {
  std::uint64_t bits = 0;
  for (std::ptrdiff_t i = 0; i < n; ++i) bits |= std::bit_cast<std::uint64_t>(x[i]);
  return bits == 0;
}

// Blocks of one page: a block that is +0.0 already is not stored.
constexpr std::ptrdiff_t kZeroBlock = 512;

// x(1..n) := +0.0, storing only into the blocks that hold anything else (−0.0 included): a page
// that holds +0.0 is only read, so pages handed over zeroed and never touched are not written.
inline void clear_sparingly(double* x, std::ptrdiff_t n) {
  for (std::ptrdiff_t b = 0; b < n; b += kZeroBlock) {
    const std::ptrdiff_t m = std::min(kZeroBlock, n - b);
    if (!all_plus_zero(x + b, m)) std::fill(x + b, x + b + m, 0.0);
  }
}

// A byte count of storage planned before it is acquired; sums and products saturate at SIZE_MAX
// instead of wrapping, so any size a caller can pass gives a count that compares correctly.
struct Bytes {
  std::size_t n = 0;

  friend Bytes operator+(Bytes a, Bytes b) {
    std::size_t r;
    return {__builtin_add_overflow(a.n, b.n, &r) ? SIZE_MAX : r};
  }
  friend Bytes operator*(Bytes a, Bytes b) {
    std::size_t r;
    return {__builtin_mul_overflow(a.n, b.n, &r) ? SIZE_MAX : r};
  }
  friend Bytes max(Bytes a, Bytes b) { return a.n < b.n ? b : a; }
};

// Which end of a call's storage a size function gives: what every call holds at once whatever its
// data (least), or the most any data can make it hold (most).
enum class Extent { least, most };

// The bytes of `count` elements of T, as acquire() takes them.
template <class T>
Bytes bytes_of(std::size_t count) {
  return Bytes{count} * Bytes{sizeof(T)};
}

// The bytes acquire(ZeroedReals&, count) takes: an empty array still takes one real.
inline Bytes zeroed_bytes(std::size_t count) { return bytes_of<double>(count > 0 ? count : 1); }
}  // namespace work
