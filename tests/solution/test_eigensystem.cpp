#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "capture.h"
#include "eigensystem.h"
#include "finite_differences.h"
#include "quad_testing.h"
#include "reference_algebra.h"
#include "work_storage.h"

namespace {

using Matrix = std::vector<double>;  // column-major, n × n unless said otherwise

// A random orthogonal matrix (Gram–Schmidt on a random one).
Matrix random_orthogonal(int n, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1, 1);
  Matrix q(std::size_t(n) * n);
  for (double& x : q) x = u(rng);
  return ref::orthonormal_columns(q, n, n);
}

// Roots of a test matrix: real a when b = 0, otherwise the pair a ± b·i (a 2 × 2 block).
struct Root {
  double a, b = 0;
};

// Q·T·Qᵀ with T quasi-upper-triangular holding the given roots (in that order) and a random
// upper part; Q = I when `rotate` is false.
Matrix matrix_with_roots(const std::vector<Root>& roots, bool rotate, std::mt19937& rng) {
  int n = 0;
  for (const Root& r : roots) n += r.b == 0 ? 1 : 2;
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  Matrix t(std::size_t(n) * n, 0.0);
  int at = 0;
  for (const Root& r : roots) {
    if (r.b == 0) {
      t[at + n * at] = r.a;
      ++at;
    } else {
      t[at + n * at] = r.a;
      t[at + 1 + n * (at + 1)] = r.a;
      t[at + n * (at + 1)] = r.b;
      t[at + 1 + n * at] = -r.b;
      at += 2;
    }
  }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < j; ++i)
      if (t[i + n * j] == 0.0 && t[j + n * i] == 0.0) t[i + n * j] = u(rng);
  if (!rotate) return t;
  const Matrix q = random_orthogonal(n, rng);
  return ref::matmul(ref::matmul(q, t, n, n, n), q, n, n, n, false, true);
}

struct Schur {
  TestQuad w;
  int nlarge = -7, info = -7;
};

Schur run_eigensystem(const TestQuad& ag, int n, double uprbnd = 1.0000001) {
  Schur r{TestQuad(n * n, ag.nbdirs, ag.nbdirs0)};
  r.w.fill(std::nan(""));
  EIGENSYSTEM_D(ag.v.data(), ag.d0.data(), ag.d.data(), ag.dd.data(), n, uprbnd, r.w.pv(), r.w.pd0(), r.w.pd(),
                r.w.pdd(), r.nlarge, r.info, ag.nbdirs, ag.nbdirs0);
  return r;
}

// Projector onto the span of the first s columns of w.
template <class T>
std::vector<T> stable_projector(const std::vector<T>& w, int n, int s) {
  const std::vector<T> w1 = ref::block(w, n, 0, 0, n, s);
  return ref::matmul(w1, w1, n, s, n, false, true);
}

TEST(SelectStableRoot, StrictBoundOnTheModulus) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  struct Case {
    double wr, wi;
    bool stable;
  } cases[] = {
      {1.0, 0.0, true},         {-1.0, 0.0, true},     {0.0, 1.0, true},       {1.0000001, 0.0, false},
      {0.0, -1.0000001, false}, {1.00000009, 0, true}, {0.6, 0.79, true},      {0.8, 0.6000001, true},
      {0.8, 0.6000002, false},  {nan, 0.0, false},     {0.0, nan, false},      {inf, 0.0, false},
      {0.0, 0.0, true},         {2.0, 0.0, false},     {1e-300, 1e-300, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SELECT_STABLE_ROOT(&c.wr, &c.wi) != 0, c.stable) << c.wr << " + " << c.wi << "i";
}

// The companions against two independent characterisations of the derivative of the ordered
// Schur basis: (1) exact hyper-dual identities, wmatᵀ·wmat = I and W2ᵀ·Ag·W1 = 0 to second order;
// (2) central differences (Richardson) of the stable-subspace projector W1·W1ᵀ recomputed by the
// decomposition at perturbed matrices.
struct SchurCase {
  std::string name;
  std::vector<Root> roots;
  bool rotate;
  int nbdirs, nbdirs0, nlarge;
};

void PrintTo(const SchurCase& c, std::ostream* os) { *os << c.name; }

class SchurDerivatives : public testing::TestWithParam<SchurCase> {};

