/*
 * Factorises a matrix by row-pivoted elimination and solves linear systems with the factors, while
 * every arithmetic step also updates the derivative companions. The blocked path factors a panel,
 * applies its interchanges to the columns on both sides, solves for the block row of U and
 * subtracts a matrix product from the trailing part. Small problems go straight to the unblocked
 * routine. The solve replays the recorded interchanges on the right-hand sides around two
 * triangular solves, so IPIV and the factors must come from the same factorisation. Errors are
 * reported through info: negative for a bad argument, positive for the first zero pivot.
 */
#include "lu_dv_dv.h"

#include <algorithm>
#include <cmath>

#include "dgemm_dv_dv.h"
#include "dger_dv_dv.h"
#include "dtrsm_dv_dv.h"
#include "fortran.h"
#include "level1_dv_dv.h"
#include "options.h"
#include "quad.h"
#include "quad_ops.h"
#include "xerbla.h"

using dv::CElem;
using dv::Dirs;
using dv::Elem;
using dv::index;
using dv::Quad;

namespace {

// r := 1/a with its companions, the reciprocal pivot of the panel factorisation, each product taken
// left to right: rdd(q, p) = −(add(q, p)·a·a − 2.0·a·ad(p)·ad0(q)) / (a·a·a·a). The reciprocal of
// DTRSM_DV_DV is the same in exact arithmetic but rounds otherwise, from a2 = a·a:
// −(add(q, p)·a2 − ad(p)·2.0·a·ad0(q)) / (a2·a2). The two differ on purpose: each routine keeps the
// order documented for it, so they are not one helper.
void reciprocal_pivot(const Elem& r, const CElem& a, const Dirs& k) {
  const double av = *a.v;
  const int n0 = k.nbdirs0, n1 = k.nbdirs;
  for (int p = 0; p < n1; ++p) {
    const double cp = 2.0 * av * a.d[p];
    double* __restrict rdd = r.dd + index(n0) * p;
    const double* __restrict add = a.dd + index(n0) * p;
    // With a = 2, ad = ad0 = 1 and add = 0, cp is 4 and the result is −(0 − 4)/16 = 0.25, which is
    // 2/a³ as expected.
    for (int q = 0; q < n0; ++q) rdd[q] = -(add[q] * av * av - cp * a.d0[q]) / (av * av * av * av);
  }
  for (int p = 0; p < n1; ++p) r.d[p] = -a.d[p] / (av * av);
  for (int q = 0; q < n0; ++q) r.d0[q] = -a.d0[q] / (av * av);
  *r.v = 1.0 / av;
}

// The first check that fails among those the factorisations share, 0 when all pass.
int factorisation_check(int m, int n, int lda) {
  // The codes are argument positions with a quadruple counted as one argument, so lda is the
  // fourth.
  if (m < 0) return 1;
  if (n < 0) return 2;
  if (lda < std::max(1, m)) return 4;
  return 0;
}

// The interchanges with IPIV(k1..k2) on columns j0..j1 (0-based, j1 exclusive), one column
// block of DLASWP.
void swap_rows_of_block(const Quad& a, int lda, int j0, int j1, int i1, int i2, int inc, int ix0, const int* ipiv,
                        int incx, const Dirs& k) {
  int ix = ix0;
  // The end test follows the interchange, so row i2 is included; i2 must be reachable from i1 in
  // steps of inc or the loop would not stop there. IPIV entries are 1-based rows, hence the −1 in
  // each offset.
  for (int i = i1;; i += inc) {
    const int ip = ipiv[ix - 1];
    if (ip != i)
      for (int col = j0; col < j1; ++col)
        dv::swap_elements(a.at(index(i - 1) + index(lda) * col, k), a.at(index(ip - 1) + index(lda) * col, k), k);
    ix += incx;
    if (i == i2) break;
  }
}

// DGETRF_DV_DV after its checks; nb <= 0 asks ILAENV for the block size.
void factor(int nb, int m, int n, double* a, double* ad0, double* ad, double* add, int lda, int* ipiv, int& info,
            int nbdirs, int nbdirs0) {
  info = factorisation_check(m, n, lda);
  if (info != 0) {
    report_illegal_argument("DGETRF", info);
    info = -info;
    return;
  }
  if (m == 0 || n == 0) return;
  // The two trailing numbers in the ILAENV call are the lengths of the strings, which Fortran
  // expects after the ordinary arguments.
  if (nb <= 0) {
    const int ispec = 1, unused = -1;
    nb = ilaenv_(&ispec, "DGETRF", " ", &m, &n, &unused, &unused, 6, 1);
  }
  const int mn = std::min(m, n);
  // A block at least as wide as the smaller dimension would leave a single panel, so the unblocked
  // routine does the whole job.
  if (nb <= 1 || nb >= mn) {
    DGETF2_DV_DV(m, n, a, ad0, ad, add, lda, ipiv, info, nbdirs, nbdirs0);
    return;
  }

  const Dirs k(nbdirs, nbdirs0);
  const Quad A{a, ad0, ad, add};
  auto at = [&](int i, int j) { return A.sub(index(i - 1) + index(lda) * (j - 1), k); };  // 1-based
  for (int j = 1; j <= mn; j += nb) {
    // The last panel may be narrower: mn = 10 and nb = 4 give panels at j = 1, 5, 9 of widths 4,
    // 4, 2.
    const int jb = std::min(mn - j + 1, nb);
    int iinfo = 0;
    const Quad panel = at(j, j);
    DGETF2_DV_DV(m - j + 1, jb, panel.v, panel.d0, panel.d, panel.dd, lda, ipiv + (j - 1), iinfo, nbdirs, nbdirs0);
    // iinfo counts columns within the panel, so it is shifted to the whole matrix; only the first
    // zero pivot is kept, and the factorisation goes on.
    if (info == 0 && iinfo > 0) info = iinfo + j - 1;
    // The panel's pivots are relative to its first row. They must become global before
    // DLASWP_DV_DV reads them: with j = 5, a local 2 becomes row 6.
    for (int i = j; i <= std::min(m, j + jb - 1); ++i) ipiv[i - 1] += j - 1;

    // DGETF2_DV_DV has already interchanged rows inside the panel, so only the columns to its left
    // and, below, to its right still need it.
    DLASWP_DV_DV(j - 1, a, ad0, ad, add, lda, j, j + jb - 1, ipiv, 1, nbdirs, nbdirs0);
    if (j + jb <= n) {
      const Quad right = at(1, j + jb), row = at(j, j + jb);
      DLASWP_DV_DV(n - j - jb + 1, right.v, right.d0, right.d, right.dd, lda, j, j + jb - 1, ipiv, 1, nbdirs, nbdirs0);
      // The block row must be permuted before this solve, and solved before the product below uses
      // it as U.
      DTRSM_DV_DV("Left", "Lower", "No transpose", "Unit", jb, n - j - jb + 1, 1.0, panel.v, panel.d0, panel.d,
                  panel.dd, lda, row.v, row.d0, row.d, row.dd, lda, nbdirs, nbdirs0);
      if (j + jb <= m) {
        const Quad below = at(j + jb, j), trailing = at(j + jb, j + jb);
        DGEMM_DV_DV("No transpose", "No transpose", m - j - jb + 1, n - j - jb + 1, jb, -1.0, below.v, below.d0,
                    below.d, below.dd, lda, row.v, row.d0, row.d, row.dd, lda, 1.0, trailing.v, trailing.d0, trailing.d,
                    trailing.dd, lda, nbdirs, nbdirs0);
      }
    }
  }
}

}  // namespace

