#include "dtrsm_dv_dv.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <vector>

#include "accumulate.h"
#include "options.h"
#include "xerbla.h"

using dv::CElem;
using dv::CQuad;
using dv::Dirs;
using dv::Elem;
using dv::index;
using dv::Quad;

namespace {

// x := x − u·w by the product rule. The companions are always updated; the value only when
// value_step (the reference skips the value update when the guarding element is exactly 0.0).
[[gnu::always_inline]] inline void subtract_product(const Elem& x, const CElem& u, const CElem& w, const Dirs& k,
                                                    bool value_step) {
  if (value_step)
    dv::add_product<false, true>(x, u, w, k);
  else
    dv::add_product_companions<false, true>(x, u, w, k);
}

// t := 1/a with its companions.
void reciprocal(const Elem& t, const CElem& a, const Dirs& k) {
  const double av = *a.v, a2 = av * av, a4 = a2 * a2;
  const int n0 = k.nbdirs0, n1 = k.nbdirs;
  for (int p = 0; p < n1; ++p) {
    const double cp = a.d[p] * 2.0 * av;
    double* __restrict tdd = t.dd + index(n0) * p;
    const double* __restrict add = a.dd + index(n0) * p;
    for (int q = 0; q < n0; ++q) tdd[q] = -(add[q] * a2 - cp * a.d0[q]) / a4;
  }
  for (int p = 0; p < n1; ++p) t.d[p] = -a.d[p] / a2;
  for (int q = 0; q < n0; ++q) t.d0[q] = -a.d0[q] / a2;
  *t.v = 1.0 / av;
}

// x := t·x with t a reciprocal formed above.
inline void scale_by_reciprocal(const Elem& x, const CElem& t, const Dirs& k) {
  const double tv = *t.v, xv = *x.v;
  const int n0 = k.nbdirs0, n1 = k.nbdirs;
  const double* __restrict xd0 = x.d0;
  const double* __restrict td0 = t.d0;
  for (int p = 0; p < n1; ++p) {
    const double tdp = t.d[p], xdp = x.d[p];
    double* __restrict xdd = x.dd + index(n0) * p;
    const double* __restrict tdd = t.dd + index(n0) * p;
    for (int q = 0; q < n0; ++q) xdd[q] = tv * xdd[q] + (tdp * xd0[q] + tdd[q] * xv + td0[q] * xdp);
  }
  for (int p = 0; p < n1; ++p) x.d[p] = tv * x.d[p] + t.d[p] * xv;
  for (int q = 0; q < n0; ++q) x.d0[q] = tv * x.d0[q] + td0[q] * xv;
  *x.v = tv * xv;
}

// Arguments of one solve, in the 0-based addressing of the loops.
struct Solve {
  CQuad a;
  int lda;
  Quad b;
  int ldb;
  int m;
  double alpha;
  bool nounit;
  Dirs k;