TEST_P(SchurDerivatives, OrthogonalInvariantAndAgreeWithFiniteDifferences) {
  const SchurCase& c = GetParam();
  std::mt19937 rng(11);
  const Matrix a = matrix_with_roots(c.roots, c.rotate, rng);
  const int n = int(std::lround(std::sqrt(double(a.size()))));
  TestQuad ag(n * n, c.nbdirs, c.nbdirs0);
  ag.randomize(rng);
  ag.v = a;
  const Schur r = run_eigensystem(ag, n);
  ASSERT_EQ(r.nlarge, c.nlarge);
  ASSERT_EQ(r.info, 0);
  const int s = n - r.nlarge;

  expect_companions(
      r.w,
      [&](int q, int p) {
        // wmatᵀ·wmat − I and the block W2ᵀ·Ag·W1 (rows s+1..n, columns 1..s of wmatᵀ·Ag·wmat),
        // both zero together with every derivative part; returned in place of wmat's elements.
        const std::vector<HD> w = r.w.hd_all(q, p), A = ag.hd_all(q, p);
        std::vector<HD> gram = ref::matmul(w, w, n, n, n, true);
        const std::vector<HD> t = ref::matmul(w, ref::matmul(A, w, n, n, n, false), n, n, n, true);
        std::vector<HD> want(std::size_t(n) * n);
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j) {
            HD g = gram[i + n * j] - HD(i == j ? 1.0 : 0.0);
            if (i >= s && j < s) g = g + t[i + n * j];
            want[i + n * j] = w[i + n * j] - g;  // the defect, moved onto the element itself
          }
        return want;
      },
      1e-12);

  // Finite differences of the projector along each direction and direction pair.
  auto projector_at = [&](int q, int p, double eps, double del) {
    Matrix m = a;
    for (int e = 0; e < n * n; ++e) {
      const HD x = ag.hd(e, q, p);
      m[e] += eps * x.e1 + del * x.e2 + eps * del * x.e12;
    }
    TestQuad mq(n * n, 0, 0);
    mq.v = m;
    const Schur rp = run_eigensystem(mq, n);
    EXPECT_EQ(rp.nlarge, c.nlarge);
    return stable_projector(rp.w.v, n, s);
  };
  // With h = 2e-3 Richardson leaves a truncation error of order h⁴ ≈ 2e-11 and rounding of order
  // ε/h ≈ 1e-13 (first) and ε/h² ≈ 6e-11 (mixed), times the conditioning of the split; seen:
  // below 7e-9. The mixed companions without the four derivative terms of the invariance
  // condition are off by 0.7 to 2 here.
  const double worst = expect_companions_match_differences(
      c.nbdirs, c.nbdirs0, [&](int q, int p) { return stable_projector(r.w.hd_all(q, p), n, s); },
      [&](int q, double eps, int p, double del) { return projector_at(q, p, eps, del); }, 2e-3, 1e-8, 1e-6);
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.2e", worst);
  RecordProperty("worst_fd_difference", figure);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SchurDerivatives,
    testing::Values(SchurCase{"triangular_n4", {{0.3}, {0.55}, {2.1}, {2.4}}, false, 2, 2, 2},
                    SchurCase{"stable_pair_n6", {{1.5}, {0.3, 0.6}, {-2.0}, {0.8}, {3.0}}, true, 2, 3, 3},
                    SchurCase{"large_pair_n5", {{1.4, 0.9}, {-0.4}, {0.2}, {1.8}}, true, 0, 2, 3},
                    SchurCase{"second_set_only_n3", {{2.5}, {0.1}, {-0.7}}, true, 2, 0, 1}),
    [](const testing::TestParamInfo<SchurCase>& i) { return i.param.name; });

