#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "capture.h"
#include "dgemm_dv_dv.h"
#include "finite_differences.h"
#include "fortran.h"
#include "matrix_utilities.h"
#include "quad_testing.h"
#include "reference_algebra.h"
#include "svd_derivatives.h"
#include "work_storage.h"

namespace {

// The decomposition A = U·diag(S)·Vᵀ as DGESVD returns it, with V transposed back.
struct Svd {
  int n;
  std::vector<double> u, s, v;
  explicit Svd(std::vector<double> a) : n(int(std::sqrt(double(a.size())))), u(a.size()), s(n), v(a.size()) {
    std::vector<double> vt(a.size()), work(std::max(1, 5 * n));
    int lwork = int(work.size()), info = 0;
    dgesvd_("A", "A", &n, &n, a.data(), &n, s.data(), u.data(), &n, vt.data(), &n, work.data(), &lwork, &info, 1, 1);
    EXPECT_EQ(info, 0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) v[i + n * j] = vt[j + n * i];
  }
};

// U's companions from the routine, for given S, U, V and companions of A.
TestQuad derivatives_of_u(const TestQuad& a, int n, const std::vector<double>& u, const std::vector<double>& s,
                          const std::vector<double>& v) {
  TestQuad uq(n * n, a.nbdirs, a.nbdirs0);
  uq.fill(7.0);  // every companion must be written
  uq.v = u;
  svd_vask_analytical_2deriv(nullptr, a.d0.data(), a.d.data(), a.dd.data(), n, u.data(), uq.pd0(), uq.pd(), uq.pdd(),
                             s.data(), v.data(), a.nbdirs, a.nbdirs0);
  return uq;
}

// A(θ) = L(θ)·R(θ) with a fixed inner dimension r: the rank stays r along every direction.
struct RankPreservingFamily {
  int n, r, nbdirs, nbdirs0;
  TestQuad l, rr, a;
  RankPreservingFamily(int n_, int nz, int nbdirs_, int nbdirs0_, unsigned seed)
      : n(n_),
        r(n_ - nz),
        nbdirs(nbdirs_),
        nbdirs0(nbdirs0_),
        l(n * r, nbdirs, nbdirs0),
        rr(r * n, nbdirs, nbdirs0),
        a(n * n, nbdirs, nbdirs0) {
    std::mt19937 rng(seed);
    l.randomize(rng);
    rr.randomize(rng);
    MATMUL_DV_DV(l.pv(), l.pd0(), l.pd(), l.pdd(), n, r, rr.pv(), rr.pd0(), rr.pd(), rr.pdd(), n, a.pv(), a.pd0(),
                 a.pd(), a.pdd(), nbdirs, nbdirs0);
  }
  // A at the point (s along first-set direction q, t along second-set direction p) of the
  // bilinear families L(θ) and R(θ) whose companions at 0 are those of l and rr.
  std::vector<double> at(int q, double s, int p, double t) const {
    auto point = [&](const TestQuad& x) {
      std::vector<double> out(x.elems);
      for (int e = 0; e < x.elems; ++e) out[e] = x.bilinear_at(e, q, s, p, t);
      return out;
    };
    return ref::matmul(point(l), point(rr), n, r, n);
  }
};

// C := Xᵀ·Y with companions.
TestQuad transposed_product(const TestQuad& x, const TestQuad& y, int n) {
  TestQuad c(n * n, x.nbdirs, x.nbdirs0);
  DGEMM_DV_DV("T", "N", n, n, n, 1.0, x.v.data(), x.d0.data(), x.d.data(), x.dd.data(), n, y.v.data(), y.d0.data(),
              y.d.data(), y.dd.data(), n, 0.0, c.pv(), c.pd0(), c.pd(), c.pdd(), n, x.nbdirs, x.nbdirs0);
  return c;
}

// Largest companion (first order, or mixed) of the rows from..n−1 and columns 0..cols−1 of C.
double largest(const TestQuad& c, int n, int row_from, int col_to, bool mixed) {
  double m = 0.0;
  for (int j = 0; j < col_to; ++j)
    for (int i = row_from; i < n; ++i)
      for (int q = 0; q < c.nbdirs0; ++q)
        for (int p = 0; p < c.nbdirs; ++p) {
          const HD h = c.hd(i + n * j, q, p);
          m = std::max(m, mixed ? std::fabs(h.e12) : std::max(std::fabs(h.e1), std::fabs(h.e2)));
        }
  return m;
}

// The acceptance test: along rank-preserving directions the null rows of Uᵀ·A stay zero to first
// and second order. Rounding: the companions of A are O(r), those of U O(r/s_min); their products
// are formed in double precision, so residues stay a few hundred ulps of the largest term.
TEST(SvdDerivatives, NullRowsOfTheRotatedMatrixStayZeroWhileTheRankIsKept) {
  struct Case {
    int n, nz;
  };
  const Case cases[] = {{2, 1}, {3, 1}, {3, 2}, {5, 1}, {5, 2}, {5, 3}, {20, 1}, {20, 2}, {20, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " nz=" << c.nz);
    RankPreservingFamily f(c.n, c.nz, 2, 3, 100 * c.n + c.nz);
    const Svd svd(f.a.v);
    ASSERT_LE(svd.s[c.n - c.nz], 1e-13);
    const TestQuad u = derivatives_of_u(f.a, c.n, svd.u, svd.s, svd.v);
    const TestQuad ua = transposed_product(u, f.a, c.n);
    const double scale = largest(ua, c.n, 0, c.n, true) + largest(ua, c.n, 0, c.n, false);
    EXPECT_LE(largest(ua, c.n, c.n - c.nz, c.n, false), 1e-13 * scale);
    EXPECT_LE(largest(ua, c.n, c.n - c.nz, c.n, true), 1e-13 * scale);

    // Our choice for the column-space columns: they stay orthonormal and orthogonal to the null
    // columns to second order; to first order all of U stays orthogonal.
    const TestQuad utu = transposed_product(u, u, c.n);
    const int r = c.n - c.nz;
    EXPECT_LE(largest(utu, c.n, 0, c.n, false), 1e-12);
    EXPECT_LE(largest(utu, c.n, 0, r, true), 1e-12);
  }
}

// Central differences of DGESVD's own U (columns signed like U at 0), Richardson-extrapolated from
// steps h and h/2. Truncation after extrapolation is O(h⁴) ≈ 1e-12; rounding is about ε/h ≈ 1e-13
// for first and ε/h² ≈ 1e-10 for mixed differences, so 1e-8 and 1e-6 leave a wide margin.
TEST(SvdDerivatives, FirstDerivativesAreThoseOfDgesvdsSingularVectorsForOrderTwo) {
  const int n = 2;
  RankPreservingFamily f(n, 1, 2, 1, 5);
  const Svd svd0(f.a.v);
  const TestQuad u = derivatives_of_u(f.a, n, svd0.u, svd0.s, svd0.v);
  auto u_at = [&](int q, double s, int p, double t) {
    Svd svd(f.at(q, s, p, t));
    for (int j = 0; j < n; ++j) {
      double dot = 0.0;
      for (int i = 0; i < n; ++i) dot += svd.u[i + n * j] * svd0.u[i + n * j];
      if (dot < 0)
        for (int i = 0; i < n; ++i) svd.u[i + n * j] = -svd.u[i + n * j];
    }
    return svd.u;
  };
  const double h = 1e-3;
  for (int q = 0; q < f.nbdirs0; ++q) {
    const Values d0 = first_difference([&](double step) { return u_at(q, step, -1, 0); }, h);
    for (int e = 0; e < n * n; ++e) EXPECT_NEAR(u.hd(e, q, -1).e1, d0[e], 1e-8) << "q=" << q << " e=" << e;
    for (int p = 0; p < f.nbdirs; ++p) {
      const Values dd = mixed_difference([&](double step, double other) { return u_at(q, step, p, other); }, h);
      // The column-space column is unique up to sign, and so is its second derivative.
      for (int e = 0; e < n; ++e) EXPECT_NEAR(u.hd(e, q, p).e12, dd[e], 1e-6) << "q=" << q << " p=" << p;
    }
  }
  for (int p = 0; p < f.nbdirs; ++p) {
    const Values d = first_difference([&](double step) { return u_at(-1, 0, p, step); }, h);
    for (int e = 0; e < n * n; ++e) EXPECT_NEAR(u.hd(e, -1, p).e2, d[e], 1e-8) << "p=" << p << " e=" << e;
  }
}

// U's companions by the dense formulation, written as plainly as the formulas of the routine: per
// direction F = Uᵀ·D·V_r·S_r⁻¹, then U·K for a direction and U·M for a pair, with K and M formed
// as whole n × n matrices. The oracle of the routine's own order of work.
TestQuad dense_derivatives_of_u(const TestQuad& a, int n, const std::vector<double>& u, const std::vector<double>& s,
                                const std::vector<double>& v) {
  const double cut = 9.999999960041972e-13;
  std::vector<int> range, null;
  for (int i = 0; i < n; ++i) (s[i] > cut ? range : null).push_back(i);
  const int r = int(range.size()), nz = int(null.size());
  TestQuad uq(n * n, a.nbdirs, a.nbdirs0);
  uq.v = u;
  if (r == 0 || nz == 0) return uq;
  std::vector<double> vs(std::size_t(n) * r);
  for (int i = 0; i < r; ++i)
    for (int e = 0; e < n; ++e) vs[e + std::size_t(n) * i] = v[e + std::size_t(n) * range[i]] / s[range[i]];
  auto direction = [&](const std::vector<double>& companion, std::size_t offset, std::size_t stride) {
    std::vector<double> d(std::size_t(n) * n);
    for (std::size_t e = 0; e < d.size(); ++e) d[e] = companion[offset + stride * e];
    return d;
  };
  auto f_of = [&](const std::vector<double>& d) { return ref::matmul(u, ref::matmul(d, vs, n, n, r), n, n, r, true); };
  std::vector<std::vector<double>> f0, f;
  for (int q = 0; q < a.nbdirs0; ++q) f0.push_back(f_of(direction(a.d0, q, a.nbdirs0)));
  for (int p = 0; p < a.nbdirs; ++p) f.push_back(f_of(direction(a.d, p, a.nbdirs)));
  auto X = [&](const std::vector<double>& F, int i, int j) { return F[null[j] + std::size_t(n) * i]; };
  auto R = [&](const std::vector<double>& F, int k, int i) { return F[range[k] + std::size_t(n) * i]; };
  auto at = [&](std::vector<double>& m, int i, int j) -> double& { return m[i + std::size_t(n) * j]; };
  auto store = [&](const std::vector<double>& m, std::vector<double>& companion, std::size_t offset,
                   std::size_t stride) {
    const std::vector<double> um = ref::matmul(u, m, n, n, n);
    for (std::size_t e = 0; e < um.size(); ++e) companion[offset + stride * e] = um[e];
  };
  auto first = [&](const std::vector<double>& F, std::vector<double>& companion, std::size_t offset,
                   std::size_t stride) {
    std::vector<double> k(std::size_t(n) * n, 0.0);
    for (int i = 0; i < r; ++i)
      for (int j = 0; j < nz; ++j) {
        at(k, null[j], range[i]) = X(F, i, j);
        at(k, range[i], null[j]) = -X(F, i, j);
      }
    store(k, companion, offset, stride);
  };
  for (int q = 0; q < a.nbdirs0; ++q) first(f0[q], uq.d0, q, a.nbdirs0);
  for (int p = 0; p < a.nbdirs; ++p) first(f[p], uq.d, p, a.nbdirs);
  for (int p = 0; p < a.nbdirs; ++p)
    for (int q = 0; q < a.nbdirs0; ++q) {
      const std::size_t pair = q + std::size_t(a.nbdirs0) * p, pairs = std::size_t(a.nbdirs0) * a.nbdirs;
      const std::vector<double> xqp = f_of(direction(a.dd, pair, pairs));
      const std::vector<double>&fq = f0[q], &fp = f[p];
      std::vector<double> m(std::size_t(n) * n, 0.0);
      for (int b = 0; b < r; ++b)
        for (int i = 0; i < r; ++i) {
          double sum = 0.0;
          for (int j = 0; j < nz; ++j) sum += X(fq, i, j) * X(fp, b, j) + X(fp, i, j) * X(fq, b, j);
          at(m, range[i], range[b]) = -0.5 * sum;
        }
      for (int j = 0; j < nz; ++j)
        for (int i = 0; i < r; ++i) {
          double sum = -X(xqp, i, j);
          for (int l = 0; l < r; ++l) sum += R(fp, l, i) * X(fq, l, j) + R(fq, l, i) * X(fp, l, j);
          at(m, range[i], null[j]) = sum;
          at(m, null[j], range[i]) = -sum;
        }
      store(m, uq.dd, pair, pairs);
    }
  return uq;
}

// The routine against the dense formulation, member by member, to 1e-13 of each member's largest
// entry; returns the largest deviation found, relative to that entry.
double expect_dense_formulation(const TestQuad& a, int n, const std::vector<double>& u, const std::vector<double>& s,
                                const std::vector<double>& v) {
  return expect_companions_near_largest(derivatives_of_u(a, n, u, s, v), dense_derivatives_of_u(a, n, u, s, v), 1e-13,
                                        "U");
}

// The rank-preserving families above, and random orthogonal U and V with r singular values above
// the cut in descending order (the rest 0, tiny or NaN), or in an order of their own: a direction
// is a whole random matrix, rank-preserving or not. The direction counts include none in one or both
// sets and counts that are not multiples of four.
TEST(SvdDerivatives, AgreeWithTheDenseFormulation) {
  double worst = 0.0;
  for (const auto& [n, nz] : {std::pair{2, 1}, {3, 2}, {5, 3}, {20, 1}, {20, 2}, {20, 3}}) {
    SCOPED_TRACE(testing::Message() << "rank-preserving n=" << n << " nz=" << nz);
    RankPreservingFamily f(n, nz, 2, 3, 100 * n + nz);
    const Svd svd(f.a.v);
    worst = std::max(worst, expect_dense_formulation(f.a, n, svd.u, svd.s, svd.v));
  }
  // U = V = I with the singular values of the rank-cut cases below.
  {
    const int n = 3;
    std::mt19937 rng(9);
    TestQuad a(n * n, 2, 1);
    a.randomize(rng);
    const std::vector<double> eye = ref::identity<double>(n);
    for (const std::vector<double>& s : {std::vector<double>{2, 1, 0}, {2, 1e-12, 0}, {2, 1, 9.999999960041972e-13}})
      worst = std::max(worst, expect_dense_formulation(a, n, eye, s, eye));
  }
  struct Case {
    int n, r, nbdirs, nbdirs0;
    double null_value;  // of the singular values past the first r
    bool shuffled;      // the singular values (and the columns of U and V with them) in random order
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {1, 1, 2, 2, 0.0, false}, {1, 0, 2, 2, 0.0, false},   {2, 1, 1, 1, 0.0, false},    {5, 5, 3, 2, 0.0, false},
      {5, 0, 2, 3, 0.0, false}, {6, 1, 3, 5, 1e-14, false}, {7, 4, 0, 3, 0.0, false},    {7, 4, 3, 0, 0.0, false},
      {7, 4, 0, 0, 0.0, false}, {9, 6, 5, 7, 0.0, false},   {12, 9, 4, 4, 1e-13, false}, {10, 7, 3, 6, nan, true},
      {11, 5, 6, 1, 0.0, true}, {23, 21, 9, 2, 0.0, false}, {40, 38, 5, 6, 0.0, false},  {31, 30, 1, 13, 0.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " r=" << c.r << " nbdirs=" << c.nbdirs << " nbdirs0=" << c.nbdirs0
                                    << " shuffled=" << c.shuffled);
    std::mt19937 rng(1000 * c.n + 10 * c.r + c.nbdirs);
    std::uniform_real_distribution<double> uniform(-1, 1);
    std::vector<double> m(std::size_t(c.n) * c.n);
    for (double& x : m) x = uniform(rng);
    Svd svd(m);
    for (int i = 0; i < c.n; ++i) svd.s[i] = i < c.r ? 3.0 - 2.5 * i / c.n : c.null_value;
    if (c.shuffled) {
      std::vector<int> order(c.n);
      for (int i = 0; i < c.n; ++i) order[i] = i;
      std::shuffle(order.begin(), order.end(), rng);
      const Svd from = svd;
      for (int j = 0; j < c.n; ++j) {
        svd.s[j] = from.s[order[j]];
        for (int i = 0; i < c.n; ++i) {
          svd.u[i + c.n * j] = from.u[i + c.n * order[j]];
          svd.v[i + c.n * j] = from.v[i + c.n * order[j]];
        }
      }
    }
    TestQuad a(c.n * c.n, c.nbdirs, c.nbdirs0);
    a.randomize(rng);
    worst = std::max(worst, expect_dense_formulation(a, c.n, svd.u, svd.s, svd.v));
  }
  RecordProperty("largest_relative_deviation", testing::PrintToString(worst));
}

TEST(SvdDerivatives, RankCutAndTrivialRanks) {
  const double cut = 9.999999960041972e-13, nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::vector<double> s;
    bool zero;
  };
  const Case cases[] = {
      {{3, 2, 1}, true},      {{3, 2, 1e-10}, true},   // above the cut: full rank here
      {{0, 0, 0}, true},      {{cut, cut, 0}, true},   // nothing above the cut
      {{2, 1, cut}, false},   {{2, 1e-12, 0}, false},  // 1.0E-12 as a double is above the cut
      {{2, nan, nan}, false}, {{2, 1, nan}, false},    // NaN counts as null
  };
  const int n = 3;
  std::vector<double> eye(n * n, 0.0);
  for (int i = 0; i < n; ++i) eye[i * (n + 1)] = 1.0;
  std::mt19937 rng(9);
  TestQuad a(n * n, 2, 1);
  a.randomize(rng);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s[0] << " " << c.s[1] << " " << c.s[2]);
    const TestQuad u = derivatives_of_u(a, n, eye, c.s, eye);
    bool all_zero = true, all_finite = true;
    for (const auto* m : {&u.d0, &u.d, &u.dd})
      for (double x : *m) {
        all_zero = all_zero && x == 0.0;
        all_finite = all_finite && std::isfinite(x);
      }
    EXPECT_EQ(all_zero, c.zero);
    EXPECT_TRUE(all_finite);
  }
  // With U = V = I the entry of the null column 3 along column 2 is −D(3, 2)/S(2): 1/1.0E-12 enters.
  const TestQuad u = derivatives_of_u(a, n, eye, {2, 1e-12, 0}, eye);
  const double d32 = a.d[0 + a.nbdirs * (2 + n * 1)];
  EXPECT_DOUBLE_EQ(u.d[0 + u.nbdirs * (1 + n * 2)], -d32 / 1e-12);
  EXPECT_DOUBLE_EQ(u.d[0 + u.nbdirs * (2 + n * 1)], d32 / 1e-12);
}

TEST(SvdDerivatives, AcquisitionFailureLeavesZeroCompanions) {
  RankPreservingFamily f(3, 1, 2, 2, 4);
  const Svd svd(f.a.v);
  OutputCapture captured_out;
  work::fail_acquisition_in(3);
  const TestQuad u = derivatives_of_u(f.a, 3, svd.u, svd.s, svd.v);
  work::fail_acquisition_in(0);
  EXPECT_EQ(captured_out.text(), " ERROR in svd_vask_analytical_2deriv(): Could not allocate memory\r\n");
  for (const auto* m : {&u.d0, &u.d, &u.dd})
    for (double x : *m) EXPECT_EQ(x, 0.0);
}

}  // namespace