void DGETF2_DV_DV(int m, int n, double* a, double* ad0, double* ad, double* add, int lda, int* ipiv, int& info,
                  int nbdirs, int nbdirs0) {
  info = factorisation_check(m, n, lda);
  if (info != 0) {
    report_illegal_argument("DGETF2", info);
    info = -info;
    return;
  }
  if (m == 0 || n == 0) return;

  // Below this safe minimum the reciprocal of a pivot could overflow.
  const double sfmin = dlamch_("S", 1);
  const Dirs k(nbdirs, nbdirs0);
  const Quad A{a, ad0, ad, add};
  auto at = [&](int i, int j) { return A.sub(i + index(lda) * j, k); };  // 0-based
  // The reciprocal pivot, and the zero second-set companions of the rank-one update's −1.0.
  dv::ScalarQuad pivot_storage, minus_one_storage;
  if (!pivot_storage.acquire(k) || !minus_one_storage.acquire(k)) return;
  const Elem r = pivot_storage.elem();
  const Elem minus_one = minus_one_storage.elem();
  dv::set_zero(minus_one, k);

  const int mn = std::min(m, n);
  const int one = 1;
  for (int j = 0; j < mn; ++j) {
    const int len = m - j;
    // IDAMAX returns a 1-based position within the remaining column: j = 2 and a result of 3 give
    // jp = 4, stored as IPIV entry 5.
    const int jp = j - 1 + idamax_(&len, a + j + index(lda) * j, &one);
    ipiv[j] = jp + 1;
    // The largest magnitude being zero means that the values on and below the diagonal are all
    // zero, so there is nothing to swap or scale.
    if (a[jp + index(lda) * j] != 0.0) {
      if (jp != j) {
        // Whole rows are exchanged, stepping by lda, so the multipliers already stored to the left
        // move with their rows.
        const Quad x = at(j, 0), y = at(jp, 0);
        DSWAP_DV_DV(n, x.v, x.d0, x.d, x.dd, lda, y.v, y.d0, y.d, y.dd, lda, nbdirs, nbdirs0);
      }
      if (j < m - 1) {
        const CElem pivot = dv::as_const(A.at(j + index(lda) * j, k));
        // A normal pivot is inverted once and the column scaled; a tiny one divides each element
        // directly, avoiding the overflowing reciprocal.
        if (std::fabs(*pivot.v) >= sfmin) {
          reciprocal_pivot(r, pivot, k);
          const Quad col = at(j + 1, j);
          DSCAL_DV_DV(m - j - 1, *r.v, r.d0, r.d, r.dd, col.v, col.d0, col.d, col.dd, 1, nbdirs, nbdirs0);
        } else {
          for (int i = j + 1; i < m; ++i) dv::divide(A.at(i + index(lda) * j, k), pivot, k);
        }
      }
    } else if (info == 0) {
      info = j + 1;
    }
    if (j < mn - 1) {
      // The update reads the finished multipliers and pivot row and changes only the block below
      // and to the right, so it must follow the scaling.
      const Quad x = at(j + 1, j), y = at(j, j + 1), c = at(j + 1, j + 1);
      DGER_DV_DV(m - j - 1, n - j - 1, -1.0, minus_one.d, x.v, x.d0, x.d, x.dd, 1, y.v, y.d0, y.d, y.dd, lda, c.v, c.d0,
                 c.d, c.dd, lda, nbdirs, nbdirs0);
    }
  }
}

