/*
 * Forms the values of column-major matrix products, once for plain operands and twice with masks
 * of known zeros and a selection of wanted elements. The plain routine settles its trivial cases,
 * then hands columns either to vector kernels that add onto a C already scaled by BETA, or to a
 * dot-product kernel that applies BETA itself. The masked routines first settle a row list and
 * flags per column of A, then walk the columns of C and decide term by term whether to skip it,
 * read A directly or read it through its mask. Both put that list and those flags in the same lent
 * scratch, so one scratch cannot serve two calls at once.
 */
#include "value_products.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "accumulate.h"
#include "quad_ops.h"

using dv::index;

namespace {

// True when none of the values of the rows × cols block x (leading dimension ld) is an infinity or
// a NaN.
bool values_finite(const double* x, int rows, int cols, int ld) {
  // With no gap between columns the block is one run of rows·cols reals. Otherwise each column is
  // scanned alone, so that the padding between columns, which may hold anything, does not affect
  // the answer.
  if (ld == rows) return dv::all_finite_reals(x, index(rows) * cols);
  bool finite = true;
  for (int j = 0; j < cols; ++j) finite = dv::all_finite_reals(x + index(ld) * j, rows) && finite;
  return finite;
}

using Lanes = double __attribute__((vector_size(32), aligned(8), may_alias));

// The vector type is declared with 8-byte alignment and may_alias, so these macros may be applied
// at any element of a double array, not just at multiples of 32 bytes.
#define DV_LOAD(x) (*reinterpret_cast<const Lanes*>(x))
#define DV_STORE(x, v) (*reinterpret_cast<Lanes*>(x) = (v))

// op(A) = A: columns j0..j0+NJ−1 of C, already scaled by BETA, each C(i, j) := C(i, j) + temp·A(i, l)
// for l ascending with temp = ALPHA·op(B)(l, j), the reference's loop. Eight rows at a time in
// vectors, then four, then one by one.
template <int NJ>
[[gnu::always_inline]] inline void plain_columns(int m, int kk, double alpha, const double* a, int lda, const double* b,
                                                 int ldb, bool notb, double* c, int ldc, int j0) {
  auto temp = [&](int l, int jj) {
    const int j = j0 + jj;
    return alpha * (notb ? b[l + dv::index(ldb) * j] : b[j + dv::index(ldb) * l]);
  };
  double* cj[NJ];
  for (int jj = 0; jj < NJ; ++jj) cj[jj] = c + dv::index(ldc) * (j0 + jj);
  // The three row loops share i, each taking up where the last stopped: for m = 15, rows 0..7 go
  // in the first, 8..11 in the second and 12..14 one by one.
  int i = 0;
  for (; i + 8 <= m; i += 8) {
    Lanes lo[NJ], hi[NJ];
    // The block of C is held in local vectors for the whole sweep over l and stored once at the
    // end, so C must not overlap A or B.
    for (int jj = 0; jj < NJ; ++jj) lo[jj] = DV_LOAD(cj[jj] + i), hi[jj] = DV_LOAD(cj[jj] + i + 4);
    for (int l = 0; l < kk; ++l) {
      const double* al = a + dv::index(lda) * l + i;
      const Lanes a0 = DV_LOAD(al), a1 = DV_LOAD(al + 4);
      for (int jj = 0; jj < NJ; ++jj) {
        const double tl = temp(l, jj);
        const Lanes t = {tl, tl, tl, tl};
        // Each lane belongs to one element of C and gains one term per l, so an element's terms
        // are added in the same order whichever row loop it falls in.
        lo[jj] = lo[jj] + t * a0;
        hi[jj] = hi[jj] + t * a1;
      }
    }
    for (int jj = 0; jj < NJ; ++jj) DV_STORE(cj[jj] + i, lo[jj]), DV_STORE(cj[jj] + i + 4, hi[jj]);
  }
  for (; i + 4 <= m; i += 4) {
    Lanes acc[NJ];
    for (int jj = 0; jj < NJ; ++jj) acc[jj] = DV_LOAD(cj[jj] + i);
    for (int l = 0; l < kk; ++l) {
      const Lanes a0 = DV_LOAD(a + dv::index(lda) * l + i);
      for (int jj = 0; jj < NJ; ++jj) {
        const double tl = temp(l, jj);
        acc[jj] = acc[jj] + Lanes{tl, tl, tl, tl} * a0;
      }
    }
    for (int jj = 0; jj < NJ; ++jj) DV_STORE(cj[jj] + i, acc[jj]);
  }
  for (; i < m; ++i)
    for (int jj = 0; jj < NJ; ++jj) {
      double x = cj[jj][i];
      for (int l = 0; l < kk; ++l) x = x + temp(l, jj) * a[i + dv::index(lda) * l];
      cj[jj][i] = x;
    }
}

#undef DV_LOAD
#undef DV_STORE

// op(A) = Aᵀ: C(i, j) := ALPHA·temp (+ BETA·C(i, j)) with temp = Σ A(l, i)·op(B)(l, j) from 0.0, l
// ascending, the reference's loop; four elements of a column at a time, whose sums run side by side.
void transposed_column(int m, int kk, double alpha, const double* a, int lda, const double* b, int ldb, bool notb,
                       double beta, double* c, int ldc, int j) {
  auto bl = [&](int l) { return notb ? b[l + dv::index(ldb) * j] : b[j + dv::index(ldb) * l]; };
  auto finish = [&](int i, double t) {
    double& x = c[i + dv::index(ldc) * j];
    // With BETA zero the old element is not read into the result: an infinity or NaN left in C
    // would otherwise survive as 0·NaN = NaN.
    x = beta == 0.0 ? alpha * t : alpha * t + beta * x;
  };
  int i = 0;
  for (; i + 4 <= m; i += 4) {
    const double* a0 = a + dv::index(lda) * i;
    const double *a1 = a0 + lda, *a2 = a1 + lda, *a3 = a2 + lda;
    double t0 = 0.0, t1 = 0.0, t2 = 0.0, t3 = 0.0;
    for (int l = 0; l < kk; ++l) {
      // Read once for the four sums. When B is transposed, successive l are ldb apart in memory,
      // which makes this the costly load.
      const double x = bl(l);
      t0 = t0 + a0[l] * x;
      t1 = t1 + a1[l] * x;
      t2 = t2 + a2[l] * x;
      t3 = t3 + a3[l] * x;
    }
    finish(i, t0), finish(i + 1, t1), finish(i + 2, t2), finish(i + 3, t3);
  }
  for (; i < m; ++i) {
    const double* ai = a + dv::index(lda) * i;
    double t = 0.0;
    for (int l = 0; l < kk; ++l) t = t + ai[l] * bl(l);
    finish(i, t);
  }
}

}  // namespace

