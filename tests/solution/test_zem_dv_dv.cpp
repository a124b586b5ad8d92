#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "accumulate.h"
#include "capture.h"
#include "finite_differences.h"
#include "heap_peak.h"
#include "quad_testing.h"
#include "reference_algebra.h"
#include "work_storage.h"
#include "zem_dv_dv.h"

namespace {

constexpr int kParams = 3;
template <class T>
using Mat = ref::Matrix<T>;  // column-major, n × n unless said otherwise

// Test models around a known reduced form B(θ). With a lead block L(θ) and F(θ),
//   H_lead = L,  H_cur = −L·(F + B),  H_lag = L·F·B,
// so H_lag + H_cur·λ + H_lead·λ² = (L·λ − L·F)·(λ − B): the roots are those of B and of F, and B
// solves the model. Variants that keep B as the solution:
// - `identity_rows`: row i becomes x_i(t) = B_i·x(t−1), an equation without lead (exact shift);
// - `mix_from` ≥ 0: rows mix_from.. are premultiplied by a dense M(θ), which turns zero lead rows
//   into singular directions of the lead block without zero rows (numeric shift).
// `b_roots` and `f_roots` (a real root, or a pair a ± b·i) fix B(θ0) and F(θ0) up to a random
// upper part; a stable root of F or a large root of B leaves no unique stable solution.
struct Root {
  double a, b = 0;
};
struct ModelCase {
  std::string name;
  std::vector<Root> b_roots, f_roots;
  std::vector<int> identity_rows;
  int mix_from;
  bool unique;
  int nbdirs, nbdirs0;
};
void PrintTo(const ModelCase& s, std::ostream* os) { *os << s.name; }

int order(const std::vector<Root>& roots) {
  int n = 0;
  for (const Root& r : roots) n += r.b == 0 ? 1 : 2;
  return n;
}

Mat<double> quasi_triangular(const std::vector<Root>& roots, std::mt19937& rng) {
  const int n = order(roots);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  Mat<double> t(std::size_t(n) * n, 0.0);
  int at = 0;
  for (const Root& r : roots) {
    t[at + n * at] = r.a;
    if (r.b != 0) {
      t[at + 1 + n * (at + 1)] = r.a;
      t[at + n * (at + 1)] = r.b;
      t[at + 1 + n * at] = -r.b;
    }
    at += r.b == 0 ? 1 : 2;
  }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < j; ++i)
      if (t[i + n * j] == 0.0 && t[j + n * i] == 0.0) t[i + n * j] = u(rng);
  return t;
}

class Model {
 public:
  explicit Model(const ModelCase& s) : s_(s), n_(order(s.b_roots)) {
    std::mt19937 rng(n_ * 31 + int(s.identity_rows.size()) * 7 + s.mix_from);
    std::uniform_real_distribution<double> u(-1, 1);
    auto random = [&](double scale) {
      Mat<double> m(std::size_t(n_) * n_);
      for (double& x : m) x = scale * u(rng);
      return m;
    };
    b0_ = quasi_triangular(s.b_roots, rng);
    f0_ = quasi_triangular(s.f_roots, rng);
    l0_ = random(0.3);
    m0_ = random(0.4);
    for (int i = 0; i < n_; ++i) l0_[i + n_ * i] += 1.0, m0_[i + n_ * i] += 1.0;
    for (auto* m : {&b1_, &b2_, &b3_, &l1_, &l2_, &f1_, &m1_}) *m = random(0.1);
  }
  int neq() const { return n_; }