void dv::dgetrf_dv_dv_with_block_size(int nb, int m, int n, double* a, double* ad0, double* ad, double* add, int lda,
                                      int* ipiv, int& info, int nbdirs, int nbdirs0) {
  // Raising nb to at least 1 keeps a zero or negative size from being taken as a request to ask
  // ILAENV; 1 selects the unblocked routine.
  factor(std::max(nb, 1), m, n, a, ad0, ad, add, lda, ipiv, info, nbdirs, nbdirs0);
}

void DGETRF_DV_DV(int m, int n, double* a, double* ad0, double* ad, double* add, int lda, int* ipiv, int& info,
                  int nbdirs, int nbdirs0) {
  factor(0, m, n, a, ad0, ad, add, lda, ipiv, info, nbdirs, nbdirs0);
}

void DLASWP_DV_DV(int n, double* a, double* ad0, double* ad, double* add, int lda, int k1, int k2, const int* ipiv,
                  int incx, int nbdirs, int nbdirs0) {
  int ix0, i1, i2, inc;
  if (incx > 0) {
    ix0 = k1;
    i1 = k1;
    i2 = k2;
    inc = 1;
  } else if (incx < 0) {
    // The entry for row K2 sits at IPIV(K1 + (K2 − K1)·|INCX|).
    ix0 = k1 + (k1 - k2) * incx;
    // Going from K2 down to K1 undoes a forward pass: K1 = 1, K2 = 4, INCX = −1 gives ix0 = 4 and
    // reads entries 4, 3, 2, 1.
    i1 = k2;
    i2 = k1;
    inc = -1;
  } else {
    return;
  }
  // An empty range must leave here, since the row loop does its first interchange before testing
  // for the end.
  if (n <= 0 || k1 > k2) return;
  const Dirs k(nbdirs, nbdirs0);
  const Quad A{a, ad0, ad, add};
  constexpr int block = 32;
  // Columns are handled 32 at a time, each group receiving every interchange before the next: n =
  // 70 gives 0–31, 32–63 and a remainder 64–69.
  const int nfull = (n / block) * block;
  for (int j = 0; j < nfull; j += block) swap_rows_of_block(A, lda, j, j + block, i1, i2, inc, ix0, ipiv, incx, k);
  if (nfull != n) swap_rows_of_block(A, lda, nfull, n, i1, i2, inc, ix0, ipiv, incx, k);
}

