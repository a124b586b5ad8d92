// Sums of products on quadruples, shared by the matrix-product kernels.
//
// With many directions every element carries hundreds of companions, so a matrix does not fit in
// cache. accumulate_products runs the terms of one sum after another with its accumulator in the
// level-1 cache, and tiles the (i, j) plane so that the factors are reused from cache; every sum still
// receives its terms in ascending l, so the arrangement changes no result. A term whose factor is
// exactly zero in all four members, and whose other factor is finite in all four, adds exact zeros
// only and is skipped: to a sum begun from +0.0 that changes no bit. Facing an infinity or a NaN the
// zero is multiplied like any other factor, so both propagate by IEEE arithmetic.
#pragma once

#include <algorithm>
#include <bit>
#ifdef DV_COUNT_TERMS
#include <chrono>
#endif
#include <new>
#include <vector>

#include "operand.h"
#include "quad.h"

namespace dv {

// What one term of a sum contributes.
enum class Term : unsigned char { full, companions_only, none };

#ifdef DV_COUNT_TERMS
// Counts of the terms the product kernels met with directions, kept only in the benchmark's own build
// of the kernels: each term is one product-rule update of an element (the dense algorithm's unit of
// companion work). The product engine (accumulate_products) also reports its own updates and the time
// spent in it.
struct TermCounts {
  unsigned long long full = 0, companions_only = 0, skipped = 0;
  unsigned long long engine_full = 0, engine_companions_only = 0;
  double engine_seconds = 0.0;
};
TermCounts& term_counts();
inline void count_terms(Term t, unsigned long long n) {
  TermCounts& c = term_counts();
  (t == Term::full ? c.full : t == Term::companions_only ? c.companions_only : c.skipped) += n;
}
#else
inline void count_terms(Term, unsigned long long) {}
#endif

// z := z + l·r on the companions only; the value of z is left alone.
template <bool FromZero = false, bool Subtract = false>
[[gnu::always_inline]] inline void add_product_companions(const Elem& z, const CElem& l, const CElem& r,
                                                          const Dirs& k) {
  double unused = 0.0;
  add_product<FromZero, Subtract>(Elem{&unused, z.d0, z.d, z.dd}, l, r, k);
}

// Scratch storage of a kernel, acquired like all work storage; false when it cannot be had (v is
// then empty, and the kernel takes its plain path or runs no step that needs it).
template <class T>
[[nodiscard]] bool kernel_scratch(std::vector<T>& v, std::size_t count) {
  if (::acquire(v, count, work::Seam::kernel)) return true;
  v.clear();
  return false;
}

// Scratch of `count` elements that the kernel writes before it reads them: the storage v holds
// when it has the room (scratch lent by the caller, see ProductScratch), else newly acquired as by
// kernel_scratch.
template <class T>
[[nodiscard]] bool reused_scratch(std::vector<T>& v, std::size_t count) {
  if (v.capacity() == 0 || v.capacity() < count) return kernel_scratch(v, count);
  v.resize(count);
  return true;
}

// The flags of a mask of `count` elements: the storage it holds when that has the room (a caller
// that multiplies many times acquires it once, at entry), else newly acquired.
[[nodiscard]] inline bool mask_storage(std::vector<unsigned char>& zero, std::size_t count) {
  return zero.size() == count || reused_scratch(zero, count);
}

// Scalar quadruples side by side in one scratch array: the temporaries of a kernel (what they held
// before is not kept).
struct ScalarSlots {
  std::vector<double> storage;
  index stride = 0;
  int nbdirs = 0, nbdirs0 = 0;