  // H(θ) (n × 3n) and B(θ).
  template <class T>
  std::pair<Mat<T>, Mat<T>> at(const std::array<T, kParams>& th) const {
    const int n = n_;
    Mat<T> b(n * n), l(n * n), f(n * n), m(n * n);
    for (int e = 0; e < n * n; ++e) {
      b[e] = T(b0_[e]) + th[0] * b1_[e] + th[1] * b2_[e] + th[0] * th[1] * b3_[e];
      l[e] = T(l0_[e]) + th[2] * l1_[e] + th[0] * th[2] * l2_[e];
      f[e] = T(f0_[e]) + th[1] * f1_[e];
      m[e] = T(m0_[e]) + th[2] * m1_[e];
    }
    Mat<T> fb = f;
    for (int e = 0; e < n * n; ++e) fb[e] += b[e];
    const Mat<T> lag = ref::matmul(ref::matmul(l, f, n, n, n), b, n, n, n), cur = ref::matmul(l, fb, n, n, n);
    Mat<T> h(std::size_t(n) * 3 * n);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        h[i + n * j] = lag[i + n * j];
        h[i + n * (n + j)] = -cur[i + n * j];
        h[i + n * (2 * n + j)] = l[i + n * j];
      }
    for (int i : s_.identity_rows)
      for (int j = 0; j < n; ++j) {
        h[i + n * j] = -b[i + n * j];
        h[i + n * (n + j)] = T(i == j ? 1.0 : 0.0);
        h[i + n * (2 * n + j)] = T(0.0);
      }
    if (s_.mix_from >= 0) {
      const Mat<T> old = h;
      for (int j = 0; j < 3 * n; ++j)
        for (int i = s_.mix_from; i < n; ++i) {
          T sum(0.0);
          for (int l2 = s_.mix_from; l2 < n; ++l2) sum += m[i + n * l2] * old[l2 + n * j];
          h[i + n * j] = sum;
        }
    }
    return {h, b};
  }

 private:
  ModelCase s_;
  int n_;
  Mat<double> b0_, f0_, l0_, m0_, b1_, b2_, b3_, l1_, l2_, f1_, m1_;
};

const std::array<double, kParams> kTheta0 = {0.3, -0.2, 0.1};

struct Seeds {
  std::vector<std::array<double, kParams>> first, second;  // q, p
  explicit Seeds(int nbdirs, int nbdirs0) {
    std::mt19937 rng(nbdirs * 5 + nbdirs0);
    std::uniform_real_distribution<double> u(-1, 1);
    first.resize(nbdirs0);
    second.resize(nbdirs);
    for (auto* set : {&first, &second})
      for (auto& d : *set)
        for (double& x : d) x = u(rng);
  }
  std::array<HD, kParams> theta(int q, int p) const {
    std::array<HD, kParams> th;
    for (int i = 0; i < kParams; ++i)
      th[i] = HD(kTheta0[i], q >= 0 ? first[q][i] : 0.0, p >= 0 ? second[p][i] : 0.0, 0.0);
    return th;
  }
};

// The hmat quadruple of the model along the seed directions, and B(θ) in hyper-dual form.
TestQuad hmat_quadruple(const Model& model, const Seeds& seeds, int nbdirs, int nbdirs0) {
  const int n = model.neq();
  return quadruple_of(n * 3 * n, nbdirs, nbdirs0, [&](int q, int p) { return model.at(seeds.theta(q, p)).first; });
}

struct Solution {
  TestQuad cofb;
  int info = 0;
  std::string printed;
};

Solution solve(const TestQuad& h, int neq, const TestQuad& cofb_in, int nlag = 1, int nlead = 1) {
  Solution s{cofb_in, -77, ""};
  OutputCapture captured_out;
  ZEM_DV_DV(h.v.data(), h.d0.data(), h.d.data(), h.dd.data(), neq, nlag, nlead, s.cofb.pv(), s.cofb.pd0(), s.cofb.pd(),
            s.cofb.pdd(), 1.0E-9, 1.0000001, s.info, h.nbdirs, h.nbdirs0);
  s.printed = captured_out.text();
  return s;
}

// cofb of the value-only solution at θ0 + ε·u(q) + δ·v(p).
Mat<double> cofb_at(const Model& model, const Seeds& seeds, int q, int p, double eps, double del) {
  std::array<double, kParams> th = kTheta0;
  for (int i = 0; i < kParams; ++i)
    th[i] += (q >= 0 ? eps * seeds.first[q][i] : 0.0) + (p >= 0 ? del * seeds.second[p][i] : 0.0);
  const int n = model.neq();
  TestQuad h(n * 3 * n, 0, 0);
  h.v = model.at(th).first;
  return solve(h, n, TestQuad(n * n, 0, 0)).cofb.v;
}