// The companions of wmat by the dense formulation, written as plainly as the formulas: per
// direction B = Wᵀ·D·W whole, X from T22·X − X·T11 = −B21 by the Sylvester operator of order s·m,
// the companion W·[[0, −Xᵀ], [X, 0]]; per pair Y from the mixed derivative of W2ᵀ·Ag·W1 = 0 and
// the companion W·K with K formed as a whole n × n matrix.
TestQuad dense_subspace_derivatives(const TestQuad& ag, int n, const Matrix& w, const Matrix& t, int s) {
  const int m = n - s, n2 = s * m;
  TestQuad out(n * n, ag.nbdirs, ag.nbdirs0);
  out.v = w;
  auto at = [n](const Matrix& x, int i, int j) { return x[i + std::size_t(n) * j]; };
  // G·vec(Z) = vec(Z·T11 − T22·Z), Z m × s.
  Matrix g(std::size_t(n2) * n2, 0.0);
  for (int b = 0; b < s; ++b)
    for (int a = 0; a < m; ++a)
      for (int d = 0; d < s; ++d)
        for (int c = 0; c < m; ++c) {
          double x = 0.0;
          if (a == c) x += at(t, d, b);
          if (b == d) x -= at(t, s + a, s + c);
          g[(a + std::size_t(m) * b) + std::size_t(n2) * (c + std::size_t(m) * d)] = x;
        }
  auto solve = [&](const Matrix& rhs) { return n2 == 0 ? rhs : ref::solve(g, rhs, n2, 1); };
  auto projected = [&](const std::vector<double>& companion, std::size_t offset, std::size_t stride) {
    Matrix d(std::size_t(n) * n);
    for (std::size_t e = 0; e < d.size(); ++e) d[e] = companion[offset + stride * e];
    return ref::matmul(w, ref::matmul(d, w, n, n, n), n, n, n, true);
  };
  auto store = [&](const Matrix& k, std::vector<double>& companion, std::size_t offset, std::size_t stride) {
    const Matrix wk = ref::matmul(w, k, n, n, n);
    for (std::size_t e = 0; e < wk.size(); ++e) companion[offset + stride * e] = wk[e];
  };
  // X (m × s, column-major) of one direction, its companion stored.
  auto first = [&](const Matrix& b, std::vector<double>& companion, std::size_t offset, std::size_t stride) {
    Matrix r(n2);
    for (int j = 0; j < s; ++j)
      for (int i = 0; i < m; ++i) r[i + std::size_t(m) * j] = at(b, s + i, j);
    const Matrix x = solve(r);
    Matrix k(std::size_t(n) * n, 0.0);
    for (int j = 0; j < s; ++j)
      for (int i = 0; i < m; ++i) {
        k[(s + i) + std::size_t(n) * j] = x[i + std::size_t(m) * j];
        k[j + std::size_t(n) * (s + i)] = -x[i + std::size_t(m) * j];
      }
    store(k, companion, offset, stride);
    return x;
  };
  std::vector<Matrix> b0, b1, x0, x1;
  for (int q = 0; q < ag.nbdirs0; ++q) {
    b0.push_back(projected(ag.d0, q, ag.nbdirs0));
    x0.push_back(first(b0.back(), out.d0, q, ag.nbdirs0));
  }
  for (int p = 0; p < ag.nbdirs; ++p) {
    b1.push_back(projected(ag.d, p, ag.nbdirs));
    x1.push_back(first(b1.back(), out.d, p, ag.nbdirs));
  }
  const std::size_t pairs = std::size_t(ag.nbdirs0) * ag.nbdirs;
  for (int p = 0; p < ag.nbdirs; ++p)
    for (int q = 0; q < ag.nbdirs0; ++q) {
      const std::size_t pair = q + std::size_t(ag.nbdirs0) * p;
      const Matrix b = projected(ag.dd, pair, pairs);
      const Matrix &xq = x0[q], &xp = x1[p], &bq = b0[q], &bp = b1[p];
      auto X = [m](const Matrix& x, int i, int j) { return x[i + std::size_t(m) * j]; };
      // T22·Y − Y·T11 = X0·T12·X + X·T12·X0 + X0·B11 + X·B0_11 − B0_22·X − B22·X0 − B21.
      Matrix r(n2);
      for (int j = 0; j < s; ++j)
        for (int i = 0; i < m; ++i) {
          double sum = at(b, s + i, j);
          for (int l = 0; l < s; ++l)
            for (int c = 0; c < m; ++c)
              sum -= X(xq, i, l) * at(t, l, s + c) * X(xp, c, j) + X(xp, i, l) * at(t, l, s + c) * X(xq, c, j);
          for (int l = 0; l < s; ++l) sum -= X(xq, i, l) * at(bp, l, j) + X(xp, i, l) * at(bq, l, j);
          for (int c = 0; c < m; ++c) sum += at(bq, s + i, s + c) * X(xp, c, j) + at(bp, s + i, s + c) * X(xq, c, j);
          r[i + std::size_t(m) * j] = sum;
        }
      const Matrix y = solve(r);
      Matrix k(std::size_t(n) * n, 0.0);
      for (int j = 0; j < s; ++j)
        for (int i = 0; i < s; ++i) {
          double sum = 0.0;
          for (int c = 0; c < m; ++c) sum += X(xq, c, i) * X(xp, c, j) + X(xp, c, i) * X(xq, c, j);
          k[i + std::size_t(n) * j] = -0.5 * sum;
        }
      for (int j = 0; j < m; ++j)
        for (int i = 0; i < m; ++i) {
          double sum = 0.0;
          for (int l = 0; l < s; ++l) sum += X(xq, i, l) * X(xp, j, l) + X(xp, i, l) * X(xq, j, l);
          k[(s + i) + std::size_t(n) * (s + j)] = -0.5 * sum;
        }
      for (int j = 0; j < s; ++j)
        for (int i = 0; i < m; ++i) {
          k[(s + i) + std::size_t(n) * j] = X(y, i, j);
          k[j + std::size_t(n) * (s + i)] = -X(y, i, j);
        }
      store(k, out.dd, pair, pairs);
    }
  return out;
}