  [[nodiscard]] bool acquire(std::size_t count, const Dirs& k) {
    nbdirs = k.nbdirs;
    nbdirs0 = k.nbdirs0;
    stride = 1 + k.nbdirs0 + k.nbdirs + k.mixed();
    return reused_scratch(storage, count * stride);
  }
  Elem operator[](index s) {
    double* base = storage.data() + s * stride;
    return {base, base + 1, base + 1 + nbdirs0, base + 1 + nbdirs0 + nbdirs};
  }
};

// One term of a sum: its two factors, and whether it has a value step (a factor whose value is an
// exact zero, but whose companions are not, contributes to the companions only).
struct Factors {
  CElem l, r;
  bool value_step;
};

// z := z + Σ l·r over the count terms in order, each by add_product (its value step only where the
// term has one); with from_zero the old members of z count as 0.0 and are not read.
[[gnu::always_inline]] inline void add_products(const Elem& z, const Factors* f, int count, bool from_zero,
                                                const Dirs& k) {
  if (from_zero) *z.v = 0.0;
  for (int t = 0; t < count; ++t) {
    double unused = 0.0;
    const Elem target = f[t].value_step ? z : Elem{&unused, z.d0, z.d, z.dd};
    if (from_zero && t == 0)
      add_product<true>(target, f[t].l, f[t].r, k);
    else
      add_product(target, f[t].l, f[t].r, k);
  }
}

constexpr int product_tile = 8;
constexpr int terms_per_pass = 24;
// The place of element (i, j) among the accumulators of its tile.
inline int tile_slot(int i, int j) { return i % product_tile + product_tile * (j % product_tile); }

// Which factor of a term (i, l, j) depends on (i, l) only, the other then depending on (l, j) only
// (unknown: not said). Where a policy says it, the engine finds each factor of a block once per
// tile instead of once per term.
enum class RowFactor { unknown, left, right };

// Hooks of accumulate_products that a kernel may leave out.
struct NoBlockHooks {
  void begin_block(const int*, int, int, int) {}
};

// The inner indices of one pass over a tile: for each, the rows and the columns of the tile (bit
// i − i0, j − j0) whose factors let its term run.
struct TermBlock {
  int ls[terms_per_pass];
  unsigned rows[terms_per_pass], cols[terms_per_pass];
  int count = 0;
};

// For every (i, j) of the m × n block: acc(i, j) := acc(i, j) + Σ left(i, l, j)·right(i, l, j) over
// l = 0..kk−1 ascending, each term a Policy::kind term. The term (i, l, j) runs when both
// row_live(i, l) and col_live(l, j) hold: whether a term adds exact zeros only is decided by each of
// its factors apart (factor_lets), so the engine asks a tile's rows and columns once per l instead
// of each of its elements. The policy supplies acc, left and right; begin_element(i, j) prepares an
// accumulator and says whether its sum begins from zero without reading it, end_element(i, j,
// touched) ends it (touched: some term contributed), and begin_block(ls, count, j0, j1) precedes
// each run of the inner indices ls[0..count) over the columns j0..j1−1; Policy::row_factor says
// which of left and right depends on (i, l) only (see RowFactor). With want, only the wanted elements
// are formed; with table, its storage holds the live tables below when it has the room.
//
// The (i, j) plane is tiled. Within a tile only the l with some term run, in blocks of up to
// terms_per_pass, and within a block one accumulator takes all its terms before the next, so it
// stays in the level-1 cache while the factors of the block are reused from the level-2 cache.
template <class Policy>
[[gnu::always_inline]] inline void accumulate_products(int m, int n, int kk, const Dirs& k, Policy& policy,
                                                       const Wanted* want = nullptr,
                                                       std::vector<unsigned char>* table = nullptr) {
  static_assert(product_tile <= 8, "a tile's rows and columns are the bits of one byte");
  const Wanted all;
  const Wanted& wanted = want ? *want : all;
  constexpr int tile_elems = product_tile * product_tile;
  constexpr Term kind = Policy::kind;
#ifdef DV_COUNT_TERMS
  const auto start = std::chrono::steady_clock::now();
#endif
  [[maybe_unused]] unsigned long long counts[3] = {0, 0, 0};
  Factors f[terms_per_pass];
  bool from_zero[tile_elems], touched[tile_elems];
  TermBlock block;
  // The rows of tile rows i0..i1−1 (bit i − i0) whose factors let term l run, and the same of columns.
  auto live_rows = [&](int i0, int i1, int l) __attribute__((always_inline)) {
    unsigned bits = 0;
    for (int i = i0; i < i1; ++i) bits |= unsigned(policy.row_live(i, l)) << (i - i0);
    return bits;
  };
  auto live_cols = [&](int j0, int j1, int l) __attribute__((always_inline)) {
    unsigned bits = 0;
    for (int j = j0; j < j1; ++j) bits |= unsigned(policy.col_live(l, j)) << (j - j0);
    return bits;
  };
  // Each tile row and tile column is met by many tiles: their bits are found once, in live[l +
  // kk·t] for tile row t and live[l + kk·(row_tiles + t)] for tile column t, when there is room.
  const int row_tiles = (m + product_tile - 1) / product_tile, col_tiles = (n + product_tile - 1) / product_tile;
  std::vector<unsigned char> own_live;
  std::vector<unsigned char>& live = table ? *table : own_live;
  const bool tabled = m > 0 && n > 0 && kk > 0 && reused_scratch(live, std::size_t(row_tiles + col_tiles) * kk);
  if (tabled) {
    for (int t = 0; t < row_tiles; ++t)
      for (int l = 0; l < kk; ++l)
        live[l + index(kk) * t] = live_rows(t * product_tile, std::min(m, (t + 1) * product_tile), l);
    for (int t = 0; t < col_tiles; ++t)
      for (int l = 0; l < kk; ++l)
        live[l + index(kk) * (row_tiles + t)] = live_cols(t * product_tile, std::min(n, (t + 1) * product_tile), l);
  }
  for (int j0 = 0; j0 < n; j0 += product_tile) {
    const int j1 = std::min(n, j0 + product_tile);
    unsigned want_cols = 0;
    for (int j = j0; j < j1; ++j) want_cols |= unsigned(wanted.col(j)) << (j - j0);
    for (int i0 = 0; i0 < m; i0 += product_tile) {
      const int i1 = std::min(m, i0 + product_tile);
      unsigned want_rows = 0;
      for (int i = i0; i < i1; ++i) want_rows |= unsigned(wanted.row(i)) << (i - i0);
      const int nwanted = std::popcount(want_rows) * std::popcount(want_cols);
      counts[int(Term::none)] += (unsigned long long)((i1 - i0) * (j1 - j0) - nwanted) * kk;
      if (nwanted == 0) continue;
      for (int j = j0; j < j1; ++j)
        for (int i = i0; i < i1; ++i) {
          if (!wanted.at(i, j)) continue;
          from_zero[tile_slot(i, j)] = policy.begin_element(i, j);
          touched[tile_slot(i, j)] = false;
        }
      auto run_block = [&]() __attribute__((always_inline)) {
        const int nb = block.count;
        block.count = 0;
        if (nb == 0) return;
        policy.begin_block(block.ls, nb, j0, j1);
        constexpr RowFactor row_factor = Policy::row_factor;
        [[maybe_unused]] CElem row_f[product_tile][terms_per_pass], col_f[product_tile][terms_per_pass];
        if constexpr (row_factor != RowFactor::unknown) {
          for (int i = i0; i < i1; ++i)
            if (want_rows >> (i - i0) & 1u)
              for (int b = 0; b < nb; ++b)
                if (block.rows[b] >> (i - i0) & 1u)
                  row_f[i - i0][b] = row_factor == RowFactor::left ? policy.left(i, block.ls[b], j0)
                                                                   : policy.right(i, block.ls[b], j0);
          for (int j = j0; j < j1; ++j)
            if (want_cols >> (j - j0) & 1u)
              for (int b = 0; b < nb; ++b)
                if (block.cols[b] >> (j - j0) & 1u)
                  col_f[j - j0][b] = row_factor == RowFactor::left ? policy.right(i0, block.ls[b], j)
                                                                   : policy.left(i0, block.ls[b], j);
        }
        for (int j = j0; j < j1; ++j) {
          if (!(want_cols >> (j - j0) & 1u)) continue;
          for (int i = i0; i < i1; ++i) {
            if (!(want_rows >> (i - i0) & 1u)) continue;
            int count = 0;
            for (int b = 0; b < nb; ++b) {
              const bool runs = (block.rows[b] >> (i - i0)) & (block.cols[b] >> (j - j0)) & 1u;
              ++counts[int(runs ? kind : Term::none)];
              if (!runs) continue;
              if constexpr (row_factor == RowFactor::left)
                f[count++] = {row_f[i - i0][b], col_f[j - j0][b], kind == Term::full};
              else if constexpr (row_factor == RowFactor::right)
                f[count++] = {col_f[j - j0][b], row_f[i - i0][b], kind == Term::full};
              else
                f[count++] = {policy.left(i, block.ls[b], j), policy.right(i, block.ls[b], j), kind == Term::full};
            }
            if (count == 0) continue;
            const int s = tile_slot(i, j);
            add_products(policy.acc(i, j), f, count, from_zero[s] && !touched[s], k);
            touched[s] = true;
          }
        }
      };
      for (int l = 0; l < kk; ++l) {
        const index row_at = l + index(kk) * (i0 / product_tile);
        const index col_at = l + index(kk) * (row_tiles + j0 / product_tile);
        const unsigned rows = want_rows & (tabled ? live[row_at] : live_rows(i0, i1, l));
        const unsigned cols = rows ? want_cols & (tabled ? live[col_at] : live_cols(j0, j1, l)) : 0u;
        if (!cols) {
          counts[int(Term::none)] += nwanted;
          continue;
        }
        block.ls[block.count] = l;
        block.rows[block.count] = rows;
        block.cols[block.count] = cols;
        if (++block.count == terms_per_pass) run_block();
      }
      run_block();
      for (int j = j0; j < j1; ++j)
        for (int i = i0; i < i1; ++i)
          if (wanted.at(i, j)) policy.end_element(i, j, touched[tile_slot(i, j)]);
    }
  }
#ifdef DV_COUNT_TERMS
  TermCounts& total = term_counts();
  total.full += counts[int(Term::full)];
  total.companions_only += counts[int(Term::companions_only)];
  total.skipped += counts[int(Term::none)];
  total.engine_full += counts[int(Term::full)];
  total.engine_companions_only += counts[int(Term::companions_only)];
  total.engine_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
#endif
}

// The most scratch one kernel call takes on operands of order at most n: its accumulators (a
// block of terms_per_pass × product_tile scalar quadruples), a few scalar temporaries that do not
// fit on the stack, and its row and column lists. For a caller that plans its storage.
inline work::Bytes kernel_scratch_bytes(int n, const Dirs& k) {
  constexpr std::size_t kSlots = std::size_t(terms_per_pass) * product_tile, kTemporaries = 4;
  const std::size_t order = std::size_t(n > 0 ? n : 0);
  return quad_bytes(kSlots + kTemporaries, k) + work::bytes_of<int>(order) + work::bytes_of<unsigned char>(order);
}

// The scratch of the products (matmul, matmul_subtract, scaled_product) for a caller that multiplies
// many times: acquired once for operands of order at most n, and lent to each product, which then
// acquires nothing of its own. It holds the live tables of accumulate_products, the temporaries and
// the scalar zero of a kernel, the masks of operands given without one, and the wanted rows and the
// per-column flags of the value step. A product lent none acquires its scratch as it goes.
struct ProductScratch {
  std::vector<unsigned char> live;
  ScalarSlots temps, zero;
  ZeroMask own_a, own_b;
  std::vector<int> rows;
  std::vector<unsigned char> columns;

  // false when any of it cannot be had (it is then not to be lent).
  [[nodiscard]] bool acquire(int n, const Dirs& k) {
    const std::size_t order = std::size_t(n > 0 ? n : 0), tiles = (order + product_tile - 1) / product_tile;
    return kernel_scratch(live, 2 * tiles * order) && temps.acquire(std::size_t(terms_per_pass) * product_tile, k) &&
           zero.acquire(1, k) && kernel_scratch(own_a.zero, order * order) &&
           kernel_scratch(own_b.zero, order * order) && kernel_scratch(rows, order) && kernel_scratch(columns, order);
  }
  // The bytes acquire(n, k) takes.
  static work::Bytes bytes(int n, const Dirs& k) {
    const std::size_t order = std::size_t(n > 0 ? n : 0), tiles = (order + product_tile - 1) / product_tile;
    using work::bytes_of;
    return bytes_of<unsigned char>(2 * tiles * order) + quad_bytes(std::size_t(terms_per_pass) * product_tile + 1, k) +
           bytes_of<unsigned char>(2 * order * order) + bytes_of<int>(order) + bytes_of<unsigned char>(order);
  }
};

}  // namespace dv