class ModelSolution : public testing::TestWithParam<ModelCase> {};

TEST_P(ModelSolution, ReducedFormAndItsDerivatives) {
  const ModelCase& model_case = GetParam();
  const Model model(model_case);
  const int n = model.neq();
  const Seeds seeds(model_case.nbdirs, model_case.nbdirs0);
  const TestQuad h = hmat_quadruple(model, seeds, model_case.nbdirs, model_case.nbdirs0);
  TestQuad cofb_in(n * n, model_case.nbdirs, model_case.nbdirs0);
  std::mt19937 rng(1);
  cofb_in.randomize(rng);
  const TestQuad h_before = h;
  const Solution s = solve(h, n, cofb_in);
  for (auto [got, want] :
       {std::pair{&h.v, &h_before.v}, {&h.d0, &h_before.d0}, {&h.d, &h_before.d}, {&h.dd, &h_before.dd}})
    for (std::size_t i = 0; i < got->size(); ++i) ASSERT_TRUE(same_bits((*got)[i], (*want)[i]));
  EXPECT_EQ(s.printed, "");

  if (!model_case.unique) {
    for (int e = 0; e < n * n; ++e) EXPECT_TRUE(same_bits(s.cofb.v[e], cofb_in.v[e]));
    for (auto* c : {&s.cofb.d0, &s.cofb.d, &s.cofb.dd})
      for (double x : *c) EXPECT_EQ(x, 0.0);
    return;
  }
  EXPECT_EQ(s.info, 0);

  // cofb solves H_lag + H_cur·B + H_lead·B² = 0 to rounding.
  const Mat<double> b2 = ref::matmul(s.cofb.v, s.cofb.v, n, n, n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double r = h.v[i + n * j], scale = std::fabs(r);
      for (int l = 0; l < n; ++l) {
        r += h.v[i + n * (n + l)] * s.cofb.v[l + n * j] + h.v[i + n * (2 * n + l)] * b2[l + n * j];
        scale += std::fabs(h.v[i + n * (n + l)]) + std::fabs(h.v[i + n * (2 * n + l)]);
      }
      EXPECT_NEAR(r, 0.0, 1e-13 * scale) << i << "," << j;
    }

  // The known B(θ) with its exact derivatives.
  expect_companions(
      s.cofb, [&](int q, int p) { return model.at(seeds.theta(q, p)).second; }, 1e-9);

  // nlag and nlead are not read.
  const Solution other = solve(h, n, cofb_in, 4, -3);
  EXPECT_EQ(other.cofb.v, s.cofb.v);
  EXPECT_EQ(other.cofb.dd, s.cofb.dd);

  // Central differences along the seed directions, Richardson-extrapolated. With h = 2e-3 the
  // truncation error is of order h⁴ ≈ 2e-11 and rounding of order ε/h² ≈ 6e-11 times the
  // conditioning of the solution.
  const double worst = expect_companions_match_differences(
      model_case.nbdirs, model_case.nbdirs0, [&](int q, int p) { return s.cofb.hd_all(q, p); },
      [&](int q, double eps, int p, double del) { return cofb_at(model, seeds, q, p, eps, del); }, 2e-3, 1e-8, 1e-6);
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.2e", worst);
  RecordProperty("worst_fd_difference", figure);
}