// The compiler builds this function for AVX2 and for the baseline, and the choice is made at run
// time. The vector kernel is forced inline so that its body is compiled for the target of each
// clone.
[[gnu::target_clones("avx2", "default")]] void dv::multiply_values(char transa, char transb, int m, int n, int kk,
                                                                   double alpha, const double* a, int lda,
                                                                   const double* b, int ldb, double beta, double* c,
                                                                   int ldc) {
  if (m <= 0 || n <= 0) return;
  lda = std::max(1, lda);
  ldb = std::max(1, ldb);
  ldc = std::max(1, ldc);
  const bool nota = transa == 'N' || transa == 'n', notb = transb == 'N' || transb == 'n';
  // Here C would only be multiplied by one, so it is left as it is. With kk <= 0 and another BETA
  // the call goes on: the loops over l are then empty and just the scaling takes effect.
  if ((alpha == 0.0 || kk <= 0) && beta == 1.0) return;
  auto scale_column = [&](int j) {
    double* cj = c + index(ldc) * j;
    if (beta == 0.0)
      std::fill(cj, cj + m, 0.0);
    else if (beta != 1.0)
      for (int i = 0; i < m; ++i) cj[i] = beta * cj[i];
  };
  // Neither A nor B is read in this case, so an infinity or NaN in them does not reach C.
  if (alpha == 0.0) {
    for (int j = 0; j < n; ++j) scale_column(j);
    return;
  }
  // No scale_column here: the kernel applies BETA when it finishes each element, and scaling
  // beforehand would apply it twice.
  if (!nota) {
    for (int j = 0; j < n; ++j) transposed_column(m, kk, alpha, a, lda, b, ldb, notb, beta, c, ldc, j);
    return;
  }
  int j = 0;
  // Scaling must come before the kernel, which adds onto what C holds. For n = 10 this loop takes
  // columns 0..3 and 4..7, and the next one takes 8 and 9 singly.
  for (; j + 4 <= n; j += 4) {
    for (int jj = 0; jj < 4; ++jj) scale_column(j + jj);
    plain_columns<4>(m, kk, alpha, a, lda, b, ldb, notb, c, ldc, j);
  }
  for (; j < n; ++j) {
    scale_column(j);
    plain_columns<1>(m, kk, alpha, a, lda, b, ldb, notb, c, ldc, j);
  }
}

