#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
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