INSTANTIATE_TEST_SUITE_P(
    Models, ModelSolution,
    testing::Values(
        ModelCase{"plain_n2", {{0.5}, {-0.3}}, {{1.6}, {2.5}}, {}, -1, true, 2, 3},
        ModelCase{"plain_pairs_n4", {{0.4, 0.3}, {0.6}, {-0.2}}, {{1.5, 0.8}, {2.2}, {-3.0}}, {}, -1, true, 2, 2},
        ModelCase{"exact_shift_n3", {{0.5}, {0.2}, {-0.4}}, {{1.7}, {2.4}, {3.1}}, {1}, -1, true, 2, 2},
        ModelCase{"two_exact_shifts_n5",
                  {{0.5}, {0.2, 0.4}, {-0.4}, {0.1}},
                  {{1.7}, {2.4}, {3.1}, {-1.9, 0.5}},
                  {0, 3},
                  -1,
                  true,
                  1,
                  2},
        ModelCase{"numeric_shift_n4", {{0.5}, {0.3}, {-0.6}, {0.1}}, {{1.4}, {2.0}, {2.6}, {-3.2}}, {2}, 0, true, 2, 2},
        ModelCase{"exact_and_numeric_n6",
                  {{0.5}, {0.3, 0.2}, {-0.6}, {0.1}, {0.7}},
                  {{1.4}, {2.0}, {2.6}, {-3.2}, {1.8, 0.6}},
                  {0, 4},
                  1,
                  true,
                  2,
                  1},
        ModelCase{"second_set_only_n3", {{0.5}, {0.2}, {-0.4}}, {{1.7}, {2.4}, {3.1}}, {}, -1, true, 2, 0},
        ModelCase{"indeterminate_n3", {{0.5}, {0.2}, {-0.4}}, {{1.7}, {0.6}, {3.1}}, {}, -1, false, 2, 2},
        ModelCase{"explosive_n3", {{0.5}, {1.3}, {-0.4}}, {{1.7}, {2.4}, {3.1}}, {}, -1, false, 2, 2},
        ModelCase{"explosive_with_shift_n3", {{0.5}, {1.3}, {-0.4}}, {{1.7}, {2.4}, {3.1}}, {2}, -1, false, 2, 2}),
    [](const testing::TestParamInfo<ModelCase>& i) { return i.param.name; });

TEST(ModelSolution, SingularConditionsAreReportedAndTheCallReturns) {
  // Row 1 has no lead and no current part, so both of its shifts land in qmat:
  // QR = [[0, 0], [1, 0]] is singular although the count of conditions is right.
  TestQuad h(12, 1, 1);
  h.fill(0.0);
  h.v = {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 4};
  const Solution s = solve(h, 2, TestQuad(4, 1, 1));
  EXPECT_EQ(s.printed, "  **** problems in reduced_form ****\r\n");
  EXPECT_EQ(s.info, 2);
}

TEST(ModelSolution, StaticEquationNeedsNoSchurStep) {
  // 0·x(t−1) + 2·x(t) = 0: after its shift every column of the companion matrix is inessential,
  // and the shifted row alone gives cofb = −h_lag/h_cur, derivatives of the zero lag included.
  TestQuad h(3, 2, 2);
  std::mt19937 rng(6);
  h.randomize(rng);
  h.v = {0.0, 2.0, 0.0};
  for (int m = 0; m < 2; ++m) h.d0[m + 2 * 2] = h.d[m + 2 * 2] = 0.0;
  for (int m = 0; m < 4; ++m) h.dd[m + 4 * 2] = 0.0;
  const Solution s = solve(h, 1, TestQuad(1, 2, 2));
  EXPECT_EQ(s.printed, "");
  EXPECT_EQ(s.info, 0);
  expect_companions(s.cofb, [&](int q, int p) { return std::vector<HD>{-h.hd(0, q, p) / h.hd(1, q, p)}; });
}

bool no_unique_solution(const Solution& s, const TestQuad& cofb_in) {
  for (std::size_t e = 0; e < cofb_in.v.size(); ++e)
    if (!same_bits(s.cofb.v[e], cofb_in.v[e])) return false;
  for (auto* c : {&s.cofb.d0, &s.cofb.d, &s.cofb.dd})
    for (double x : *c)
      if (x != 0.0) return false;
  return true;
}