bool dv::gemm_values(bool nota, bool notb, int m, int n, int kk, double alpha, const double* a, int lda,
                     const double* b, int ldb, double beta, const double* c_old, double* c, int ldc,
                     const dv::Wanted& w, const dv::ZeroMask* ma, const dv::ZeroMask* mb, bool track,
                     dv::ProductScratch* scratch) {
  // The masks are packed by the stored shape of their operand, so they are indexed with these row
  // counts and not with lda or ldb. For a transposed A the stored shape is kk × m.
  const int rows_a = nota ? m : kk, rows_b = notb ? kk : n;
  const bool hidden_a = ma && ma->unstored, hidden_b = mb && mb->unstored;
  auto a_at = [&](int r, int c_) { return hidden_a && ma->at(r + index(rows_a) * c_) ? 0.0 : a[r + index(lda) * c_]; };
  auto b_at = [&](int l, int j) {
    const int r = notb ? l : j, c_ = notb ? j : l;
    return hidden_b && mb->at(r + index(rows_b) * c_) ? 0.0 : b[r + index(ldb) * c_];
  };
  std::vector<int> own_rows;
  std::vector<int>& rows = scratch ? scratch->rows : own_rows;
  const bool every_row = w.rows.empty() || !dv::wanted_rows(w, m, rows);
  const int nrows = every_row ? m : int(rows.size());
  // The row list is read only when some rows are left out; otherwise r is the row itself and the
  // list's contents do not matter.
  auto row = [&](int r) { return every_row ? r : rows[r]; };
  // Per column of A, over the rows formed: bit 0 set when it is finite (a zero of B facing it may be
  // passed over), bit 1 when it has an unstored zero.
  std::vector<unsigned char> own_column;
  std::vector<unsigned char>& column = scratch ? scratch->columns : own_column;
  if (nota && dv::reused_scratch(column, std::size_t(kk)))
    for (int l = 0; l < kk; ++l) {
      bool finite = true, hidden = false;
      for (int r = 0; r < nrows; ++r) {
        const bool h = hidden_a && ma->at(row(r) + index(rows_a) * l);
        hidden = hidden || h;
        // An unstored zero counts as finite without looking at its place in A, whose content
        // stands for nothing.
        finite = finite && (h || dv::all_finite_reals(a + row(r) + index(lda) * l, 1));
      }
      // A finite column with an unstored zero gets 3, a finite one without gets 1, and a column
      // with a stored infinity and no unstored zero gets 0.
      column[l] = (finite ? 1 : 0) | (hidden ? 2 : 0);
    }
  dv::FiniteTally tally;
  for (int j = 0; j < n; ++j) {
    if (!w.col(j)) continue;
    double* cj = c + index(ldc) * j;
    const double* oj = c_old + index(ldc) * j;
    if (nota) {
      if (beta == 0.0)
        for (int r = 0; r < nrows; ++r) cj[row(r)] = 0.0;
      else if (beta != 1.0)
        for (int r = 0; r < nrows; ++r) cj[row(r)] = beta * oj[row(r)];
      else if (oj != cj)
        for (int r = 0; r < nrows; ++r) cj[row(r)] = oj[row(r)];
      // Looked for after the scaling, since that is the value the terms are added to: −0.0 + 0.0
      // is +0.0, so passing over the term would leave a different sign bit.
      bool negative_zero = false;
      for (int r = 0; r < nrows; ++r) negative_zero |= std::signbit(cj[row(r)]) && cj[row(r)] == 0.0;
      // Without the column flags nothing is passed over. An infinite or NaN ALPHA also rules it
      // out, because ALPHA·0.0 is then NaN and has to reach C.
      const bool passable = !column.empty() && !negative_zero && std::isfinite(alpha);
      for (int l = 0; l < kk; ++l) {
        const double bl = b_at(l, j);
        if (bl == 0.0 && passable && (column[l] & 1)) continue;
        const double temp = alpha * bl;
        const double* al = a + index(lda) * l;
        // When the flags could not be had, any unstored zero in A sends every column through the
        // mask lookup; with flags, only the columns that contain one pay for it.
        if (column.empty() ? hidden_a : (column[l] & 2))
          for (int r = 0; r < nrows; ++r) cj[row(r)] = cj[row(r)] + temp * a_at(row(r), l);
        else if (every_row)
          for (int i = 0; i < m; ++i) cj[i] = cj[i] + temp * al[i];
        else
          for (int r = 0; r < nrows; ++r) cj[rows[r]] = cj[rows[r]] + temp * al[rows[r]];
      }
    } else {
      for (int r = 0; r < nrows; ++r) {
        const int i = row(r);
        double temp = 0.0;
        if (hidden_a || hidden_b) {
          for (int l = 0; l < kk; ++l) temp = temp + a_at(l, i) * b_at(l, j);
        } else {
          const double* ai = a + index(lda) * i;
          for (int l = 0; l < kk; ++l) temp = temp + ai[l] * (notb ? b[l + index(ldb) * j] : b[j + index(ldb) * l]);
        }
        // The old element is read just before its own place is written, so c_old may be C itself.
        cj[i] = beta == 0.0 ? alpha * temp : alpha * temp + beta * oj[i];
      }
    }
    if (track) dv::tally_formed(tally, cj, m, every_row, rows);
  }
  return track && tally.finite();
}