// Random Schur forms of order n with s stable roots leading (real ones and pairs, moduli up to
// 0.85) and m = n − s large ones (moduli from 1.3), a random orthogonal basis and random
// directions: the routine against the dense formulation, member by member, to 1e-13 of each
// member's largest entry. The direction counts include none in one or both sets and counts that
// are not multiples of four.
TEST(SchurDerivatives, AgreeWithTheDenseFormulation) {
  struct Case {
    int n, s, nbdirs, nbdirs0;
  };
  const Case cases[] = {
      {1, 0, 2, 2},   {1, 1, 2, 2},   {2, 1, 1, 1},   {3, 2, 2, 3},  {4, 0, 3, 2},   {4, 4, 2, 3},
      {5, 4, 3, 0},   {5, 1, 0, 3},   {6, 3, 0, 0},   {7, 6, 5, 7},  {9, 4, 5, 3},   {12, 11, 4, 4},
      {16, 13, 3, 6}, {20, 17, 6, 5}, {24, 21, 2, 9}, {13, 2, 7, 1}, {38, 35, 5, 3}, {10, 5, 4, 4},
  };
  double worst = 0.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.n << " s=" << c.s << " nbdirs=" << c.nbdirs
                                    << " nbdirs0=" << c.nbdirs0);
    std::mt19937 rng(1000 * c.n + 10 * c.s + c.nbdirs);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Root> roots;
    auto add_roots = [&](int count, double lo, double hi) {
      while (count > 0) {
        const double modulus = lo + (hi - lo) * u(rng), angle = 3.0 * u(rng) + 0.1;
        if (count >= 2 && u(rng) < 0.4) {
          roots.push_back({modulus * std::cos(angle), modulus * std::sin(angle)});
          count -= 2;
        } else {
          roots.push_back({u(rng) < 0.5 ? modulus : -modulus});
          --count;
        }
      }
    };
    add_roots(c.s, 0.1, 0.85);
    add_roots(c.n - c.s, 1.3, 2.5);
    const Matrix t = matrix_with_roots(roots, false, rng);
    const Matrix w = random_orthogonal(c.n, rng);
    TestQuad ag(c.n * c.n, c.nbdirs, c.nbdirs0);
    ag.randomize(rng);
    TestQuad got(c.n * c.n, c.nbdirs, c.nbdirs0);
    got.fill(7.0);  // every companion must be written
    int info = 5;
    eigensystem_analyt_2deriv(nullptr, ag.pd0(), ag.pd(), ag.pdd(), c.n, w.data(), got.pd0(), got.pd(), got.pdd(),
                              t.data(), c.s, info, c.nbdirs, c.nbdirs0);
    EXPECT_EQ(info, 0);
    const TestQuad want = dense_subspace_derivatives(ag, c.n, w, t, c.s);
    worst = std::max(worst, expect_companions_near_largest(got, want, 1e-13, "wmat"));
  }
  RecordProperty("largest_relative_deviation", testing::PrintToString(worst));
}

TEST(SchurDerivatives, OneSidedSplitsGiveZeroCompanions) {
  struct Case {
    std::vector<Root> roots;
    int nlarge;
  } cases[] = {{{{0.2}, {-0.5}, {0.9, 0.3}}, 0}, {{{1.2}, {-3.0}, {1.1, 0.5}}, 4}, {{{0.5}}, 0}, {{{-1.5}}, 1}};
  for (const Case& c : cases) {
    std::mt19937 rng(5);
    const Matrix a = matrix_with_roots(c.roots, true, rng);
    const int n = int(std::lround(std::sqrt(double(a.size()))));
    TestQuad ag(n * n, 2, 3);
    ag.randomize(rng);
    ag.v = a;
    const Schur r = run_eigensystem(ag, n);
    EXPECT_EQ(r.nlarge, c.nlarge);
    EXPECT_EQ(r.info, 0);
    for (auto* comp : {&r.w.d0, &r.w.d, &r.w.dd})
      for (double x : *comp) EXPECT_EQ(x, 0.0);
  }
}