void DGETRS_DV_DV(const char* trans, int n, int nrhs, const double* a, const double* ad0, const double* ad,
                  const double* add, int lda, const int* ipiv, double* b, double* bd0, double* bd, double* bdd, int ldb,
                  int& info, int nbdirs, int nbdirs0) {
  info = 0;
  const bool notran = dv::option_is(trans, 'N');
  // The data are real, so 'C' is handled exactly as 'T'.
  if (!notran && !dv::option_is(trans, 'T') && !dv::option_is(trans, 'C'))
    info = 1;
  else if (n < 0)
    info = 2;
  else if (nrhs < 0)
    info = 3;
  else if (lda < std::max(1, n))
    info = 5;
  else if (ldb < std::max(1, n))
    info = 8;
  if (info != 0) {
    report_illegal_argument("DGETRS", info);
    info = -info;
    return;
  }
  if (n == 0 || nrhs == 0) return;

  // Since P·A = L·U, B is permuted first, then solved with L and then with U.
  if (notran) {
    DLASWP_DV_DV(nrhs, b, bd0, bd, bdd, ldb, 1, n, ipiv, 1, nbdirs, nbdirs0);
    DTRSM_DV_DV("Left", "Lower", "No transpose", "Unit", n, nrhs, 1.0, a, ad0, ad, add, lda, b, bd0, bd, bdd, ldb,
                nbdirs, nbdirs0);
    DTRSM_DV_DV("Left", "Upper", "No transpose", "Non-unit", n, nrhs, 1.0, a, ad0, ad, add, lda, b, bd0, bd, bdd, ldb,
                nbdirs, nbdirs0);
  } else {
    // The transposed system runs the other way: U′ first, then L′, and the interchanges last in
    // reverse order, hence the increment −1.
    DTRSM_DV_DV("Left", "Upper", "Transpose", "Non-unit", n, nrhs, 1.0, a, ad0, ad, add, lda, b, bd0, bd, bdd, ldb,
                nbdirs, nbdirs0);
    DTRSM_DV_DV("Left", "Lower", "Transpose", "Unit", n, nrhs, 1.0, a, ad0, ad, add, lda, b, bd0, bd, bdd, ldb, nbdirs,
                nbdirs0);
    DLASWP_DV_DV(nrhs, b, bd0, bd, bdd, ldb, 1, n, ipiv, -1, nbdirs, nbdirs0);
  }
}

void dv::solve(int n, int nrhs, const Quad& a, int lda, int* ipiv, const Quad& b, int ldb, int& info, const Dirs& k) {
  info = 0;
  if (n < 0)
    info = 1;
  else if (nrhs < 0)
    info = 2;
  else if (lda < std::max(1, n))
    info = 4;
  else if (ldb < std::max(1, n))
    info = 7;
  if (info != 0) {
    report_illegal_argument("DGESV ", info);
    info = -info;
    return;
  }
  DGETRF_DV_DV(n, n, a.v, a.d0, a.d, a.dd, lda, ipiv, info, k.nbdirs, k.nbdirs0);
  // A positive info means a zero on the diagonal of U, by which the back substitution would
  // divide.
  if (info == 0)
    DGETRS_DV_DV("No transpose", n, nrhs, a.v, a.d0, a.d, a.dd, lda, ipiv, b.v, b.d0, b.d, b.dd, ldb, info, k.nbdirs,
                 k.nbdirs0);
}

void DGESV_DV_DV(int n, int nrhs, double* a, double* ad0, double* ad, double* add, int lda, int* ipiv, double* b,
                 double* bd0, double* bd, double* bdd, int ldb, int& info, int nbdirs, int nbdirs0) {
  dv::solve(n, nrhs, {a, ad0, ad, add}, lda, ipiv, {b, bd0, bd, bdd}, ldb, info, Dirs(nbdirs, nbdirs0));
}