bool dv::matmul_values(const double* a, int lda, const dv::ZeroMask* za, int n, int kk, const double* b, int ldb,
                       const dv::ZeroMask* zb, int m, double* c, int ldc, dv::ZeroMask* zc, const dv::Wanted& w,
                       bool track, dv::ProductScratch* scratch) {
  // Stands in for an absent mask, so that the code below need not test for null: its empty zero
  // table means no zero is known.
  const dv::ZeroMask unknown;
  const dv::ZeroMask& ma = za ? *za : unknown;
  const dv::ZeroMask& mb = zb ? *zb : unknown;
  const bool a_marks = !ma.zero.empty(), b_marks = !mb.zero.empty();
  // Whether an operand is finite matters only where the other has known zeros; without a mask it is
  // known finite when its values are (the values are all there is).
  const bool a_finite = b_marks && (za ? ma.finite : values_finite(a, n, kk, lda));
  const bool b_finite = a_marks && (zb ? mb.finite : values_finite(b, kk, m, ldb));
  // Each operand's zeros may be skipped only if the other operand is finite, since 0.0 times an
  // infinity is NaN and skipping would lose it.
  const bool skip_a = a_marks && b_finite, skip_b = b_marks && a_finite;
  auto a_at = [&](int i, int l) { return ma.hides(i + index(n) * l) ? 0.0 : a[i + index(lda) * l]; };
  auto b_at = [&](int l, int j) { return mb.hides(l + index(kk) * j) ? 0.0 : b[l + index(ldb) * j]; };
  // Per column of A: 0 no known zero, 1 some, 2 all.
  std::vector<unsigned char> own_column;
  std::vector<unsigned char>& column_zeros = scratch ? scratch->columns : own_column;
  if (a_marks && dv::reused_scratch(column_zeros, std::size_t(kk)))
    for (int l = 0; l < kk; ++l) {
      int zeros = 0;
      for (int i = 0; i < n; ++i) zeros += ma.at(i + index(n) * l);
      column_zeros[l] = zeros == 0 ? 0 : zeros == n ? 2 : 1;
    }
  std::vector<int> own_rows;
  std::vector<int>& rows = scratch ? scratch->rows : own_rows;
  const bool every_row = w.rows.empty() || !dv::wanted_rows(w, n, rows);
  const int nrows = every_row ? n : int(rows.size());
  auto row = [&](int r) { return every_row ? r : rows[r]; };
  const bool mark = zc && dv::mask_storage(zc->zero, std::size_t(n) * m);
  dv::FiniteTally tally;
  for (int j = 0; j < m; ++j) {
    double* cj = c + index(ldc) * j;
    unsigned char* touched = mark ? zc->zero.data() + index(n) * j : nullptr;
    if (touched) std::fill(touched, touched + n, 1);  // 1: no term yet (a known zero), or not wanted
    // Comes after the marks are set, so an unwanted column is reported as 1 throughout while its
    // values in C are left alone.
    if (!w.col(j)) continue;
    for (int r = 0; r < nrows; ++r) cj[row(r)] = 0.0;
    for (int l = 0; l < kk; ++l) {
      if (skip_b && mb.at(l + index(kk) * j)) continue;
      // Without the per-column counts a column is taken to have some zeros, which is right for any
      // column: the loops below then ask the mask element by element.
      const int zeros = !a_marks ? 0 : column_zeros.empty() ? 1 : column_zeros[l];
      if (zeros == 2 && skip_a) continue;
      const double bl = b_at(l, j);
      const double* al = a + index(lda) * l;
      if (zeros == 0 && every_row) {
        for (int i = 0; i < n; ++i) cj[i] = cj[i] + al[i] * bl;
        if (touched) std::fill(touched, touched + n, 0);
      } else if (zeros == 0 || skip_a) {
        // The known zeros of the column, if any, are passed over; what is left is stored.
        for (int r = 0; r < nrows; ++r) {
          const int i = row(r);
          if (zeros == 0 || !ma.at(i + index(n) * l)) {
            cj[i] = cj[i] + al[i] * bl;
            if (touched) touched[i] = 0;
          }
        }
      } else {
        // Reached when the column has known zeros but B is not known finite. The zeros are
        // multiplied in like other values, so an infinity in B yields NaN, and each element formed
        // loses its known-zero mark.
        for (int r = 0; r < nrows; ++r) {
          const int i = row(r);
          cj[i] = cj[i] + a_at(i, l) * bl;
          if (touched) touched[i] = 0;
        }
      }
    }
    if (touched && !every_row)
      for (int i = 0; i < n; ++i) touched[i] = touched[i] || !w.row(i);
    if (track) dv::tally_formed(tally, cj, n, every_row, rows);
  }
  return track && tally.finite();
}