  CElem A(int i, int j) const { return a.at(i + index(lda) * j, k); }
  Elem B(int i, int j) const { return b.at(i + index(ldb) * j, k); }
  void scale_column(int j) const {
    for (int i = 0; i < m; ++i) dv::scale(B(i, j), alpha, k);
  }
  void scale_column_if_needed(int j) const {
    if (alpha != 1.0) scale_column(j);
  }
  void reciprocal_scale_column(int j, const Elem& t, int diag) const {
    reciprocal(t, A(diag, diag), k);
    for (int i = 0; i < m; ++i) scale_by_reciprocal(B(i, j), dv::as_const(t), k);
  }
  // Whether column l of B is finite in all four members.
  bool column_finite(int l) const {
    bool finite = true;
    for (int i = 0; i < m && finite; ++i) finite = dv::all_finite(dv::as_const(B(i, l)), k);
    return finite;
  }
  // B(:, j) := B(:, j) − u·B(:, l), u an element of A tested against zero as the reference does. A u
  // exactly 0.0 in all four members adds exact zeros only where B(:, l) is finite: only there is the
  // step passed over.
  void column_update(int j, const CElem& u, int l) const {
    const bool value_step = *u.v != 0.0;
    if (!value_step && dv::all_zero(u, k) && column_finite(l)) {
      dv::count_terms(dv::Term::none, m);
      return;
    }
    dv::count_terms(value_step ? dv::Term::full : dv::Term::companions_only, m);
    for (int i = 0; i < m; ++i) subtract_product(B(i, j), u, dv::as_const(B(i, l)), k, value_step);
  }
};

// The rows of column kk of A that the step guarded by B(kk, j) reads: below the diagonal (lower)
// or above it (upper).
std::pair<int, int> step_rows(int m, int kk, bool upper) { return upper ? std::pair{0, kk} : std::pair{kk + 1, m}; }

// Per column kk of A: 1 when a step whose B(kk, j) is exactly 0.0 in all four members adds exact
// zeros only, so that it may be passed over: the elements of A it reads are finite in all four
// members, and the diagonal it divides by (when it is used) is finite with a nonzero value. Empty
// when the flags cannot be stored: then no step is passed over.
std::vector<unsigned char> passable_steps(const Solve& s, bool upper) {
  std::vector<unsigned char> passable;
  if (!dv::kernel_scratch(passable, std::size_t(s.m))) return passable;
  for (int kk = 0; kk < s.m; ++kk) {
    const auto [lo, hi] = step_rows(s.m, kk, upper);
    bool finite = !s.nounit || (*s.A(kk, kk).v != 0.0 && dv::all_finite(s.A(kk, kk), s.k));
    for (int i = lo; i < hi && finite; ++i) finite = dv::all_finite(s.A(i, kk), s.k);
    passable[kk] = finite;
  }
  return passable;
}

// The order of a left solve's steps: step st finishes row row(st), forward (lower) or backward
// (upper), and subtracts it from the rows of the steps after it.
struct StepOrder {
  int m;
  bool upper;
  int row(int st) const { return upper ? m - 1 - st : st; }
};

// Columns of B per tile and rows per block of the blocked left solve, and the most finished steps
// applied to one element of a block before the next element. Blocking pays once a column of B with
// its companions outgrows a share of the level-2 cache (solve_column_bytes); a smaller column is
// solved as one block, whose bookkeeping would cost more than the cache misses it saves.
constexpr int solve_tile = 8;
constexpr int solve_terms = 16;
constexpr std::size_t solve_column_bytes = std::size_t(64) << 10;

// What the steps did in a tile of columns j0..j0 + solve_tile − 1: bit j − j0 of ran[st] when step st
// subtracted its element of column j from the later rows, of valued[st] when it subtracted the
// value too (the step's own element had a nonzero value before its division), of passing[st] when
// the terms of zero elements of A may be passed over there (see ZeroTerms).
struct StepRecord {
  unsigned char* ran;
  unsigned char* valued;
  unsigned char* passing;
};

// The terms a left solve may pass over because their element of A is exactly 0.0 in all four
// members. Such a term adds u·0 = ±0.0 to each member of its row's element x, which changes its bits
// only where that member holds −0.0: so it is passed over where x holds no −0.0 and the step's
// element u is finite. An element that holds no −0.0 keeps none: a difference x − t is −0.0 only for
// x = −0.0, and an element is divided (which may give −0.0) only at its own step, after which it is
// only read. Whether an element holds a −0.0 is therefore looked up once, the first time one of its
// terms could be passed over. Inactive (nothing passed over) when A is mostly nonzero, where looking
// would cost more than it saves, or when the flags cannot be stored.
class ZeroTerms {
 public:
  bool active() const { return !a_.empty(); }

  // Active when at least a quarter of the elements of A the solve reads off the diagonal are zero.
  void find(const Solve& s, int n, bool upper) {
    m_ = s.m;
    if (m_ < 2 || !dv::kernel_scratch(a_, std::size_t(m_) * m_)) return;
    std::size_t zeros = 0, count = 0;
    for (int kk = 0; kk < m_; ++kk) {
      const int lo = upper ? 0 : kk + 1, hi = upper ? kk : m_;
      for (int i = lo; i < hi; ++i) {
        const bool z = *s.A(i, kk).v == 0.0 && dv::all_zero(s.A(i, kk), s.k);
        a_[i + index(m_) * kk] = z;
        zeros += z;
        ++count;
      }
    }
    if (4 * zeros < count || !dv::kernel_scratch(clean_, std::size_t(m_) * std::max(n, 0))) a_.clear();
  }
  // Whether the step's element u lets its terms pass over the zeros of A.
  bool passing(const CElem& u, const Dirs& k) const { return active() && dv::all_finite(u, k); }
  // Whether the term of A(i, kk) on B(i, j) may be passed over, the step's element letting it.
  bool passes(const Solve& s, int i, int kk, int j) {
    if (!a_[i + index(m_) * kk]) return false;
    unsigned char& c = clean_[i + index(m_) * j];
    if (c == kUnknown) c = holds_negative_zero(s.B(i, j), s.k) ? kNotClean : kClean;
    return c == kClean;
  }

