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
#include <cfenv>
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

// Watches the floating-point status for an overflow or an invalid operation: computations on finite
// numbers give an infinity or a NaN only through one of them, so a product of finite factors whose
// watch saw neither formed finite numbers only. When it ends, the status holds what it held before
// and what was raised meanwhile, as if it had not been watched.
class OverflowWatch {
 public:
  explicit OverflowWatch(bool on) : on_(on) {
    if (on_) begin();
  }
  ~OverflowWatch() {
    if (on_) end();
  }
  OverflowWatch(const OverflowWatch&) = delete;
  OverflowWatch& operator=(const OverflowWatch&) = delete;
  // Whether an overflow or an invalid operation happened since the watch began.
  bool raised() const { return std::fetestexcept(FE_OVERFLOW | FE_INVALID) != 0; }

 private:
  void begin();
  void end();
  bool on_;
  std::fexcept_t saved_{};
};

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

// z := old + Σ l·r over the count terms in order, each by add_product (its value step only where the
// term has one), the old members from where `start` says: z's own, zero (not read), or those of the
// source s (not copied into z first: the first term reads them there).
[[gnu::always_inline]] inline void add_products(const Elem& z, const Factors* f, int count, Old start, const CElem& s,
                                                const Dirs& k) {
  if (start == Old::zero) *z.v = 0.0;
  if (start == Old::source) *z.v = *s.v;
  for (int t = 0; t < count; ++t) {
    double unused = 0.0;
    const Elem target = f[t].value_step ? z : Elem{&unused, z.d0, z.d, z.dd};
    if (t == 0 && start == Old::zero)
      add_product<true>(target, f[t].l, f[t].r, k);
    else if (t == 0 && start == Old::source)
      add_product_from<Old::source, false>(target, s, f[t].l, f[t].r, k);
    else
      add_product(target, f[t].l, f[t].r, k);
  }
}
[[gnu::always_inline]] inline void add_products(const Elem& z, const Factors* f, int count, bool from_zero,
                                                const Dirs& k) {
  add_products(z, f, count, from_zero ? Old::zero : Old::z, {}, k);
}

constexpr int product_tile = 8;
constexpr int terms_per_pass = 12;

// Which factor of a term (i, l, j) depends on (i, l) only, the other then depending on (l, j) only
// (unknown: not said). Where a policy says it, the engine finds each factor of a block once per
// tile instead of once per term.
enum class RowFactor { unknown, left, right };

// Hooks of accumulate_products that a kernel may leave out.
struct NoBlockHooks {
  void begin_block(const int*, int, const int*, int) {}
};

// The inner indices of one pass over a tile: for each, the rows and the columns of the tile (bit:
// the row's or column's place in the tile) whose factors let its term run.
struct TermBlock {
  int ls[terms_per_pass];
  unsigned rows[terms_per_pass], cols[terms_per_pass];
  int count = 0;
};

// The tables of accumulate_products, kept by a caller that multiplies many times (ProductScratch):
// the rows and the columns its tiles take, the inner indices with some term to run, and the live
// bits of every tile row and tile column.
struct EngineTables {
  std::vector<int> rows, cols, inner;
  std::vector<unsigned char> live;
};

// The rows (or columns) the tiles of accumulate_products take, in ascending order: the wanted ones
// listed when there is room, so that a tile holds wanted elements only; else all of them, the
// unwanted passed over within each tile.
struct TileSequence {
  const int* list = nullptr;
  int count = 0;
  int at(int place) const { return list ? list[place] : place; }

  static TileSequence of(const std::vector<unsigned char>& wanted, int n, std::vector<int>& storage) {
    if (wanted.empty() || n <= 0 || !reused_scratch(storage, std::size_t(n))) return {nullptr, n > 0 ? n : 0};
    int count = 0;
    for (int i = 0; i < n; ++i)
      if (wanted[i]) storage[count++] = i;
    return {storage.data(), count};
  }
};

