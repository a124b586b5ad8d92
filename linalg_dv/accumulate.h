// Sums of products on quadruples, shared by the matrix-product kernels.
//
// With many directions every element carries hundreds of companions, so a matrix does not fit in
// cache. accumulate_products tiles the (i, j) plane so that a block of accumulators stays in cache
// while the inner index l runs; every sum still receives its terms in ascending l, so the tiling
// changes no result. Terms whose factor is exactly zero in all four members are skipped (they add
// nothing to a finite sum); a factor whose value is an exact zero but whose companions are not gets
// its companion terms only, where the reference shortcut skips the value step.
#pragma once

#include <algorithm>
#include <new>
#include <vector>

#include "quad.h"

namespace dv {

// What one term of a sum contributes.
enum class Term : unsigned char { full, companions_only, none };

// Counts of the terms the product kernels met with directions, for the benchmarks: each term is
// one product-rule update of an element (the dense algorithm's unit of companion work).
struct TermCounts {
  unsigned long long full = 0, companions_only = 0, skipped = 0;
};
TermCounts& term_counts();
inline void count_terms(Term t, unsigned long long n) {
  TermCounts& c = term_counts();
  (t == Term::full ? c.full : t == Term::companions_only ? c.companions_only : c.skipped) += n;
}

// The known zeros of a matrix operand: zero[r + rows·c] = 1 when element (r, c) of its block is
// exactly 0.0 in all four members. An empty mask knows nothing (every element counts as nonzero).
// A caller that multiplies by the same operand many times marks it once and passes the mask on.
struct ZeroMask {
  std::vector<unsigned char> zero;
  bool at(index e) const { return !zero.empty() && zero[e]; }
};

// Marks the rows × cols block (leading dimension ld) of x; false (mask left empty) when the flags
// cannot be stored.
bool mark_zero_elements(const CQuad& x, int rows, int cols, int ld, const Dirs& k, ZeroMask& mask);

// z := z + l·r on the companions only; the value of z is left alone.
template <bool FromZero = false, bool Subtract = false>
[[gnu::always_inline]] inline void add_product_companions(const Elem& z, const CElem& l, const CElem& r,
                                                          const Dirs& k) {
  double unused = 0.0;
  add_product<FromZero, Subtract>(Elem{&unused, z.d0, z.d, z.dd}, l, r, k);
}

// Scratch storage of a kernel, outside the counted work storage of the routines; false when it
// cannot be had (the kernel then takes its plain path).
template <class T>
bool kernel_scratch(std::vector<T>& v, std::size_t count) {
  try {
    v.assign(count, T{});
    return true;
  } catch (const std::bad_alloc&) {
    v.clear();
    return false;
  }
}

constexpr int product_tile = 8;

// Hooks of accumulate_products that a kernel may leave out. fresh(i, j) is true for the first term
// an accumulator receives when its sum begins from zero without having been cleared.
struct NoTileHooks {
  void begin_tile(int, int, int, int) {}
  void begin_column(int, int) {}
  void end_tile(int, int, int, int) {}
  bool fresh(int, int) { return false; }
};

// acc(i, j) := acc(i, j) + left(i, l, j)·right(i, l, j) for l = 0..kk−1 ascending and every (i, j)
// of the m × n block, as term(i, l, j) says. The policy supplies acc, left, right and term, and may
// hook the start and end of a tile and the start of a column run (l, j).
template <class Policy>
[[gnu::always_inline]] inline void accumulate_products(int m, int n, int kk, const Dirs& k, Policy& policy) {
  unsigned long long counts[3] = {0, 0, 0};
  for (int j0 = 0; j0 < n; j0 += product_tile) {
    const int j1 = std::min(n, j0 + product_tile);
    for (int i0 = 0; i0 < m; i0 += product_tile) {
      const int i1 = std::min(m, i0 + product_tile);
      policy.begin_tile(i0, i1, j0, j1);
      for (int l = 0; l < kk; ++l)
        for (int j = j0; j < j1; ++j) {
          policy.begin_column(l, j);
          for (int i = i0; i < i1; ++i) {
            const Term t = policy.term(i, l, j);
            ++counts[int(t)];
            if (t == Term::none) continue;
            const Elem z = policy.acc(i, j);
            const bool from_zero = policy.fresh(i, j);
            if (t == Term::full) {
              if (from_zero)
                add_product<true>(z, policy.left(i, l, j), policy.right(i, l, j), k);
              else
                add_product(z, policy.left(i, l, j), policy.right(i, l, j), k);
            } else if (from_zero) {
              *z.v = 0.0;
              add_product_companions<true>(z, policy.left(i, l, j), policy.right(i, l, j), k);
            } else {
              add_product_companions(z, policy.left(i, l, j), policy.right(i, l, j), k);
            }
          }
        }
      policy.end_tile(i0, i1, j0, j1);
    }
  }
  TermCounts& total = term_counts();
  total.full += counts[int(Term::full)];
  total.companions_only += counts[int(Term::companions_only)];
  total.skipped += counts[int(Term::none)];
}

}  // namespace dv