 private:
  static bool holds_negative_zero(const Elem& e, const Dirs& k) {
    bool found = false;
    auto scan = [&](const double* x, index count) {
      for (index c = 0; c < count; ++c) found |= std::bit_cast<std::uint64_t>(x[c]) == 0x8000000000000000ULL;
    };
    scan(e.v, 1);
    scan(e.d0, k.nbdirs0);
    scan(e.d, k.nbdirs);
    scan(e.dd, k.mixed());
    return found;
  }
  static constexpr unsigned char kUnknown = 0, kClean = 1, kNotClean = 2;
  std::vector<unsigned char> a_;      // a_[i + m·kk]: A(i, kk) is zero in all four members
  std::vector<unsigned char> clean_;  // clean_[i + m·j]: whether B(i, j) holds a −0.0, once looked up
  int m_ = 0;
};

// Runs steps s0..s1−1 on the columns j0..j1−1 of B, each step's earlier terms all applied: a step
// divides its own element, as the reference does, and subtracts it from the rows of the later steps
// up to s1. A step whose element is exactly 0.0 in all four members is passed over where passable
// says so. With a record, the steps are noted in it (bit j − j0) for the rows beyond s1.
[[gnu::target_clones("avx2", "default")]] void run_steps(const Solve& s, const StepOrder& o, int j0, int j1, int s0,
                                                         int s1, const std::vector<unsigned char>& passable,
                                                         ZeroTerms& zeros, const StepRecord* record) {
  for (int j = j0; j < j1; ++j) {
    const unsigned bit = 1u << (j - j0);
    for (int st = s0; st < s1; ++st) {
      const int kk = o.row(st);
      const Elem bk = s.B(kk, j);
      const bool value_step = *bk.v != 0.0;
      if (!value_step && !passable.empty() && passable[kk] && dv::all_zero(dv::as_const(bk), s.k)) {
        dv::count_terms(dv::Term::none, o.m - 1 - st);
        continue;
      }
      if (s.nounit) dv::divide(bk, s.A(kk, kk), s.k, value_step);
      const CElem u = dv::as_const(bk);
      const bool passing = zeros.passing(u, s.k);
      if (record) {
        record->ran[st] |= bit;
        if (value_step) record->valued[st] |= bit;
        if (passing) record->passing[st] |= bit;
      }
      // The rows of steps st + 1..s1 − 1, in ascending order.
      const int lo = o.upper ? o.m - s1 : st + 1, hi = o.upper ? kk : s1;
      int passed = 0;
      for (int i = lo; i < hi; ++i) {
        if (passing && zeros.passes(s, i, kk, j)) {
          ++passed;
          continue;
        }
        subtract_product(s.B(i, j), u, s.A(i, kk), s.k, value_step);
      }
      dv::count_terms(dv::Term::none, passed);
      dv::count_terms(value_step ? dv::Term::full : dv::Term::companions_only, hi - lo - passed);
    }
  }
}

// Subtracts from the rows of steps s0..s1−1 in columns j0..j1−1 the elements of the finished steps
// steps[0..count) (ascending) that the record notes, as run_steps would have. One element takes all
// the steps before the next, so that it stays in the level-1 cache while the steps' factors are
// reused from the level-2 cache by the other rows and columns of the tile.
[[gnu::target_clones("avx2", "default")]] void apply_steps(const Solve& s, const StepOrder& o, int j0, int j1, int s0,
                                                           int s1, ZeroTerms& zeros, const StepRecord& record,
                                                           const int* steps, int count) {
  [[maybe_unused]] unsigned long long full = 0, companions = 0, passed = 0;
  for (int j = j0; j < j1; ++j) {
    const unsigned bit = 1u << (j - j0);
    for (int t = s0; t < s1; ++t) {
      const int i = o.row(t);
      const Elem x = s.B(i, j);
      for (int b = 0; b < count; ++b) {
        const int st = steps[b];
        if (!(record.ran[st] & bit)) continue;
        const int kk = o.row(st);
        if ((record.passing[st] & bit) && zeros.passes(s, i, kk, j)) {
          ++passed;
          continue;
        }
        const bool valued = (record.valued[st] & bit) != 0;
        ++(valued ? full : companions);
        subtract_product(x, dv::as_const(s.B(kk, j)), s.A(i, kk), s.k, valued);
      }
    }
  }
  dv::count_terms(dv::Term::full, full);
  dv::count_terms(dv::Term::companions_only, companions);
  dv::count_terms(dv::Term::none, passed);
}

// Applies to the rows of steps s0..s1−1 in columns j0..j1−1 all the finished steps 0..s0−1 that
// ran, in ascending step order, in blocks of up to solve_terms.
void apply_finished_steps(const Solve& s, const StepOrder& o, int j0, int j1, int s0, int s1, ZeroTerms& zeros,
                          const StepRecord& record) {
  int steps[solve_terms];
  int count = 0;
  for (int st = 0; st < s0; ++st) {
    if (record.ran[st] == 0) continue;
    steps[count++] = st;
    if (count == solve_terms) {
      apply_steps(s, o, j0, j1, s0, s1, zeros, record, steps, count);
      count = 0;
    }
  }
  if (count > 0) apply_steps(s, o, j0, j1, s0, s1, zeros, record, steps, count);
}

// op(A) = A, SIDE "L": forward (lower) or backward (upper) substitution. Columns go in tiles and
// their rows in blocks in step order: a block first takes the terms of all the rows finished
// before it, then runs its own steps. Every element receives the reference's operations in the
// reference's order. A small column, or one without storage for the record, is one block.
void left_no_transpose(const Solve& s, int n, bool upper) {
  const int m = s.m;
  const StepOrder o{m, upper};
  const std::vector<unsigned char> passable = passable_steps(s, upper);
  std::vector<unsigned char> flags;
  const bool blocked =
      dv::quad_bytes(std::size_t(m), s.k).n > solve_column_bytes && dv::kernel_scratch(flags, 3 * std::size_t(m));
  const StepRecord record{flags.data(), flags.data() + m, flags.data() + 2 * std::size_t(m)};
  ZeroTerms zeros;
  zeros.find(s, n, upper);
  const int rows = blocked ? solve_tile : m;
  for (int j0 = 0; j0 < n; j0 += solve_tile) {
    const int j1 = std::min(n, j0 + solve_tile);
    for (int j = j0; j < j1; ++j) s.scale_column_if_needed(j);
    for (int s0 = 0; s0 < m; s0 += rows) {
      const int s1 = std::min(m, s0 + rows);
      if (blocked) {
        apply_finished_steps(s, o, j0, j1, s0, s1, zeros, record);
        std::fill(record.ran + s0, record.ran + s1, 0);
        std::fill(record.valued + s0, record.valued + s1, 0);
        std::fill(record.passing + s0, record.passing + s1, 0);
      }
      run_steps(s, o, j0, j1, s0, s1, passable, zeros, blocked ? &record : nullptr);
    }
  }
}

// op(A) = A′, SIDE "L": each element is formed in a running temporary.
void left_transpose(const Solve& s, int n, bool upper, const Elem& temp) {
  const int m = s.m;
  for (int j = 0; j < n; ++j) {
    for (int step = 0; step < m; ++step) {
      const int i = upper ? step : m - 1 - step;
      dv::copy(temp, dv::as_const(s.B(i, j)), s.k);
      dv::scale(temp, s.alpha, s.k);
      const int lo = upper ? 0 : i + 1, hi = upper ? i : m;
      dv::count_terms(dv::Term::full, hi - lo);
      for (int kk = lo; kk < hi; ++kk) subtract_product(temp, s.A(kk, i), dv::as_const(s.B(kk, j)), s.k, true);
      if (s.nounit) dv::divide(temp, s.A(i, i), s.k);
      dv::copy(s.B(i, j), dv::as_const(temp), s.k);
    }
  }
}

// op(A) = A, SIDE "R": columns of X from the left (upper) or from the right (lower).
void right_no_transpose(const Solve& s, int n, bool upper, const Elem& t) {
  for (int step = 0; step < n; ++step) {
    const int j = upper ? step : n - 1 - step;
    s.scale_column_if_needed(j);
    const int lo = upper ? 0 : j + 1, hi = upper ? j : n;
    for (int kk = lo; kk < hi; ++kk) s.column_update(j, s.A(kk, j), kk);
    if (s.nounit) s.reciprocal_scale_column(j, t, j);
  }
}

// op(A) = A′, SIDE "R": each finished column of X is subtracted from the columns still open.
void right_transpose(const Solve& s, int n, bool upper, const Elem& t) {
  for (int step = 0; step < n; ++step) {
    const int kk = upper ? n - 1 - step : step;
    if (s.nounit) s.reciprocal_scale_column(kk, t, kk);
    const int lo = upper ? 0 : kk + 1, hi = upper ? kk : n;
    for (int j = lo; j < hi; ++j) s.column_update(j, s.A(j, kk), kk);
    s.scale_column_if_needed(kk);
  }
}

}  // namespace