// For every wanted (i, j) of the m × n block: acc(i, j) := acc(i, j) + Σ left(i, l, j)·right(i, l, j)
// over l = 0..kk−1 ascending, each term a Policy::kind term. The term (i, l, j) runs when both
// row_live(i, l) and col_live(l, j) hold: whether a term adds exact zeros only is decided by each of
// its factors apart (factor_lets), so the engine asks a tile's rows and columns once per l instead
// of each of its elements. The policy supplies acc(i, j, slot), left and right; begin_element(i, j)
// prepares an accumulator and says where its sum's old members are (an Old: the accumulator's own,
// zero without reading it, or policy.source(i, j), which the first term reads in their place),
// end_element(i, j, slot, touched) ends it (touched: some term contributed), and begin_block(ls,
// count, cols, ncols) precedes each run of the inner indices ls[0..count) over the tile's columns
// cols[0..ncols); slot is the element's place in its tile (below product_tile²), unique among the
// elements of a tile. Policy::row_factor says which of left and right depends on (i, l) only (see
// RowFactor). With want, only the wanted elements are formed; with tables, their storage is the
// caller's when it has the room.
//
// The plane of the wanted rows and columns is tiled (they are listed first, so a tile holds wanted
// elements only). Within a tile only the l with some term run, in blocks of up to terms_per_pass,
// and within a block one accumulator takes all its terms before the next, so it stays in the
// level-1 cache while the factors of the block are reused from the level-2 cache.
template <class Policy>
[[gnu::always_inline]] inline void accumulate_products(int m, int n, int kk, const Dirs& k, Policy& policy,
                                                       const Wanted* want = nullptr, EngineTables* tables = nullptr) {
  static_assert(product_tile <= 8, "a tile's rows and columns are the bits of one byte");
  const Wanted all;
  const Wanted& wanted = want ? *want : all;
  constexpr int tile_elems = product_tile * product_tile;
  constexpr Term kind = Policy::kind;
#ifdef DV_COUNT_TERMS
  const auto start = std::chrono::steady_clock::now();
#endif
  [[maybe_unused]] unsigned long long ran = 0;
  Factors f[terms_per_pass];
  Old begins[tile_elems];
  bool touched[tile_elems];
  TermBlock block;
  EngineTables own;
  EngineTables& t = tables ? *tables : own;
  const TileSequence rows = TileSequence::of(wanted.rows, m, t.rows), cols = TileSequence::of(wanted.cols, n, t.cols);
  // The wanted rows among the tile rows at places p0..p1−1 (bit p − p0), and the same of columns.
  auto wanted_rows = [&](int p0, int p1) __attribute__((always_inline)) {
    unsigned bits = 0;
    for (int p = p0; p < p1; ++p) bits |= unsigned(wanted.row(rows.at(p))) << (p - p0);
    return bits;
  };
  auto wanted_cols = [&](int p0, int p1) __attribute__((always_inline)) {
    unsigned bits = 0;
    for (int p = p0; p < p1; ++p) bits |= unsigned(wanted.col(cols.at(p))) << (p - p0);
    return bits;
  };
  // The rows at places p0..p1−1 whose factors let term l run, and the same of columns.
  auto live_rows = [&](int p0, int p1, int l) __attribute__((always_inline)) {
    unsigned bits = 0;
    for (int p = p0; p < p1; ++p) bits |= unsigned(policy.row_live(rows.at(p), l)) << (p - p0);
    return bits;
  };
  auto live_cols = [&](int p0, int p1, int l) __attribute__((always_inline)) {
    unsigned bits = 0;
    for (int p = p0; p < p1; ++p) bits |= unsigned(policy.col_live(l, cols.at(p))) << (p - p0);
    return bits;
  };
  // Each tile row and tile column is met by many tiles: their bits are found once, in live[l +
  // kk·t] for tile row t and live[l + kk·(row_tiles + t)] for tile column t, when there is room; the
  // inner indices with some live row and some live column are then listed.
  const int row_tiles = (rows.count + product_tile - 1) / product_tile;
  const int col_tiles = (cols.count + product_tile - 1) / product_tile;
  const bool tabled =
      rows.count > 0 && cols.count > 0 && kk > 0 && reused_scratch(t.live, std::size_t(row_tiles + col_tiles) * kk);
  int inner_count = kk;
  const int* inner = nullptr;
  if (tabled) {
    // Columns first: the rows of an inner index without a live column are never asked for.
    std::fill(t.live.begin(), t.live.begin() + index(kk) * row_tiles, (unsigned char)0);
    for (int c = 0; c < col_tiles; ++c) {
      const int p0 = c * product_tile, p1 = std::min(cols.count, p0 + product_tile);
      const unsigned w = wanted_cols(p0, p1);
      for (int l = 0; l < kk; ++l) t.live[l + index(kk) * (row_tiles + c)] = (unsigned char)(w & live_cols(p0, p1, l));
    }
    const bool listed = reused_scratch(t.inner, std::size_t(kk));
    if (listed) inner_count = 0;
    for (int l = 0; l < kk; ++l) {
      bool any_col = false, any_row = false;
      for (int c = 0; c < col_tiles && !any_col; ++c) any_col = t.live[l + index(kk) * (row_tiles + c)] != 0;
      if (!any_col) continue;
      for (int r = 0; r < row_tiles; ++r) {
        const int p0 = r * product_tile, p1 = std::min(rows.count, p0 + product_tile);
        const unsigned char bits = (unsigned char)(wanted_rows(p0, p1) & live_rows(p0, p1, l));
        t.live[l + index(kk) * r] = bits;
        any_row = any_row || bits != 0;
      }
      if (listed && any_row) t.inner[inner_count++] = l;
    }
    if (listed) inner = t.inner.data();
  }
  for (int c0 = 0; c0 < cols.count; c0 += product_tile) {
    const int c1 = std::min(cols.count, c0 + product_tile), nc = c1 - c0;
    int tile_cols[product_tile];
    for (int c = 0; c < nc; ++c) tile_cols[c] = cols.at(c0 + c);
    const unsigned want_cols = wanted_cols(c0, c1);
    for (int r0 = 0; r0 < rows.count; r0 += product_tile) {
      const int r1 = std::min(rows.count, r0 + product_tile), nr = r1 - r0;
      int tile_rows[product_tile];
      for (int r = 0; r < nr; ++r) tile_rows[r] = rows.at(r0 + r);
      const unsigned want_rows = wanted_rows(r0, r1);
      if (want_rows == 0 || want_cols == 0) continue;
      auto is_wanted = [&](int r, int c) __attribute__((always_inline)) {
        return (want_rows >> r & 1u) && (want_cols >> c & 1u);
      };
      for (int c = 0; c < nc; ++c)
        for (int r = 0; r < nr; ++r) {
          if (!is_wanted(r, c)) continue;
          const int s = r + product_tile * c;
          begins[s] = policy.begin_element(tile_rows[r], tile_cols[c]);
          touched[s] = false;
        }
      auto run_block = [&]() __attribute__((always_inline)) {
        const int nb = block.count;
        block.count = 0;
        if (nb == 0) return;
        policy.begin_block(block.ls, nb, tile_cols, nc);
        constexpr RowFactor row_factor = Policy::row_factor;
        [[maybe_unused]] CElem row_f[product_tile][terms_per_pass], col_f[product_tile][terms_per_pass];
        if constexpr (row_factor != RowFactor::unknown) {
          for (int r = 0; r < nr; ++r)
            if (want_rows >> r & 1u)
              for (int b = 0; b < nb; ++b)
                if (block.rows[b] >> r & 1u)
                  row_f[r][b] = row_factor == RowFactor::left ? policy.left(tile_rows[r], block.ls[b], tile_cols[0])
                                                              : policy.right(tile_rows[r], block.ls[b], tile_cols[0]);
          for (int c = 0; c < nc; ++c)
            if (want_cols >> c & 1u)
              for (int b = 0; b < nb; ++b)
                if (block.cols[b] >> c & 1u)
                  col_f[c][b] = row_factor == RowFactor::left ? policy.right(tile_rows[0], block.ls[b], tile_cols[c])
                                                              : policy.left(tile_rows[0], block.ls[b], tile_cols[c]);
        }
        for (int c = 0; c < nc; ++c) {
          if (!(want_cols >> c & 1u)) continue;
          const int j = tile_cols[c];
          for (int r = 0; r < nr; ++r) {
            if (!(want_rows >> r & 1u)) continue;
            const int i = tile_rows[r];
            int count = 0;
            for (int b = 0; b < nb; ++b) {
              if (!((block.rows[b] >> r) & (block.cols[b] >> c) & 1u)) continue;
              if constexpr (row_factor == RowFactor::left)
                f[count++] = {row_f[r][b], col_f[c][b], kind == Term::full};
              else if constexpr (row_factor == RowFactor::right)
                f[count++] = {col_f[c][b], row_f[r][b], kind == Term::full};
              else
                f[count++] = {policy.left(i, block.ls[b], j), policy.right(i, block.ls[b], j), kind == Term::full};
            }
            if (count == 0) continue;
            ran += unsigned(count);
            const int s = r + product_tile * c;
            const Old from = touched[s] ? Old::z : begins[s];
            if constexpr (requires { policy.source(i, j); }) {
              if (from == Old::source) {
                add_products(policy.acc(i, j, s), f, count, from, policy.source(i, j), k);
                touched[s] = true;
                continue;
              }
            }
            add_products(policy.acc(i, j, s), f, count, from, {}, k);
            touched[s] = true;
          }
        }
      };
      for (int x = 0; x < inner_count; ++x) {
        const int l = inner ? inner[x] : x;
        const index row_at = l + index(kk) * (r0 / product_tile);
        const index col_at = l + index(kk) * (row_tiles + c0 / product_tile);
        const unsigned live_r = tabled ? t.live[row_at] : want_rows & live_rows(r0, r1, l);
        const unsigned live_c = live_r ? (tabled ? t.live[col_at] : want_cols & live_cols(c0, c1, l)) : 0u;
        if (!live_c) continue;
        block.ls[block.count] = l;
        block.rows[block.count] = live_r;
        block.cols[block.count] = live_c;
        if (++block.count == terms_per_pass) run_block();
      }
      run_block();
      for (int c = 0; c < nc; ++c)
        for (int r = 0; r < nr; ++r)
          if (is_wanted(r, c))
            policy.end_element(tile_rows[r], tile_cols[c], r + product_tile * c, touched[r + product_tile * c]);
    }
  }
#ifdef DV_COUNT_TERMS
  TermCounts& total = term_counts();
  const unsigned long long dense = (unsigned long long)(m > 0 ? m : 0) * (n > 0 ? n : 0) * (kk > 0 ? kk : 0);
  (kind == Term::full ? total.full : total.companions_only) += ran;
  (kind == Term::full ? total.engine_full : total.engine_companions_only) += ran;
  total.skipped += dense - ran;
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
// acquires nothing of its own. It holds the tables of accumulate_products, the temporaries and
// the scalar zero of a kernel, the masks of operands given without one, and the wanted rows and the
// per-column flags of the value step. A product lent none acquires its scratch as it goes.
struct ProductScratch {
  EngineTables tables;
  ScalarSlots temps, zero;
  ZeroMask own_a, own_b;
  std::vector<int> rows;
  std::vector<unsigned char> columns;

  // false when any of it cannot be had (it is then not to be lent).
  [[nodiscard]] bool acquire(int n, const Dirs& k) {
    const std::size_t order = std::size_t(n > 0 ? n : 0), tiles = (order + product_tile - 1) / product_tile;
    return kernel_scratch(tables.live, 2 * tiles * order) && kernel_scratch(tables.rows, order) &&
           kernel_scratch(tables.cols, order) && kernel_scratch(tables.inner, order) &&
           temps.acquire(std::size_t(terms_per_pass) * product_tile, k) && zero.acquire(1, k) &&
           kernel_scratch(own_a.zero, order * order) && kernel_scratch(own_b.zero, order * order) &&
           kernel_scratch(rows, order) && kernel_scratch(columns, order);
  }
  // The bytes acquire(n, k) takes.
  static work::Bytes bytes(int n, const Dirs& k) {
    const std::size_t order = std::size_t(n > 0 ? n : 0), tiles = (order + product_tile - 1) / product_tile;
    using work::bytes_of;
    return bytes_of<unsigned char>(2 * tiles * order) + bytes_of<int>(3 * order) +
           quad_bytes(std::size_t(terms_per_pass) * product_tile + 1, k) + bytes_of<unsigned char>(2 * order * order) +
           bytes_of<int>(order) + bytes_of<unsigned char>(order);
  }
};

}  // namespace dv
