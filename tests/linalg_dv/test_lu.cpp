/*
 * Checks LU factorisation, row interchanges and linear solves on matrices whose elements carry
 * first and mixed second derivatives as companions. The main path is to build a matrix that needs
 * pivoting, copy it, run the routine and recompute the result from the copy. Values and pivots are
 * compared bit for bit with Fortran reference routines combined in the same blocking, since
 * another blocking rounds differently. Companions are compared within a tolerance with a naive LU
 * or dense solve on hyper-dual numbers, for a direction pair (q, p) at a time. The last tests
 * cover rejected arguments and empty problems.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <string>

#include "fortran.h"
#include "illegal_argument.h"
#include "lu_dv_dv.h"
#include "quad_testing.h"
#include "reference_algebra.h"

namespace {

// ---- Oracles ----

// The blocked factorisation composed from the reference unblocked panel, interchanges,
// triangular solve and product, with block size nb; returns INFO.
int reference_blocked_getrf(int m, int n, double* a, int lda, int* ipiv, int nb) {
  int info = 0;
  const int mn = std::min(m, n);
  if (m == 0 || n == 0) return 0;
  // A block size of 1 or less, or one that covers the shorter side, leaves nothing to block. The
  // −1 that check_factorisation passes for the unblocked routine also lands here, as does order 64
  // with nb 64.
  if (nb <= 1 || nb >= mn) {
    dgetf2_(&m, &n, a, &lda, ipiv, &info);
    return info;
  }
  const int one = 1;
  const double plus = 1.0, minus = -1.0;
  auto at = [&](int i, int j) { return a + (i - 1) + std::ptrdiff_t(lda) * (j - 1); };
  // Each pass factors a panel of jb columns, then brings the other columns up to date. With mn 96
  // and nb 64 the passes are j 1 with jb 64 and j 65 with jb 32.
  for (int j = 1; j <= mn; j += nb) {
    const int jb = std::min(mn - j + 1, nb);
    int rows = m - j + 1, iinfo = 0;
    dgetf2_(&rows, &jb, at(j, j), &lda, ipiv + j - 1, &iinfo);
    // Keeps the first zero pivot and converts it from panel to matrix numbering: column 4 with nb
    // 2 is the second of the panel at j 3, so 2 + 3 − 1 = 4.
    if (info == 0 && iinfo > 0) info = iinfo + j - 1;
    // The panel numbered its rows from 1. The pivots must refer to the whole matrix before dlaswp_
    // uses them, because that call addresses rows from the top of a.
    for (int i = j; i <= std::min(m, j + jb - 1); ++i) ipiv[i - 1] += j - 1;
    int left = j - 1, k2 = j + jb - 1;
    // dgetf2_ has already interchanged the rows inside the panel, so the exchanges are applied to
    // the columns left of it here and to those right of it below, but not to the panel again.
    dlaswp_(&left, a, &lda, &j, &k2, ipiv, &one);
    if (j + jb <= n) {
      // A wide matrix still has columns here after its last panel: 4 × 7 with nb 2 reaches j 3
      // with 3 columns left and no rows below.
      int cols = n - j - jb + 1;
      dlaswp_(&cols, at(1, j + jb), &lda, &j, &k2, ipiv, &one);
      // The order matters: the solve turns the already interchanged block row into U, and the
      // product then subtracts L·U from the trailing block, from which the next panel is taken.
      dtrsm_("Left", "Lower", "No transpose", "Unit", &jb, &cols, &plus, at(j, j), &lda, at(j, j + jb), &lda, 1, 1, 1,
             1);
      if (j + jb <= m) {
        int below = m - j - jb + 1;
        dgemm_("No transpose", "No transpose", &below, &cols, &jb, &minus, at(j + jb, j), &lda, at(j, j + jb), &lda,
               &plus, at(j + jb, j + jb), &lda, 1, 1);
      }
    }
  }
  return info;
}

// ---- Test matrices ----

// A random m × n quadruple whose values are a scaled random matrix plus a weight-3 permutation
// pattern: well conditioned, yet partial pivoting has to interchange rows.
TestQuad pivoting_matrix(int m, int n, int lda, int nbdirs, int nbdirs0, std::mt19937& rng) {
  TestQuad a(lda * std::max(n, 1), nbdirs, nbdirs0);
  a.randomize(rng);
  const double s = 1.0 / std::sqrt(double(std::max(m, n)));
  for (double& x : a.v) x *= s;
  // The shuffled row list gives each of the first min(m, n) columns one large entry, in distinct
  // rows, so the heavy entries alone already form a matrix of full rank.
  std::vector<int> perm(m);
  std::iota(perm.begin(), perm.end(), 0);
  std::shuffle(perm.begin(), perm.end(), rng);
  for (int j = 0; j < std::min(m, n); ++j) a.v[perm[j] + lda * j] += (j % 2 ? -3.0 : 3.0);
  return a;
}

void expect_same_bits(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t e = 0; e < got.size(); ++e) ASSERT_TRUE(same_bits(got[e], want[e])) << what << " element " << e;
}

// Factors with the routine under test (nb = 0: DGETRF_DV_DV; −1: DGETF2_DV_DV; else the seam),
// then compare with the reference value oracle bit for bit and with naive LU on hyper-duals.
void check_factorisation(int m, int n, int nb, int nbdirs, int nbdirs0, unsigned seed) {
  SCOPED_TRACE(testing::Message() << "m=" << m << " n=" << n << " nb=" << nb);
  std::mt19937 rng(seed);
  // Two padding rows per column. The comparison with the reference covers the whole array, so a
  // write into the padding shows up as well.
  const int lda = m + 2;
  TestQuad a = pivoting_matrix(m, n, lda, nbdirs, nbdirs0, rng);
  const TestQuad a0 = a;
  std::vector<int> ipiv(std::min(m, n), -7);
  int info = -99;
  if (nb == 0)
    DGETRF_DV_DV(m, n, a.pv(), a.pd0(), a.pd(), a.pdd(), lda, ipiv.data(), info, nbdirs, nbdirs0);
  else if (nb < 0)
    DGETF2_DV_DV(m, n, a.pv(), a.pd0(), a.pd(), a.pdd(), lda, ipiv.data(), info, nbdirs, nbdirs0);
  else
    dv::dgetrf_dv_dv_with_block_size(nb, m, n, a.pv(), a.pd0(), a.pd(), a.pdd(), lda, ipiv.data(), info, nbdirs,
                                     nbdirs0);
  EXPECT_EQ(info, 0);

  std::vector<double> ref = a0.v;
  std::vector<int> ref_ipiv(ipiv.size());
  // The oracle gets the block size that the routine used: 64 for the library path, while −1 makes
  // it run dgetf2_ alone.
  const int ref_info = reference_blocked_getrf(m, n, ref.data(), lda, ref_ipiv.data(), nb == 0 ? 64 : nb);
  EXPECT_EQ(ref_info, 0);
  expect_same_bits(a.v, ref, "factor");
  EXPECT_EQ(ipiv, ref_ipiv);

  expect_companions(
      a,
      [&](int q, int p) {
        std::vector<HD> h = a0.hd_all(q, p);
        // The pivots of the hyper-dual LU must match too, since factors under another row order
        // would have companions that cannot be compared.
        EXPECT_EQ(ref::lu(h, m, n, lda), ipiv);
        return h;
      },
      1e-12);
}

// ---- Factorisation ----

TEST(Dgetf2, PanelsMatchReferenceBitForBitWithExactCompanions) {
  // The shapes cover a single element, square, tall and wide panels, and an empty set of
  // directions of either kind.
  struct Shape {
    int m, n, nbdirs, nbdirs0;
  };
  for (const Shape s : {Shape{1, 1, 2, 3}, Shape{5, 5, 2, 3}, Shape{6, 4, 2, 3}, Shape{4, 7, 2, 3}, Shape{7, 7, 0, 3},
                        Shape{7, 7, 3, 0}, Shape{30, 12, 2, 3}})
    check_factorisation(s.m, s.n, -1, s.nbdirs, s.nbdirs0, 17 + s.m + 31 * s.n);
}

// The small block sizes also leave uneven ends: order 7 with nb 3 splits into panels of 3, 3 and
// 1, and 6 × 4 with nb 3 into 3 and 1.
TEST(Dgetrf, BlockedPathMatchesComposedReferenceBitForBit) {
  struct Shape {
    int m, n, nb;
  };
  // nb 0 is the library block size (64): orders up to 64 go to the panel routine, 96 is
  // factorised in panels of 64 and 32.
  for (const Shape s :
       {Shape{1, 1, 0}, Shape{7, 7, 0}, Shape{64, 64, 0}, Shape{65, 65, 0}, Shape{96, 96, 0}, Shape{100, 70, 0},
        Shape{70, 100, 0}, Shape{7, 7, 2}, Shape{7, 7, 3}, Shape{6, 4, 3}, Shape{4, 7, 2}, Shape{9, 9, 1}})
    check_factorisation(s.m, s.n, s.nb, 2, 3, 5 + s.m * 3 + s.n + s.nb);
}

TEST(Dgetrf, SmallBlockSizeGivesTheUnblockedFactorsUpToRounding) {
  std::mt19937 rng(8);
  const int n = 11, lda = 12;
  const TestQuad a0 = pivoting_matrix(n, n, lda, 2, 3, rng);
  TestQuad unblocked = a0;
  std::vector<int> piv_unblocked(n), piv_blocked(n);
  int info = 0;
  DGETF2_DV_DV(n, n, unblocked.pv(), unblocked.pd0(), unblocked.pd(), unblocked.pdd(), lda, piv_unblocked.data(), info,
               2, 3);
  // Order 11 leaves a last panel of 1, 2 and 3 columns for these sizes. The updates are grouped
  // differently in each, so the factors agree to a tolerance, while the pivots have to be
  // identical.
  for (int nb : {2, 3, 4}) {
    TestQuad blocked = a0;
    dv::dgetrf_dv_dv_with_block_size(nb, n, n, blocked.pv(), blocked.pd0(), blocked.pd(), blocked.pdd(), lda,
                                     piv_blocked.data(), info, 2, 3);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(piv_blocked, piv_unblocked);
    expect_companions(
        blocked, [&](int q, int p) { return unblocked.hd_all(q, p); }, 1e-13);
  }
  // The library's own panel recursion agrees with both to rounding.
  std::vector<double> lapack = a0.v;
  std::vector<int> piv(n);
  dgetrf_(&n, &n, lapack.data(), &lda, piv.data(), &info);
  EXPECT_EQ(piv, piv_unblocked);
  for (std::size_t e = 0; e < lapack.size(); ++e) EXPECT_TRUE(close_rel(unblocked.v[e], lapack[e], 1e-13));
}

// A pivot below the safe minimum is divided by, not inverted (1/pivot would overflow).
TEST(Dgetf2, PivotBelowSafeMinimumDividesTheColumn) {
  // The pivot −2^−1030 has the reciprocal −2^1030, beyond the double range, which ends just below
  // 2^1024. Direct division gives 2^−1032 / −2^−1030 = −0.25 and 2^−1031 / −2^−1030 = −0.5, both
  // exact.
  const int m = 3, n = 2, lda = 3;
  TestQuad a(lda * n, 1, 1);
  a.v = {-0x1p-1030, 0x1p-1032, 0x1p-1031, 1.0, 3.0, 2.0};  // subnormal pivot column
  std::vector<double> ref = a.v;
  std::vector<int> ipiv(2), ref_ipiv(2);
  int info = 0, ref_info = 0;
  DGETF2_DV_DV(m, n, a.pv(), a.pd0(), a.pd(), a.pdd(), lda, ipiv.data(), info, 1, 1);
  dgetf2_(&m, &n, ref.data(), &lda, ref_ipiv.data(), &ref_info);
  expect_same_bits(a.v, ref, "factor");
  EXPECT_EQ(ipiv, ref_ipiv);
  EXPECT_EQ(a.v[1], -0.25);
  EXPECT_EQ(a.v[2], -0.5);
}

// Both entries of the first column have magnitude 2, so the search has to keep row 1, and the
// multiplier is 2 / −2 = −1. Taking the last maximum would give the pivots 2, 2.
TEST(Dgetf2, EqualMagnitudesPivotOnTheFirst) {
  TestQuad a(4, 1, 1);
  a.v = {-2.0, 2.0, 1.0, 1.0};
  std::vector<int> ipiv(2);
  int info = 0;
  DGETF2_DV_DV(2, 2, a.pv(), a.pd0(), a.pd(), a.pdd(), 2, ipiv.data(), info, 1, 1);
  EXPECT_EQ(ipiv, (std::vector<int>{1, 2}));
  EXPECT_EQ(a.v[1], -1.0);
}

// U elements that are exactly 0.0 guard the value work of the rank-one and trailing updates;
// their companions must still reach the factors.
TEST(Dgetrf, ZeroElementsOfUKeepTheirCompanions) {
  const int n = 5, lda = 5;
  std::mt19937 rng(21);
  TestQuad a(lda * n, 2, 3);
  a.randomize(rng, -0.3, 0.3);
  // The raised diagonal is there to keep the pivots in place; a row exchange would carry the zeros
  // planted below out of their positions in U.
  for (int i = 0; i < n; ++i) a.v[i + lda * i] += 2.0;
  a.v[0] = 4.0;
  a.v[0 + lda * 1] = 0.0;  // U(1, 2): a column of the first rank-one update
  a.v[0 + lda * 3] = 0.0;  // U(1, 4): a term of the trailing product for block sizes 2 and 3
  a.v[1 + lda * 3] = 0.0;
  a.v[1 + lda * 0] = 0.0;  // keeps U(2, 4) at exactly 0.0 as well
  const TestQuad a0 = a;
  for (int nb : {-1, 2, 3}) {
    TestQuad f = a0;
    std::vector<int> ipiv(n);
    int info = 0;
    if (nb < 0)
      DGETF2_DV_DV(n, n, f.pv(), f.pd0(), f.pd(), f.pdd(), lda, ipiv.data(), info, 2, 3);
    else
      dv::dgetrf_dv_dv_with_block_size(nb, n, n, f.pv(), f.pd0(), f.pd(), f.pdd(), lda, ipiv.data(), info, 2, 3);
    // The zeros must be exact in the factors, since a tiny nonzero would not reach the guarded
    // branch.
    EXPECT_EQ(f.v[0 + lda * 1], 0.0);
    EXPECT_EQ(f.v[0 + lda * 3], 0.0);
    EXPECT_EQ(f.v[1 + lda * 3], 0.0);
    expect_companions(
        f,
        [&](int q, int p) {
          std::vector<HD> h = a0.hd_all(q, p);
          ref::lu(h, n, n, lda);
          return h;
        },
        1e-12);
  }
}

// A zero fourth column: INFO = 4 whatever the blocking, the entries below that pivot left as they
// are, and the values those of the reference.
TEST(Dgetrf, ZeroColumnGivesInfoOfItsPosition) {
  const int n = 5, lda = 5;
  std::mt19937 rng(4);
  // The values of the column are cleared, its companions stay random. Each update subtracts a
  // multiple of 0 from it, so the column is still exactly zero when it is searched for a pivot.
  const TestQuad a0 = [&] {
    TestQuad a = pivoting_matrix(n, n, lda, 2, 3, rng);
    for (int i = 0; i < n; ++i) a.v[i + lda * 3] = 0.0;
    return a;
  }();
  for (int nb : {0, 2, 3}) {
    TestQuad a = a0;
    std::vector<int> ipiv(n), ref_ipiv(n);
    int info = 0;
    if (nb == 0)
      DGETRF_DV_DV(n, n, a.pv(), a.pd0(), a.pd(), a.pdd(), lda, ipiv.data(), info, 2, 3);
    else
      dv::dgetrf_dv_dv_with_block_size(nb, n, n, a.pv(), a.pd0(), a.pd(), a.pdd(), lda, ipiv.data(), info, 2, 3);
    EXPECT_EQ(info, 4) << nb;
    std::vector<double> ref = a0.v;
    EXPECT_EQ(reference_blocked_getrf(n, n, ref.data(), lda, ref_ipiv.data(), nb == 0 ? 64 : nb), 4);
    expect_same_bits(a.v, ref, "factor");
    EXPECT_EQ(ipiv, ref_ipiv);
    EXPECT_EQ(ipiv[3], 4);
    // Dividing by the zero pivot would turn this entry into 0 / 0, a NaN.
    EXPECT_EQ(a.v[4 + lda * 3], 0.0);
  }
}

// ---- Interchanges ----

struct LaswpCase {
  // Rows k1 to k2 are interchanged, with incx as the stride through ipiv; a negative incx works
  // from k2 back to k1.
  int n, k1, k2, incx;
};

TEST(Dlaswp, MatchesReferenceAndOneByOneInterchanges) {
  // The reference routine works on 32 columns at a time, so 70 columns give two blocks and 6 over,
  // 33 one block and 1 over. The last three cases change nothing: incx 0, no columns, and k1 above
  // k2.
  const LaswpCase cases[] = {{70, 1, 6, 1}, {70, 1, 6, -1}, {33, 2, 5, 1}, {5, 2, 4, -1}, {5, 2, 4, -2},
                             {5, 1, 3, 2},  {5, 1, 6, 0},   {0, 1, 6, 1},  {5, 4, 3, 1}};
  const int lda = 7;
  const int ipiv[] = {3, 2, 6, 5, 5, 1, 4, 2, 6, 3, 1, 2};
  for (const LaswpCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " k1=" << c.k1 << " k2=" << c.k2 << " incx=" << c.incx);
    std::mt19937 rng(c.n + c.incx);
    TestQuad a(lda * std::max(c.n, 1), 2, 3);
    a.randomize(rng);
    TestQuad want = a;
    DLASWP_DV_DV(c.n, a.pv(), a.pd0(), a.pd(), a.pdd(), lda, c.k1, c.k2, ipiv, c.incx, 2, 3);

    std::vector<double> ref = want.v;
    dlaswp_(&c.n, ref.data(), &lda, &c.k1, &c.k2, ipiv, &c.incx);
    expect_same_bits(a.v, ref, "value");

    // The interchanges one after another, for each column and each member.
    if (c.incx != 0 && c.k1 <= c.k2) {
      const int step = c.incx > 0 ? 1 : -1;
      // Interchanges that share a row do not commute, so a negative incx has to start at k2 to
      // give the result of the reference.
      const int first = c.incx > 0 ? c.k1 : c.k2, last = c.incx > 0 ? c.k2 : c.k1;
      for (int i = first, t = 0;; i += step, ++t) {
        // Position in ipiv that belongs to row i. For k1 2, k2 4 and incx −2 the rows 4, 3, 2 read
        // entries 6, 4, 2, which hold the pivots 1, 5, 2.
        const int ix = c.incx > 0 ? c.k1 + t * c.incx : c.k1 + (c.k2 - c.k1 - t) * -c.incx;
        const int ip = ipiv[ix - 1];
        for (int col = 0; col < c.n; ++col) {
          const int x = i - 1 + lda * col, y = ip - 1 + lda * col;
          std::swap(want.v[x], want.v[y]);
          // The companions of an element lie together, here 3, 2 and 3·2 = 6 numbers, and must
          // move with its value.
          for (int r = 0; r < 3; ++r) std::swap(want.d0[3 * x + r], want.d0[3 * y + r]);
          for (int r = 0; r < 2; ++r) std::swap(want.d[2 * x + r], want.d[2 * y + r]);
          for (int r = 0; r < 6; ++r) std::swap(want.dd[6 * x + r], want.dd[6 * y + r]);
        }
        if (i == last) break;
      }
    }
    expect_same_quad(a, want);
  }
}

// ---- Solve ----

struct SolveSetup {
  // lda and ldb differ, so a routine that mixes them up addresses the wrong elements.
  int n, nrhs, lda, ldb, nbdirs, nbdirs0;
  TestQuad a, b;
  SolveSetup(int n_, int nrhs_, unsigned seed, int nbdirs_ = 2, int nbdirs0_ = 3)
      : n(n_), nrhs(nrhs_), lda(n_ + 1), ldb(n_ + 2), nbdirs(nbdirs_), nbdirs0(nbdirs0_) {
    std::mt19937 rng(seed);
    a = pivoting_matrix(n, n, lda, nbdirs, nbdirs0, rng);
    b = TestQuad(ldb * nrhs, nbdirs, nbdirs0);
    b.randomize(rng);
  }
  std::vector<HD> reference(const TestQuad& a0, const TestQuad& b0, bool trans, int q, int p) const {
    // Solves from the matrix as it was before factorisation, so the expected companions do not
    // rest on the factors under test.
    return ref::solve(a0.hd_all(q, p), n, lda, trans, b0.hd_all(q, p), nrhs, ldb);
  }
};

TEST(Dgesv, SolutionMatchesReferenceAndCompanionsAreDerivatives) {
  // Order 64 is still factorised without blocking, 65 leaves a last panel of a single column, and
  // 96 with 192 has more right-hand sides than unknowns.
  struct Case {
    int n, nrhs;
  };
  for (const Case c : {Case{1, 1}, Case{2, 3}, Case{3, 2}, Case{5, 4}, Case{7, 1}, Case{16, 5}, Case{33, 3},
                       Case{64, 2}, Case{65, 3}, Case{96, 192}, Case{100, 4}}) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " nrhs=" << c.nrhs);
    SolveSetup s(c.n, c.nrhs, 40 + c.n);
    const TestQuad a0 = s.a, b0 = s.b;
    std::vector<int> ipiv(c.n);
    int info = -99;
    DGESV_DV_DV(s.n, s.nrhs, s.a.pv(), s.a.pd0(), s.a.pd(), s.a.pdd(), s.lda, ipiv.data(), s.b.pv(), s.b.pd0(),
                s.b.pd(), s.b.pdd(), s.ldb, info, s.nbdirs, s.nbdirs0);
    EXPECT_EQ(info, 0);

    std::vector<double> lu = a0.v, x = b0.v;
    std::vector<int> ref_ipiv(c.n);
    ASSERT_EQ(reference_blocked_getrf(s.n, s.n, lu.data(), s.lda, ref_ipiv.data(), 64), 0);
    int ref_info = 0;
    dgetrs_("N", &s.n, &s.nrhs, lu.data(), &s.lda, ref_ipiv.data(), x.data(), &s.ldb, &ref_info, 1);
    expect_same_bits(s.a.v, lu, "factor");
    expect_same_bits(s.b.v, x, "solution");
    EXPECT_EQ(ipiv, ref_ipiv);

    // The library's own solver agrees to rounding.
    std::vector<double> lapack_a = a0.v, lapack_b = b0.v;
    // This call overwrites ref_ipiv, so the pivots have to be compared before it.
    dgesv_(&s.n, &s.nrhs, lapack_a.data(), &s.lda, ref_ipiv.data(), lapack_b.data(), &s.ldb, &ref_info);
    for (std::size_t e = 0; e < x.size(); ++e) ASSERT_TRUE(close_rel(s.b.v[e], lapack_b[e], 1e-12));

    expect_companions(
        s.b, [&](int q, int p) { return s.reference(a0, b0, false, q, p); }, 1e-12);
  }
}

TEST(Dgesv, WorkedTwoByTwoExample) {
  TestQuad a(4, 1, 1), b(4, 1, 1);
  // Stored by columns, A is [4 1; 2 3] with determinant 10. The solutions are (0, 1) and (0.1,
  // 1.6). Seeding B(1, 1) yields the first column of the inverse, (3, −2) / 10.
  a.v = {4.0, 2.0, 1.0, 3.0};
  b.v = {1.0, 3.0, 2.0, 5.0};
  b.d[0] = 1.0;
  b.d0[0] = 1.0;
  std::vector<int> ipiv(2);
  int info = -1;
  DGESV_DV_DV(2, 2, a.pv(), a.pd0(), a.pd(), a.pdd(), 2, ipiv.data(), b.pv(), b.pd0(), b.pd(), b.pdd(), 2, info, 1, 1);
  EXPECT_EQ(info, 0);
  EXPECT_EQ(ipiv, (std::vector<int>{1, 2}));
  // The multiplier 2/4 = 0.5 gives y2 = 3 − 0.5 = 2.5 and u22 = 2.5, hence x2 = 1 and x1 = (1 − 1)
  // / 4 = 0 without rounding.
  EXPECT_EQ(b.v[0], 0.0);  // exactly, after the back substitution
  EXPECT_DOUBLE_EQ(b.v[1], 1.0);
  EXPECT_DOUBLE_EQ(b.v[2], 0.1);
  EXPECT_DOUBLE_EQ(b.v[3], 1.6);
  EXPECT_DOUBLE_EQ(b.d[0], 0.3);
  EXPECT_DOUBLE_EQ(b.d0[0], 0.3);
  EXPECT_DOUBLE_EQ(b.d[1], -0.2);
  EXPECT_DOUBLE_EQ(b.d0[1], -0.2);
  for (int e = 2; e < 4; ++e) {
    EXPECT_EQ(b.d[e], 0.0);
    EXPECT_EQ(b.d0[e], 0.0);
  }
  // The solution is linear in B and A has no seeds, so the mixed derivatives vanish.
  for (int e = 0; e < 4; ++e) EXPECT_EQ(b.dd[e], 0.0);
}

TEST(Dgesv, SingularMatrixLeavesRightHandSideUnchanged) {
  const int n = 5, lda = 5;
  std::mt19937 rng(4);
  TestQuad a = pivoting_matrix(n, n, lda, 2, 3, rng);
  // The zero column makes the factorisation report 4; after that neither the interchanges nor the
  // triangular solves may touch b.
  for (int i = 0; i < n; ++i) a.v[i + lda * 3] = 0.0;
  TestQuad b(n * 2, 2, 3);
  b.randomize(rng);
  const TestQuad b0 = b;
  std::vector<int> ipiv(n);
  int info = 0;
  DGESV_DV_DV(n, 2, a.pv(), a.pd0(), a.pd(), a.pdd(), lda, ipiv.data(), b.pv(), b.pd0(), b.pd(), b.pdd(), n, info, 2,
              3);
  EXPECT_EQ(info, 4);
  expect_same_quad(b, b0);
}

TEST(Dgetrs, TransposedSolvesMatchReference) {
  // The first letter decides, in upper or lower case, and for real matrices C means the same as T.
  for (const char* trans : {"N", "T", "C", "t", "conjugate"}) {
    SCOPED_TRACE(trans);
    SolveSetup s(9, 3, 77);
    const TestQuad a0 = s.a, b0 = s.b;
    std::vector<int> ipiv(s.n);
    int info = 0;
    DGETRF_DV_DV(s.n, s.n, s.a.pv(), s.a.pd0(), s.a.pd(), s.a.pdd(), s.lda, ipiv.data(), info, 2, 3);
    DGETRS_DV_DV(trans, s.n, s.nrhs, s.a.pv(), s.a.pd0(), s.a.pd(), s.a.pdd(), s.lda, ipiv.data(), s.b.pv(), s.b.pd0(),
                 s.b.pd(), s.b.pdd(), s.ldb, info, 2, 3);
    EXPECT_EQ(info, 0);
    std::vector<double> x = b0.v;
    int ref_info = 0;
    // The reference receives the factors and pivots computed above, so a difference in the values
    // comes from the solve alone.
    dgetrs_(trans, &s.n, &s.nrhs, s.a.v.data(), &s.lda, ipiv.data(), x.data(), &s.ldb, &ref_info, 1);
    expect_same_bits(s.b.v, x, "solution");
    const bool transposed = trans[0] != 'N';
    expect_companions(
        s.b, [&](int q, int p) { return s.reference(a0, b0, transposed, q, p); }, 1e-12);
  }
}

// ---- Argument checks ----

TEST(LuArguments, ChecksReportReferencePositionsAndChangeNothing) {
  TestQuad a(64, 2, 3), b(64, 2, 3);
  std::mt19937 rng(1);
  a.randomize(rng);
  b.randomize(rng);
  std::vector<int> ipiv(8, -5);
  // The pivots hold −5 beforehand, so a routine that writes them before it rejects its arguments
  // is caught.
  auto run = [&](const char* name, int position, auto call) {
    expect_illegal_argument(name, position, call, {&a, &b});
    EXPECT_EQ(ipiv, std::vector<int>(8, -5));
  };
  // Positions count the arguments of the reference routine, where companions have no place: LDA is
  // 4 and LDB is 7. When both are too small, the first is reported. Order 0 still needs an LDA of
  // at least 1.
  struct Gesv {
    int n, nrhs, lda, ldb, position;
  };
  for (const Gesv c : {Gesv{-1, 1, 1, 1, 1}, Gesv{3, -1, 3, 3, 2}, Gesv{3, 1, 2, 3, 4}, Gesv{3, 1, 3, 2, 7},
                       Gesv{0, 1, 0, 1, 4}, Gesv{3, 1, 2, 2, 4}})
    run("DGESV ", c.position, [&](int& info) {
      DGESV_DV_DV(c.n, c.nrhs, a.pv(), a.pd0(), a.pd(), a.pdd(), c.lda, ipiv.data(), b.pv(), b.pd0(), b.pd(), b.pdd(),
                  c.ldb, info, 2, 3);
    });
  struct Getrf {
    int m, n, lda, position;
  };
  for (const Getrf c : {Getrf{-1, 3, 3, 1}, Getrf{3, -1, 3, 2}, Getrf{3, 3, 2, 4}, Getrf{0, 3, 0, 4}}) {
    run("DGETRF", c.position,
        [&](int& info) { DGETRF_DV_DV(c.m, c.n, a.pv(), a.pd0(), a.pd(), a.pdd(), c.lda, ipiv.data(), info, 2, 3); });
    run("DGETF2", c.position,
        [&](int& info) { DGETF2_DV_DV(c.m, c.n, a.pv(), a.pd0(), a.pd(), a.pdd(), c.lda, ipiv.data(), info, 2, 3); });
  }
  struct Getrs {
    // TRANS comes first in this argument list, so LDA is at position 5 and LDB at 8.
    const char* trans;
    int n, nrhs, lda, ldb, position;
  };
  for (const Getrs c : {Getrs{"X", 3, 1, 3, 3, 1}, Getrs{"N", -1, 1, 3, 3, 2}, Getrs{"T", 3, -1, 3, 3, 3},
                        Getrs{"N", 3, 1, 2, 3, 5}, Getrs{"N", 3, 1, 3, 2, 8}})
    run("DGETRS", c.position, [&](int& info) {
      DGETRS_DV_DV(c.trans, c.n, c.nrhs, a.pv(), a.pd0(), a.pd(), a.pdd(), c.lda, ipiv.data(), b.pv(), b.pd0(), b.pd(),
                   b.pdd(), c.ldb, info, 2, 3);
    });
}

TEST(LuArguments, EmptyProblemsReturnWithoutWork) {
  TestQuad a(4, 2, 3), b(4, 2, 3);
  std::mt19937 rng(2);
  a.randomize(rng);
  b.randomize(rng);
  const TestQuad b0 = b;
  std::vector<int> ipiv(2, -5);
  int info = -1;
  expect_no_report([&] {
    DGESV_DV_DV(0, 2, a.pv(), a.pd0(), a.pd(), a.pdd(), 1, ipiv.data(), b.pv(), b.pd0(), b.pd(), b.pdd(), 1, info, 2,
                3);
  });
  EXPECT_EQ(info, 0);
  expect_no_report([&] {
    DGESV_DV_DV(2, 0, a.pv(), a.pd0(), a.pd(), a.pdd(), 2, ipiv.data(), b.pv(), b.pd0(), b.pd(), b.pdd(), 2, info, 2,
                3);
  });
  EXPECT_EQ(info, 0);
  expect_same_quad(b, b0);
  const TestQuad factored = a;  // DGESV_DV_DV factorises even without right-hand sides
  // A single dimension of 0 is enough to return with INFO 0 and leave the matrix as it was.
  DGETRF_DV_DV(0, 2, a.pv(), a.pd0(), a.pd(), a.pdd(), 1, ipiv.data(), info, 2, 3);
  DGETRF_DV_DV(2, 0, a.pv(), a.pd0(), a.pd(), a.pdd(), 2, ipiv.data(), info, 2, 3);
  EXPECT_EQ(info, 0);
  expect_same_quad(a, factored);
}

}  // namespace