TEST(ModelSolution, StorageFailuresEndWithoutASolution) {
  const Model model(ModelCase{"plain_n2", {{0.5}, {-0.3}}, {{1.6}, {2.5}}, {}, -1, true, 1, 1});
  const Seeds seeds(1, 1);
  const TestQuad h = hmat_quadruple(model, seeds, 1, 1), h_before = h;
  TestQuad cofb_in(4, 1, 1);
  cofb_in.fill(0.25);

  work::fail_acquisition_in(1);
  const Solution first = solve(h, 2, cofb_in);
  work::fail_acquisition_in(0);
  EXPECT_EQ(first.printed, " IN ZEM_DV_DV: unable to allocate memory\r\n");
  EXPECT_TRUE(no_unique_solution(first, cofb_in));

  // Every later acquisition in turn, until the call runs through: the input is never written,
  // and a failure of the driver's own storage or of the Schur step leaves no solution.
  const Solution normal = solve(h, 2, cofb_in);
  for (int n = 2;; ++n) {
    work::fail_acquisition_in(n);
    const Solution s = solve(h, 2, cofb_in);
    work::fail_acquisition_in(0);
    EXPECT_EQ(h.v, h_before.v);
    EXPECT_EQ(h.dd, h_before.dd);
    if (s.printed.empty()) {
      EXPECT_EQ(s.cofb.v, normal.cofb.v);
      EXPECT_EQ(s.cofb.dd, normal.cofb.dd);
      break;
    }
    const bool own = s.printed.find("IN ZEM_DV_DV") != std::string::npos,
               schur = s.printed.find("Could not allocate memeory***") != std::string::npos &&
                       s.printed.find("reduced_form_d") == std::string::npos;
    if (own || schur) {
      EXPECT_TRUE(no_unique_solution(s, cofb_in)) << n << ": " << s.printed;
    }
    ASSERT_LT(n, 2000);
  }
}

// Both equations are static (no lead), so the two exact shifts fill qmat and the model has a
// unique solution without any large root. When the companion-matrix builder gets no storage it
// reports no count of essential columns; taking that as none (ia = 0) would pass the uniqueness
// test and return a reduced form, but the call must end with no unique solution.
TEST(ModelSolution, CompanionMatrixWithoutStorageEndsWithoutASolution) {
  const Model model(ModelCase{"static_n2", {{0.5}, {-0.3}}, {{1.6}, {2.5}}, {0, 1}, -1, true, 1, 1});
  const Seeds seeds(1, 1);
  const TestQuad h = hmat_quadruple(model, seeds, 1, 1);
  TestQuad cofb_in(4, 1, 1);
  cofb_in.fill(0.25);
  const Solution normal = solve(h, 2, cofb_in);
  ASSERT_EQ(normal.printed, "");
  ASSERT_FALSE(no_unique_solution(normal, cofb_in));

  const std::string lines[] = {" **** COULD NOT ALLOCATE MEMORY ****\r\n",
                               " **** IN BUILD_A():: COULD NOT ALLOCATE MEMORY ****\r\n"};
  int seen[2] = {0, 0};
  for (int n = 1;; ++n) {
    work::fail_acquisition_in(n);
    const Solution s = solve(h, 2, cofb_in);
    work::fail_acquisition_in(0);
    if (s.printed.empty()) break;
    for (int l = 0; l < 2; ++l) {
      if (s.printed != lines[l]) continue;
      ++seen[l];
      EXPECT_TRUE(no_unique_solution(s, cofb_in)) << n << ": " << s.printed;
    }
    ASSERT_LT(n, 2000);
  }
  EXPECT_GT(seen[0], 0);  // its work arrays
  EXPECT_EQ(seen[1], 3);  // the flags of its search, the rows and the columns of the essential block
}

// Zeroed storage counts in the measured peak whether it comes from calloc (small arrays) or from
// mapped pages (large ones), and no longer once released.
TEST(ModelSolution, HeapPeakCountsZeroedStorage) {
  for (std::size_t count : {std::size_t(16), std::size_t(1) << 18}) {
    const std::size_t before = heap_peak::live_bytes();
    const std::size_t held = heap_peak::growth_of([&] {
      ZeroedReals z;
      ASSERT_TRUE(acquire(z, count));
      z.data()[count - 1] = 1.0;
    });
    EXPECT_EQ(held, count * sizeof(double)) << count;
    EXPECT_EQ(heap_peak::live_bytes(), before) << count;
  }
}