void dv::divide(const Elem& x, const CElem& a, const Dirs& k, bool value_step) {
  const double av = *a.v, a2 = av * av, a4 = a2 * a2, xv = *x.v;
  const int n0 = k.nbdirs0, n1 = k.nbdirs;
  const double* __restrict xd0 = x.d0;
  const double* __restrict ad0 = a.d0;
  for (int p = 0; p < n1; ++p) {
    const double xdp = x.d[p], adp = a.d[p];
    const double cp = (xdp * av - xv * adp) * 2.0 * av;
    double* __restrict xdd = x.dd + index(n0) * p;
    const double* __restrict add = a.dd + index(n0) * p;
    for (int q = 0; q < n0; ++q)
      xdd[q] = ((xdp * ad0[q] + xdd[q] * av - xd0[q] * adp - xv * add[q]) * a2 - cp * ad0[q]) / a4;
  }
  for (int p = 0; p < n1; ++p) x.d[p] = (x.d[p] * av - xv * a.d[p]) / a2;
  for (int q = 0; q < n0; ++q) x.d0[q] = (x.d0[q] * av - xv * ad0[q]) / a2;
  if (value_step) *x.v = xv / av;
}

void DTRSM_DV_DV(const char* side, const char* uplo, const char* transa, const char* diag, int m, int n, double alpha,
                 const double* a, const double* ad0, const double* ad, const double* add, int lda, double* b,
                 double* bd0, double* bd, double* bdd, int ldb, int nbdirs, int nbdirs0) {
  const bool lside = dv::option_is(side, 'L');
  const int nrowa = lside ? m : n;
  const bool nounit = dv::option_is(diag, 'N');
  const bool upper = dv::option_is(uplo, 'U');

  int info = 0;
  if (!lside && !dv::option_is(side, 'R'))
    info = 1;
  else if (!upper && !dv::option_is(uplo, 'L'))
    info = 2;
  else if (!dv::option_is(transa, 'N') && !dv::option_is(transa, 'T') && !dv::option_is(transa, 'C'))
    info = 3;
  else if (!dv::option_is(diag, 'U') && !nounit)
    info = 4;
  else if (m < 0)
    info = 5;
  else if (n < 0)
    info = 6;
  else if (lda < std::max(1, nrowa))
    info = 9;
  else if (ldb < std::max(1, m))
    info = 11;
  if (info != 0) {
    report_illegal_argument("DTRSM ", info);
    return;
  }

  if (m == 0 || n == 0) return;
  const Dirs k(nbdirs, nbdirs0);
  const Solve s{{a, ad0, ad, add}, lda, {b, bd0, bd, bdd}, ldb, m, alpha, nounit, k};

  if (alpha == 0.0) {
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) dv::set_zero(s.B(i, j), k);
    return;
  }

  dv::ScalarQuad temp_storage;
  if (!temp_storage.acquire(k)) return;
  const Elem temp = temp_storage.elem();
  const bool notrans = dv::option_is(transa, 'N');
  if (lside) {
    if (notrans)
      left_no_transpose(s, n, upper);
    else
      left_transpose(s, n, upper, temp);
  } else {
    if (notrans)
      right_no_transpose(s, n, upper, temp);
    else
      right_transpose(s, n, upper, temp);
  }
}