TEST(SchurDerivatives, SplitStaysAtItsOwnBound) {
  // A unit root is stable, 1.0000001 (the stored double) is large, whatever uprbnd says.
  TestQuad ag(9, 1, 1);
  ag.fill(0.0);
  ag.v[0] = 1.0;
  ag.v[4] = 1.0000001;
  ag.v[8] = 1.5;
  for (double uprbnd : {1.0000001, 2.0, 0.5}) EXPECT_EQ(run_eigensystem(ag, 3, uprbnd).nlarge, 2) << uprbnd;
}

TEST(SchurDerivatives, SubspaceStepIgnoresTheValueAndOverwritesInfo) {
  std::mt19937 rng(3);
  const int n = 4;
  const Matrix a = matrix_with_roots({{0.3}, {0.55}, {2.1}, {2.4}}, true, rng);
  TestQuad ag(n * n, 2, 2);
  ag.randomize(rng);
  ag.v = a;
  const Schur r = run_eigensystem(ag, n);
  // Schur form of the decomposition, recomputed as wmatᵀ·Ag·wmat with its lower left cleared.
  Matrix t = ref::matmul(r.w.v, ref::matmul(ag.v, r.w.v, n, n, n, false), n, n, n, true);
  for (int j = 0; j < 2; ++j)
    for (int i = 2; i < n; ++i) t[i + n * j] = 0.0;
  TestQuad again(n * n, 2, 2);
  const Matrix nan_value(n * n, std::nan(""));
  int info = 5;
  eigensystem_analyt_2deriv(nan_value.data(), ag.pd0(), ag.pd(), ag.pdd(), n, r.w.v.data(), again.pd0(), again.pd(),
                            again.pdd(), t.data(), 2, info, 2, 2);
  EXPECT_EQ(info, 0);
  for (std::size_t i = 0; i < again.d0.size(); ++i) EXPECT_NEAR(again.d0[i], r.w.d0[i], 1e-12);
  for (std::size_t i = 0; i < again.d.size(); ++i) EXPECT_NEAR(again.d[i], r.w.d[i], 1e-12);
  for (std::size_t i = 0; i < again.dd.size(); ++i) EXPECT_NEAR(again.dd[i], r.w.dd[i], 1e-11);

  // T11 and T22 sharing a root make the Sylvester operator singular: its pivot is reported.
  const double tt[4] = {0.5, 0.0, 1.0, 0.5}, w[4] = {1, 0, 0, 1};
  TestQuad small(4, 1, 1);
  small.randomize(rng);
  TestQuad out(4, 1, 1);
  eigensystem_analyt_2deriv(small.pv(), small.pd0(), small.pd(), small.pdd(), 2, w, out.pd0(), out.pd(), out.pdd(), tt,
                            1, info, 1, 1);
  EXPECT_EQ(info, 1);
}

TEST(SchurDerivatives, StorageFailures) {
  TestQuad ag(9, 2, 2);
  std::mt19937 rng(9);
  ag.randomize(rng);
  ag.v = {0.5, 0, 0, 0, 2.0, 0, 0.1, 0.2, -0.3};
  struct Case {
    int fail_at;  // 1: the decomposition's own storage; 7: that of the subspace derivatives
    std::string output;
    bool wrote_schur;
  } cases[] = {
      {1, " \r\n ***In EIGENSYSTEM_D(): Could not allocate memeory***\r\n", false},
      {7, " \r\n ***In eigensystem_analyt_2deriv(): Could not allocate memeory***\r\n", true},
  };
  for (const Case& c : cases) {
    TestQuad w(9, 2, 2);
    w.fill(7.0);
    int nlarge = 42, info = 3;
    work::fail_acquisition_in(c.fail_at);
    OutputCapture captured_out;
    EIGENSYSTEM_D(ag.pv(), ag.pd0(), ag.pd(), ag.pdd(), 3, 1.0000001, w.pv(), w.pd0(), w.pd(), w.pdd(), nlarge, info, 2,
                  2);
    const std::string out = captured_out.text();
    work::fail_acquisition_in(0);
    EXPECT_EQ(out, c.output);
    EXPECT_EQ(info, -1);
    EXPECT_EQ(nlarge, c.wrote_schur ? 1 : 42);
    for (double x : w.d0) EXPECT_EQ(x, 0.0);
    for (double x : w.dd) EXPECT_EQ(x, 0.0);
    for (double x : w.d) EXPECT_EQ(x, 7.0);
    EXPECT_EQ(w.v[0] == 7.0, !c.wrote_schur);
  }
}

}  // namespace