// The planned bytes against the storage a call really holds at its peak, for several direction
// counts. Two models of 12 equations between them reach the upper bound to within a kernel's
// scratch: a dense one without shifts has every column essential and as many stable roots as
// unstable ones, the Schur step that needs the most storage; the same model with a lead block of
// 3e-10 times its own (its rows sum to more than the exact-shift tolerance, its singular values are
// below condn) has all its rows shifted in one numeric round, beside the decomposition of the next
// lead block. Which of the two sets the peak depends on the direction counts. Smaller models and
// one with exact and numeric shifts hold less. Every call holds at least the lower bound.
TEST(ModelSolution, WorkStorageBytesBoundWhatTheCallHolds) {
  struct Case {
    std::string what;
    ModelCase model;
    double lead_scale;  // of the lead block, every member
    bool largest;       // among the models that reach the upper bound
  };
  const ModelCase dense4{
      "plain_pairs_n4", {{0.4, 0.3}, {0.6}, {-0.2}}, {{1.5, 0.8}, {2.2}, {-3.0}}, {}, -1, true, 0, 0};
  const ModelCase dense12{"plain_pairs_n12",
                          {{0.4, 0.3}, {0.6}, {-0.2}, {0.5, 0.1}, {-0.7}, {0.3}, {0.1}},
                          {{1.5, 0.8}, {2.2}, {-3.0}, {1.7, 0.4}, {2.8}, {-1.9}, {3.5}},
                          {},
                          -1,
                          true,
                          0,
                          0};
  const Case cases[] = {
      {"dense, 4 equations", dense4, 1.0, false},
      {"dense, 4 equations, lead block numerically zero", dense4, 3e-10, false},
      {"dense, 12 equations", dense12, 1.0, true},
      {"dense, 12 equations, lead block numerically zero", dense12, 3e-10, true},
      {"exact and numeric shifts",
       {"exact_and_numeric_n6",
        {{0.5}, {0.3, 0.2}, {-0.6}, {0.1}, {0.7}},
        {{1.4}, {2.0}, {2.6}, {-3.2}, {1.8, 0.6}},
        {0, 4},
        1,
        true,
        0,
        0},
       1.0,
       false},
  };
  const std::pair<int, int> directions[] = {{0, 0}, {1, 1}, {3, 2}, {2, 5}, {8, 8}, {16, 16}};
  for (const auto& [nbdirs, nbdirs0] : directions) {
    std::size_t largest_held = 0, largest_most = 0, largest_scratch = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + " nbdirs=" + std::to_string(nbdirs) + " nbdirs0=" + std::to_string(nbdirs0));
      const Model model(c.model);
      const int n = model.neq();
      TestQuad h = hmat_quadruple(model, Seeds(nbdirs, nbdirs0), nbdirs, nbdirs0);
      // The lead block (columns 2n+1..3n) of every member.
      const std::size_t lead = std::size_t(n) * 2 * n, block = std::size_t(n) * n;
      auto scale = [&](auto& member, std::size_t width) {
        for (std::size_t e = lead * width; e < (lead + block) * width; ++e) member[e] *= c.lead_scale;
      };
      scale(h.v, 1);
      scale(h.d0, nbdirs0);
      scale(h.d, nbdirs);
      scale(h.dd, std::size_t(nbdirs0) * nbdirs);
      TestQuad cofb(n * n, nbdirs, nbdirs0);
      int info = -77;
      OutputCapture quiet;
      const std::size_t held = heap_peak::growth_of([&] {
        ZEM_DV_DV(h.v.data(), h.d0.data(), h.d.data(), h.dd.data(), n, 1, 1, cofb.pv(), cofb.pd0(), cofb.pd(),
                  cofb.pdd(), 1.0E-9, 1.0000001, info, nbdirs, nbdirs0);
      });
      const std::string printed = quiet.text();
      ASSERT_EQ(info, 0) << printed;
      const std::size_t most = zem_dv_dv_work_bytes(n, nbdirs, nbdirs0);
      const std::size_t least = zem_dv_dv_work_bytes(n, nbdirs, nbdirs0, work::Extent::least);
      EXPECT_LE(least, held);
      EXPECT_LE(held, most);
      if (c.largest) {
        largest_held = std::max(largest_held, held);
        largest_most = most;
        largest_scratch = dv::kernel_scratch_bytes(3 * n, dv::Dirs(nbdirs, nbdirs0)).n;
      }
    }
    EXPECT_LE(largest_most, largest_held + largest_scratch) << "nbdirs=" << nbdirs << " nbdirs0=" << nbdirs0;
  }
}

}  // namespace
