#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "accumulate.h"
#include "capture.h"
#include "dgemm_dv_dv.h"
#include "failure_value.h"
#include "finite_differences.h"
#include "heap_peak.h"
#include "kalman_filter.h"
#include "quad_testing.h"
#include "reference_algebra.h"
#include "work_storage.h"

namespace {

constexpr int kParams = 3;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class T>
using Mat = ref::Matrix<T>;  // column-major

// A state-space form that depends smoothly on kParams parameters θ:
//   F(θ) = F0 + θ0·θ1·F1 + θ2·F2,   Q(θ) = Q0 + B(θ)·B(θ)ᵀ,   B(θ) = B0 + θ0·B1 + θ1·θ2·B2.
struct Form {
  int ns = 0, nobs = 0, nper = 0;
  Mat<double> F0, F1, F2, Q0, B0, B1, B2, Z, zdata, xi10;
  std::vector<double> theta;

  template <class T>
  Mat<T> shock_impact(const std::vector<T>& th) const {
    Mat<T> B(B0.size());
    for (std::size_t e = 0; e < B.size(); ++e) B[e] = T(B0[e]) + th[0] * T(B1[e]) + th[1] * th[2] * T(B2[e]);
    return B;
  }

  template <class T>
  void at(const std::vector<T>& th, Mat<T>& F, Mat<T>& Q) const {
    const std::size_t n2 = std::size_t(ns) * ns;
    F.assign(n2, T(0.0));
    for (std::size_t e = 0; e < n2; ++e) F[e] = T(F0[e]) + th[0] * th[1] * T(F1[e]) + th[2] * T(F2[e]);
    const Mat<T> B = shock_impact(th);
    Q = ref::matmul(B, ref::transpose(B, ns, ns), ns, ns, ns);
    for (std::size_t e = 0; e < n2; ++e) Q[e] = Q[e] + T(Q0[e]);
  }
};

// The Gaussian log-likelihood of the periods t > npresample (t ≥ 2) by the textbook recursion.
// `min_det` receives the smallest determinant of a scored period.
template <class T>
T reference_loglik(const Form& f, const Mat<T>& F, const Mat<T>& Q, int npresample, double* min_det = nullptr) {
  const int ns = f.ns, nobs = f.nobs;
  Mat<T> x(f.xi10.begin(), f.xi10.end());
  Mat<T> xp = ref::matmul(F, x, ns, ns, 1), P = Q;
  T loglik(0.0);
  double smallest = std::numeric_limits<double>::infinity();
  for (int t = 2; t <= f.nper; ++t) {
    const Mat<T> zp = ref::matmul(f.Z, xp, nobs, ns, 1, true);
    Mat<T> u(nobs);
    for (int i = 0; i < nobs; ++i) u[i] = T(f.zdata[i + std::size_t(nobs) * (t - 1)]) - zp[i];
    const Mat<T> PZ = ref::matmul(P, f.Z, ns, ns, nobs);
    T det;
    Mat<T> omega_inv = ref::gauss_jordan_inverse(ref::matmul(f.Z, PZ, nobs, ns, nobs, true), nobs, &det);
    // A singular Ω leaves the identity in place of its inverse.
    if (value(det) == 0.0) omega_inv = ref::identity<T>(nobs);
    if (t > npresample) {
      const Mat<T> w = ref::matmul(omega_inv, u, nobs, nobs, 1);
      T quad(0.0);
      for (int i = 0; i < nobs; ++i) quad += u[i] * w[i];
      loglik += T(-0.5 * nobs * std::log(2 * M_PI)) - 0.5 * log(det) - 0.5 * quad;
      smallest = std::min(smallest, value(det));
    }
    const Mat<T> K = ref::matmul(PZ, omega_inv, ns, nobs, nobs);
    const Mat<T> Ku = ref::matmul(K, u, ns, nobs, 1);
    for (int i = 0; i < ns; ++i) x[i] = xp[i] + Ku[i];
    const Mat<T> KZtP = ref::matmul(ref::matmul(K, ref::transpose(f.Z, ns, nobs), ns, nobs, ns), P, ns, ns, ns);
    for (std::size_t e = 0; e < P.size(); ++e) P[e] = P[e] - KZtP[e];
    xp = ref::matmul(F, x, ns, ns, 1);
    P = ref::matmul(ref::matmul(F, P, ns, ns, ns), ref::transpose(F, ns, ns), ns, ns, ns);
    for (std::size_t e = 0; e < P.size(); ++e) P[e] = P[e] + Q[e];
  }
  if (min_det) *min_det = smallest;
  return loglik;
}

double loglik_at(const Form& f, const std::vector<double>& th, int npresample) {
  Mat<double> F, Q;
  f.at(th, F, Q);
  return reference_loglik(f, F, Q, npresample);
}

// The reference log-likelihood with its exact derivatives along s (e1), t (e2) and both (e12).
HD exact_derivatives(const Form& f, const std::vector<double>& s, const std::vector<double>& t, int npresample) {
  std::vector<HD> th(kParams);
  for (int k = 0; k < kParams; ++k) th[k] = HD(f.theta[k], s[k], t[k], 0.0);
  Mat<HD> F, Q;
  f.at(th, F, Q);
  return reference_loglik(f, F, Q, npresample);
}

// The directions of the two sets in parameter space: s(q), q < nbdirs0, and t(p), p < nbdirs.
struct Directions {
  std::vector<std::vector<double>> s, t;
};

// The quadruples of F and Q along the directions, exact (by hyper-dual evaluation of Form::at).
struct Quads {
  TestQuad F, Q;
};

Quads quadruples(const Form& f, const Directions& dirs) {
  const int n0 = int(dirs.s.size()), n1 = int(dirs.t.size()), elems = f.ns * f.ns;
  auto form_at = [&](int q, int p) {
    std::vector<HD> th(kParams);
    for (int k = 0; k < kParams; ++k)
      th[k] = HD(f.theta[k], q >= 0 ? dirs.s[q][k] : 0.0, p >= 0 ? dirs.t[p][k] : 0.0, 0.0);
    std::pair<Mat<HD>, Mat<HD>> fq;
    f.at(th, fq.first, fq.second);
    return fq;
  };
  return {quadruple_of(elems, n1, n0, [&](int q, int p) { return form_at(q, p).first; }),
          quadruple_of(elems, n1, n0, [&](int q, int p) { return form_at(q, p).second; })};
}

struct Result {
  double likel = kNaN;
  std::vector<double> grd, grdd;
};

Result run_filter(const Form& f, Quads& m, int npresample, int minimize_flag) {
  Result r;
  r.grd.assign(m.F.nbdirs, kNaN);
  r.grdd.assign(std::size_t(m.F.nbdirs) * m.F.nbdirs0, kNaN);
  KALMAN_FILTER(m.F.pv(), m.F.pd0(), m.F.pd(), m.F.pdd(), f.ns, f.Z.data(), f.nobs, f.zdata.data(), f.nper,
                f.xi10.data(), m.Q.pv(), m.Q.pd0(), m.Q.pd(), m.Q.pdd(), npresample, r.likel, r.grd.data(),
                r.grdd.data(), minimize_flag, m.F.nbdirs, m.F.nbdirs0);
  return r;
}

Mat<double> random_matrix(std::mt19937& rng, int rows, int cols, double scale) {
  std::normal_distribution<double> g;
  Mat<double> a(std::size_t(rows) * cols);
  for (double& x : a) x = scale * g(rng);
  return a;
}

// A random matrix of unit Frobenius norm, so of spectral norm at most 1.
Mat<double> unit_matrix(std::mt19937& rng, int n) {
  Mat<double> a = random_matrix(rng, n, n, 1.0);
  const double norm = std::sqrt(std::inner_product(a.begin(), a.end(), a.begin(), 0.0));
  for (double& x : a) x /= norm;
  return a;
}

// A stable form (‖F(θ)‖₂ ≤ 0.45 + 0.1·|θ0·θ1| + 0.1·|θ2| < 0.6 for |θ| ≤ 1) observed through
// nobs distinct states, with data simulated from it.
Form random_form(int ns, int nobs, unsigned seed) {
  std::mt19937 rng(seed);
  Form f;
  f.ns = ns;
  f.nobs = nobs;
  f.nper = 40;
  f.theta = {0.4, -0.7, 0.5};
  f.F0 = unit_matrix(rng, ns);
  f.F1 = unit_matrix(rng, ns);
  f.F2 = unit_matrix(rng, ns);
  for (double& x : f.F0) x *= 0.45;
  for (double& x : f.F1) x *= 0.1;
  for (double& x : f.F2) x *= 0.1;
  f.Q0.assign(std::size_t(ns) * ns, 0.0);
  f.B0 = random_matrix(rng, ns, ns, 0.5);
  f.B1 = random_matrix(rng, ns, ns, 0.2);
  f.B2 = random_matrix(rng, ns, ns, 0.2);
  std::vector<int> states(ns);
  std::iota(states.begin(), states.end(), 0);
  std::shuffle(states.begin(), states.end(), rng);
  f.Z.assign(std::size_t(ns) * nobs, 0.0);
  for (int j = 0; j < nobs; ++j) f.Z[states[j] + std::size_t(ns) * j] = 1.0;
  // Observed states driven mostly by one common shock, at scales growing by 2 from one to the
  // next, so that the factorisation of Omega interchanges rows.
  const Mat<double> common = random_matrix(rng, 1, ns, 0.5);
  for (int j = 0; j < nobs; ++j)
    for (int l = 0; l < ns; ++l) {
      double& b = f.B0[states[j] + std::size_t(ns) * l];
      b = 0.3 * b + std::ldexp(common[l], j);
    }

  f.xi10 = random_matrix(rng, ns, 1, 0.3);
  Mat<double> F, Q;
  f.at(f.theta, F, Q);
  const Mat<double> B = f.shock_impact(f.theta);
  f.zdata = random_matrix(rng, nobs, f.nper, 1.0);  // column 1 stays noise: it is never read
  Mat<double> x = f.xi10;
  for (int t = 2; t <= f.nper; ++t) {
    x = ref::matmul(F, x, ns, ns, 1);
    const Mat<double> w = ref::matmul(B, random_matrix(rng, ns, 1, 1.0), ns, ns, 1);
    for (int i = 0; i < ns; ++i) x[i] += w[i];
    const Mat<double> y = ref::matmul(f.Z, x, nobs, ns, 1, true);
    std::copy(y.begin(), y.end(), f.zdata.begin() + std::size_t(nobs) * (t - 1));
  }
  return f;
}

Directions random_directions(int nbdirs, int nbdirs0, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> g;
  auto one = [&] {
    std::vector<double> v(kParams);
    for (double& x : v) x = g(rng);
    return v;
  };
  Directions d;
  for (int q = 0; q < nbdirs0; ++q) d.s.push_back(one());
  for (int p = 0; p < nbdirs; ++p) d.t.push_back(one());
  return d;
}

std::vector<double> shifted(std::vector<double> th, const std::vector<double>& a, double ha,
                            const std::vector<double>& b = {}, double hb = 0.0) {
  for (int k = 0; k < kParams; ++k) th[k] += ha * a[k] + (b.empty() ? 0.0 : hb * b[k]);
  return th;
}

// Central differences of the reference log-likelihood along t (and s), extrapolated from the
// steps 2h and h: (4·D(h) − D(2h))/3 cancels the h² term of the error.
double loglik_first_difference(const Form& f, const std::vector<double>& t, double h, int npresample) {
  return first_difference([&](double k) { return Values{loglik_at(f, shifted(f.theta, t, k), npresample)}; }, 2 * h)[0];
}

double loglik_mixed_difference(const Form& f, const std::vector<double>& s, const std::vector<double>& t, double h,
                               int npresample) {
  return mixed_difference(
      [&](double a, double b) { return Values{loglik_at(f, shifted(f.theta, s, a, t, b), npresample)}; }, 2 * h)[0];
}

bool same_results(const Result& a, const Result& b) {
  auto same = [](const std::vector<double>& x, const std::vector<double>& y) {
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), same_bits);
  };
  return same_bits(a.likel, b.likel) && same(a.grd, b.grd) && same(a.grdd, b.grdd);
}

// ---- Agreement with an independent filter ----

struct Case {
  int ns, nobs, nbdirs, nbdirs0, npresample;
};

// The value against the plain filter, the derivatives against central differences of it along
// the directions, and against its exact hyper-dual derivatives. Distinct direction counts
// (2 and 3, 3 and 2) show that the two sets are never interchanged.
TEST(KalmanFilter, AgreesWithAnIndependentFilterAndItsFiniteDifferences) {
  const Case cases[] = {{5, 1, 2, 3, 0},  {9, 2, 3, 2, 4}, {14, 3, 1, 1, 10},
                        {20, 4, 2, 3, 1}, {7, 2, 0, 2, 0}, {6, 3, 2, 0, 0}};
  // Extrapolated central differences with h = 1e-3: truncation O(h⁴) ~ 1e-12·|L⁽⁵⁾|, rounding
  // ~ε·|L|/h ~ 1e-10 for the gradient and ~ε·|L|/h² ~ 1e-7 for the mixed differences, with
  // |L| ≲ 300. Observed: up to 6e-10 and 5e-8 relative; the tolerances leave a margin of 20.
  const double h = 1e-3, tol_grd = 1e-8, tol_grdd = 1e-6;
  for (const Case& c : cases) {
    SCOPED_TRACE("ns=" + std::to_string(c.ns) + " nobs=" + std::to_string(c.nobs));
    const Form f = random_form(c.ns, c.nobs, 100 + c.ns);
    const Directions dirs = random_directions(c.nbdirs, c.nbdirs0, 7 * c.ns);
    Quads m = quadruples(f, dirs);
    const Result r = run_filter(f, m, c.npresample, 1);

    const double want = loglik_at(f, f.theta, c.npresample);
    EXPECT_TRUE(close_rel(r.likel, -want, 1e-12)) << r.likel << " vs " << -want;

    const std::vector<double> none(kParams, 0.0);
    for (int p = 0; p < c.nbdirs; ++p) {
      const auto& t = dirs.t[p];
      EXPECT_TRUE(close_rel(r.grd[p], -exact_derivatives(f, none, t, c.npresample).e2, 1e-10)) << "p=" << p;
      const double fd = loglik_first_difference(f, t, h, c.npresample);
      EXPECT_TRUE(close_rel(r.grd[p], -fd, tol_grd)) << "p=" << p << ": " << r.grd[p] << " vs " << -fd;
      for (int q = 0; q < c.nbdirs0; ++q) {
        const auto& s = dirs.s[q];
        const double fdd = loglik_mixed_difference(f, s, t, h, c.npresample);
        const double got = r.grdd[q + std::size_t(c.nbdirs0) * p];
        EXPECT_TRUE(close_rel(got, -fdd, tol_grdd)) << "q=" << q << " p=" << p << ": " << got << " vs " << -fdd;

        const double exact = exact_derivatives(f, s, t, c.npresample).e12;
        EXPECT_TRUE(close_rel(got, -exact, 1e-10)) << "q=" << q << " p=" << p << ": " << got << " vs " << -exact;
      }
    }
  }
}

// States on which no state depends (zero columns of F in every member) and that are not observed
// drop out of the likelihood, and so do those on which only states that drop out depend: the filter
// forms its products only on the states that matter. The results still agree with the independent
// filter. An infinity or NaN in Q among the states that drop out reaches Omega through the zeros of
// Z, as the arithmetic of the recursion says: the period fails.
// The observed states of a form, ascending.
std::vector<int> observed_states(const Form& f) {
  std::vector<int> observed;
  for (int o = 0; o < f.nobs; ++o)
    for (int i = 0; i < f.ns; ++i)
      if (f.Z[i + std::size_t(f.ns) * o] != 0.0) observed.push_back(i);
  return observed;
}

bool holds(const std::vector<int>& set, int x) { return std::find(set.begin(), set.end(), x) != set.end(); }

// F(i, l) set to zero in every member.
void no_dependence(Form& f, int i, int l) {
  for (Mat<double>* m : {&f.F0, &f.F1, &f.F2}) (*m)[i + std::size_t(f.ns) * l] = 0.0;
}

// The likelihood and its derivatives against the independent filter.
void expect_independent_results(const Form& f, Quads& m, const Directions& dirs) {
  const int nbdirs = int(dirs.t.size()), nbdirs0 = int(dirs.s.size());
  const std::vector<double> none(kParams, 0.0);
  const Result r = run_filter(f, m, 2, 1);
  EXPECT_TRUE(close_rel(r.likel, -loglik_at(f, f.theta, 2), 1e-12));
  for (int p = 0; p < nbdirs; ++p) {
    EXPECT_TRUE(close_rel(r.grd[p], -exact_derivatives(f, none, dirs.t[p], 2).e2, 1e-10)) << p;
    for (int q = 0; q < nbdirs0; ++q)
      EXPECT_TRUE(close_rel(r.grdd[q + nbdirs0 * p], -exact_derivatives(f, dirs.s[q], dirs.t[p], 2).e12, 1e-10));
  }
}

TEST(KalmanFilter, StatesThatNothingReachesAreLeftOut) {
  Form f = random_form(12, 2, 61);
  const std::vector<int> observed = observed_states(f);
  std::vector<int> unlagged;  // four unobserved states and one observed one
  for (int l = 0; l < f.ns && unlagged.size() < 4; ++l)
    if (!holds(observed, l)) unlagged.push_back(l);
  unlagged.push_back(observed[0]);
  for (int l : unlagged)
    for (int i = 0; i < f.ns; ++i) no_dependence(f, i, l);
  // One more unobserved state, on which only the first unlagged one depends.
  int only_by_dropped = -1;
  for (int l = 0; l < f.ns && only_by_dropped < 0; ++l)
    if (!holds(observed, l) && !holds(unlagged, l)) only_by_dropped = l;
  ASSERT_GE(only_by_dropped, 0);
  for (int i = 0; i < f.ns; ++i)
    if (i != unlagged[0]) no_dependence(f, i, only_by_dropped);
  for (auto [nbdirs, nbdirs0] : {std::pair{3, 2}, std::pair{0, 2}, std::pair{0, 0}}) {
    const Directions dirs = random_directions(nbdirs, nbdirs0, 5);
    Quads m = quadruples(f, dirs);
    expect_independent_results(f, m, dirs);
    // Q between two unobserved states on which nothing depends, and its companions.
    const int a = unlagged[0], b = unlagged[1];
    for (auto [i, j] : {std::pair{a, b}, std::pair{b, a}, std::pair{a, a}}) {
      const std::size_t e = i + std::size_t(f.ns) * j;
      m.Q.v[e] = kNaN;
      if (nbdirs0 > 0) m.Q.d0[nbdirs0 * e] = std::numeric_limits<double>::infinity();
      if (nbdirs > 0) m.Q.dd[nbdirs * nbdirs0 * (e + 1) - 1] = kNaN;
    }
    expect_failure_value(run_filter(f, m, 2, 1));
  }
}

// A chain: the observed state depends on itself and on a, a on b, b on itself, and the two other
// states on every state. The likelihood reaches the observed state, a and b, the last only through
// a; the other two drop out although states depend on them (each other).
TEST(KalmanFilter, StatesReachedThroughAChainAreKept) {
  Form f = random_form(5, 1, 73);
  const int o = observed_states(f)[0];
  std::vector<int> others;
  for (int l = 0; l < f.ns; ++l)
    if (l != o) others.push_back(l);
  const int a = others[1], b = others[0];  // b before a: one pass over the states would not reach b
  for (int l = 0; l < f.ns; ++l) {
    if (l != o && l != a) no_dependence(f, o, l);
    if (l != b) no_dependence(f, a, l);
    if (l != b) no_dependence(f, b, l);
  }
  for (auto [nbdirs, nbdirs0] : {std::pair{2, 3}, std::pair{0, 0}}) {
    const Directions dirs = random_directions(nbdirs, nbdirs0, 7);
    Quads m = quadruples(f, dirs);
    expect_independent_results(f, m, dirs);
  }
}

// Given the impact of the shocks B, the filter forms Q = B·Bᵀ where it reads it and gives the results
// of forming Q in full first, bit for bit: with states that drop out, with a member of B so large
// that Q overflows among them (beyond the bound under which Q is sure to be finite), and with a NaN
// in B or in the data.
TEST(KalmanFilter, QFormedFromTheImpactGivesTheResultsOfTheWholeQ) {
  Form f = random_form(9, 2, 83);
  const std::vector<int> observed = observed_states(f);
  std::vector<int> unlagged;
  for (int l = 0; l < f.ns && unlagged.size() < 3; ++l)
    if (!holds(observed, l)) unlagged.push_back(l);
  for (int l : unlagged)
    for (int i = 0; i < f.ns; ++i) no_dependence(f, i, l);
  const int nerr = 3;
  enum class Case { finite, beyond_the_bound, nan_in_b, nan_in_data };
  for (auto [nbdirs, nbdirs0] : {std::pair{2, 3}, std::pair{0, 0}})
    for (Case c : {Case::finite, Case::beyond_the_bound, Case::nan_in_b, Case::nan_in_data}) {
      SCOPED_TRACE("case " + std::to_string(int(c)) + ", nbdirs " + std::to_string(nbdirs));
      const Directions dirs = random_directions(nbdirs, nbdirs0, 9);
      Quads m = quadruples(f, dirs);
      TestQuad b(f.ns * nerr, nbdirs, nbdirs0);
      std::mt19937 rng(31);
      b.randomize(rng, -0.5, 0.5);
      Form g = f;
      if (c == Case::beyond_the_bound) b.v[unlagged[0]] = 0x1p520;  // Q overflows where states drop out
      if (c == Case::nan_in_b) b.v[unlagged[1] + f.ns] = kNaN;
      if (c == Case::nan_in_data) g.zdata[f.nobs * 5] = kNaN;
      TestQuad q(f.ns * f.ns, nbdirs, nbdirs0);
      q.fill(0.0);
      const dv::Operand bo{{b.v.data(), b.d0.data(), b.d.data(), b.dd.data()}, f.ns, nerr, f.ns};
      dv::scaled_product("N", "T", 1.0, bo, bo, 0.0, {{q.pv(), q.pd0(), q.pd(), q.pdd()}, f.ns, f.ns, f.ns},
                         dv::Dirs(nbdirs, nbdirs0));
      m.Q = q;
      const Result whole = run_filter(g, m, 2, 1);
      Result r;
      r.grd.assign(nbdirs, kNaN);
      r.grdd.assign(std::size_t(nbdirs) * nbdirs0, kNaN);
      TestQuad formed(f.ns * f.ns, nbdirs, nbdirs0);
      formed.fill(0.0);
      kalman_filter_of_impact(m.F.pv(), m.F.pd0(), m.F.pd(), m.F.pdd(), g.ns, g.Z.data(), g.nobs, g.zdata.data(),
                              g.nper, g.xi10.data(), b.pv(), b.pd0(), b.pd(), b.pdd(), nerr, formed.pv(), formed.pd0(),
                              formed.pd(), formed.pdd(), 2, r.likel, r.grd.data(), r.grdd.data(), 1, nbdirs, nbdirs0);
      EXPECT_TRUE(same_results(r, whole)) << r.likel << " where " << whole.likel;
      if (c == Case::finite)  // Q between two states that drop out is left unformed
        EXPECT_TRUE(same_bits(formed.v[unlagged[0] + f.ns * unlagged[1]], 0.0));
      else if (c == Case::beyond_the_bound)
        expect_same_quad(formed, q);
    }
}

TEST(KalmanFilter, AnyOtherMinimizeFlagGivesTheExactNegation) {
  const Form f = random_form(6, 2, 11);
  Quads m = quadruples(f, random_directions(2, 3, 12));
  const Result minimized = run_filter(f, m, 0, 1);
  for (int flag : {0, 2}) {
    Result r = run_filter(f, m, 0, flag);
    r.likel = -r.likel;
    for (double& g : r.grd) g = -g;
    for (double& g : r.grdd) g = -g;
    EXPECT_TRUE(same_results(r, minimized)) << "minimize_flag " << flag;
  }
}

// ---- Which periods count ----

TEST(KalmanFilter, NoScoredPeriodGivesZerosNegatedWhenMinimizing) {
  Form f = random_form(5, 2, 21);
  Quads m = quadruples(f, random_directions(2, 3, 22));
  struct Span {
    int nper, npresample;
  };
  for (Span s : {Span{1, 0}, Span{0, 0}, Span{-3, 0}, Span{40, 40}, Span{40, 55}})
    for (int flag : {1, 0}) {
      f.nper = s.nper;
      const Result r = run_filter(f, m, s.npresample, flag);
      const double zero = flag == 1 ? -0.0 : 0.0;
      SCOPED_TRACE("nper=" + std::to_string(s.nper) + " npresample=" + std::to_string(s.npresample));
      EXPECT_TRUE(same_bits(r.likel, zero));
      for (double g : r.grd) EXPECT_TRUE(same_bits(g, zero));
      for (double g : r.grdd) EXPECT_TRUE(same_bits(g, zero));
    }
}

TEST(KalmanFilter, PresampleOfOneZeroOrNegativeScoresEveryPeriod) {
  const Form f = random_form(5, 2, 31);
  Quads m = quadruples(f, random_directions(2, 3, 32));
  const Result one = run_filter(f, m, 1, 1);
  EXPECT_TRUE(same_results(run_filter(f, m, 0, 1), one));
  EXPECT_TRUE(same_results(run_filter(f, m, -7, 1), one));
  EXPECT_TRUE(close_rel(one.likel, -loglik_at(f, f.theta, 1), 1e-12));
}

TEST(KalmanFilter, DataOfPeriodOneAreNeverReadButLaterNaNsPropagate) {
  Form f = random_form(5, 3, 41);
  Quads m = quadruples(f, random_directions(2, 3, 42));
  const Result plain = run_filter(f, m, 3, 1);
  for (int i = 0; i < f.nobs; ++i) f.zdata[i] = kNaN;
  EXPECT_TRUE(same_results(run_filter(f, m, 3, 1), plain));

  f.zdata[1 + std::size_t(f.nobs) * 4] = kNaN;  // period 5, scored
  const Result r = run_filter(f, m, 3, 1);
  EXPECT_TRUE(std::isnan(r.likel));
  for (double g : r.grd) EXPECT_TRUE(std::isnan(g));
  for (double g : r.grdd) EXPECT_TRUE(std::isnan(g));
}

// ---- Failing periods ----

// Two states, the first observed. Its noise variance is negative, or zero with a nonzero
// covariance with the second state: Ω of period 2 is negative or singular, the later ones positive.
Form failing_first_period(bool singular) {
  Form f = random_form(2, 1, 51);
  f.F0 = {0.3, 0.0, 0.9, 0.5};
  f.F1 = {0.1, 0.0, 0.0, 0.0};
  f.F2 = {0.0, 0.1, 0.0, 0.0};
  f.Z = {1.0, 0.0};
  if (singular) {  // B without a first row keeps Q(1, 1) exactly at 0
    f.Q0 = {0.0, 0.3, 0.3, 0.5};
    f.B0 = {0.0, 0.2, 0.0, 0.7};
    f.B1 = {0.0, 0.01, 0.0, 0.03};
    f.B2 = {0.0, 0.02, 0.0, 0.0};
  } else {
    f.Q0 = {-0.3, 0.0, 0.0, 0.5};
    f.B0 = {0.1, 0.0, 0.05, 0.7};
    f.B1 = {0.02, 0.01, 0.0, 0.03};
    f.B2 = {0.0, 0.02, 0.01, 0.0};
  }
  return f;
}

// With minimize_flag 1 the failure value is final. Otherwise period 2 adds nothing, the later
// periods are summed and nothing is negated; a singular Ω (a zero pivot) leaves the identity as
// its inverse in that period's update.
TEST(KalmanFilter, FailingPeriodTwo) {
  for (bool singular : {false, true}) {
    SCOPED_TRACE(singular ? "singular" : "negative");
    const Form f = failing_first_period(singular);
    const Directions dirs = random_directions(2, 3, 52);
    Quads m = quadruples(f, dirs);
    ASSERT_TRUE(singular ? m.Q.v[0] == 0.0 : m.Q.v[0] < 0.0);

    expect_failure_value(run_filter(f, m, 0, 1));

    double min_det = 0.0;
    Mat<double> F, Q;
    f.at(f.theta, F, Q);
    reference_loglik(f, F, Q, 2, &min_det);
    ASSERT_GT(min_det, 0.0) << "the later periods must be scorable";
    const Result r = run_filter(f, m, 0, 0);
    EXPECT_TRUE(close_rel(r.likel, loglik_at(f, f.theta, 2), 1e-12));
    for (int p = 0; p < 2; ++p)
      for (int q = 0; q < 3; ++q) {
        const HD exact = exact_derivatives(f, dirs.s[q], dirs.t[p], 2);
        EXPECT_TRUE(close_rel(r.grd[p], exact.e2, 1e-10));
        EXPECT_TRUE(close_rel(r.grdd[q + 3 * p], exact.e12, 1e-10));
      }
  }
}

// Every state observed (Z = I), F = 0, x = 0: period 2 has Ω = Q0 and u = y.
Form observed_directly(const Mat<double>& q0, const Mat<double>& y) {
  Form f;
  f.ns = f.nobs = int(y.size());
  f.nper = 2;
  f.theta = {0.0, 0.0, 0.0};
  f.F0 = f.F1 = f.F2 = f.B0 = f.B1 = f.B2 = Mat<double>(q0.size(), 0.0);
  f.Q0 = q0;
  f.Z = Mat<double>(q0.size(), 0.0);
  for (int i = 0; i < f.ns; ++i) f.Z[i + std::size_t(f.ns) * i] = 1.0;
  f.xi10 = Mat<double>(y.size(), 0.0);
  f.zdata = Mat<double>(y.size(), kNaN);
  f.zdata.insert(f.zdata.end(), y.begin(), y.end());
  return f;
}

// With det Ω = 1 and u = 0 the result is the constant alone: nobs·½·ln 2π as stored. The second
// Omega needs a row interchange, whose sign turns the product of U's diagonal, −1, into 1.
TEST(KalmanFilter, ConstantTermAndPivotSign) {
  const double half_ln_2pi = 0.5 * 1.8378770664093453;
  const std::pair<Mat<double>, int> cases[] = {{{1.0}, 1}, {{1.0, 2.0, 2.0, 5.0}, 2}, {{1, 0, 0, 0, 1, 0, 0, 0, 1}, 3}};
  for (const auto& [q0, nobs] : cases) {
    const Form f = observed_directly(q0, Mat<double>(nobs, 0.0));
    Quads m = quadruples(f, random_directions(2, 3, 55));
    EXPECT_EQ(run_filter(f, m, 0, 1).likel, double(nobs) * half_ln_2pi) << "nobs=" << nobs;
  }
}

TEST(KalmanFilter, DeterminantMustExceedTheFloor) {
  const double floor = 1.0000000000000324e-300;
  const double just_above = std::nextafter(floor, 1.0);
  for (double q : {floor, std::nextafter(floor, 0.0), 0.0, -1.0, kNaN}) {
    const Form f = observed_directly({q}, {0.0});
    Quads m = quadruples(f, random_directions(1, 1, 61));
    SCOPED_TRACE(q);
    expect_failure_value(run_filter(f, m, 0, 1));
  }
  const Form f = observed_directly({just_above}, {0.0});
  Quads m = quadruples(f, random_directions(1, 1, 61));
  const double c = -((1.0 * 0.5) * 1.8378770664093453);
  EXPECT_EQ(run_filter(f, m, 0, 1).likel, -(c - 0.5 * std::log(just_above)));
}

// Both states observed, Q = −I: Ω = −I has determinant 1 and Ω⁻¹ = −I, so with u = (2v, 2w)
// the quadratic form is v·(2v) + w·(2w), and the term rounds to it. v brings the sum just below
// the bound and w makes up the rest.
TEST(KalmanFilter, SumEqualToTheFailureValueStillCounts) {
  auto qform = [](double v, double w) { return v * (2 * v) + w * (2 * w); };
  double v = std::sqrt(LIKEL_FAIL / 2);
  while (!(v * (2 * v) < LIKEL_FAIL)) v = std::nextafter(v, 0.0);
  const double w = std::sqrt((LIKEL_FAIL - v * (2 * v)) / 2);
  ASSERT_EQ(qform(v, w), LIKEL_FAIL);
  double above = v;
  while (!(qform(above, w) > LIKEL_FAIL)) above = std::nextafter(above, 1e300);

  const Mat<double> minus_identity{-1.0, 0.0, 0.0, -1.0};
  const Form at_bound = observed_directly(minus_identity, {2 * v, 2 * w});
  const Form over = observed_directly(minus_identity, {2 * above, 2 * w});
  Quads m = quadruples(at_bound, random_directions(1, 1, 71));
  EXPECT_EQ(run_filter(at_bound, m, 0, 0).likel, LIKEL_FAIL);
  EXPECT_EQ(run_filter(at_bound, m, 0, 1).likel, -LIKEL_FAIL);
  expect_failure_value(run_filter(over, m, 0, 1));
  EXPECT_EQ(run_filter(over, m, 0, 0).likel, 0.0);
}

// ---- Work storage ----

TEST(KalmanFilter, StorageFailureIsReportedAndGivesTheFailureValue) {
  const Form f = random_form(5, 2, 81);
  Quads m = quadruples(f, random_directions(2, 3, 82));
  for (int n : {1, 40}) {
    work::fail_acquisition_in(n);
    OutputCapture captured_out;
    const Result r = run_filter(f, m, 0, 1);
    const std::string out = captured_out.text();
    work::fail_acquisition_in(0);
    EXPECT_EQ(out, " \r\n ***In Kalman Filter: Could not allocate memory***\r\n");
    expect_failure_value(r);
  }
}

// The products' scratch is acquired once per call, ahead of everything else the kernels acquire;
// when it cannot be had, each product acquires its own and the results are the same bits. F with
// zero columns makes the products form their results in part.
TEST(KalmanFilter, WithoutTheProductsScratchTheResultsAreTheSame) {
  Form f = random_form(9, 3, 83);
  for (int l : {2, 5})
    for (int i = 0; i < f.ns; ++i)
      for (Mat<double>* m : {&f.F0, &f.F1, &f.F2}) (*m)[i + std::size_t(f.ns) * l] = 0.0;
  for (auto [nbdirs, nbdirs0] : {std::pair{3, 2}, std::pair{0, 0}}) {
    Quads m = quadruples(f, random_directions(nbdirs, nbdirs0, 84));
    const Result lent = run_filter(f, m, 2, 1);
    work::fail_kernel_acquisition_in(1);
    const Result own = run_filter(f, m, 2, 1);
    work::fail_kernel_acquisition_in(0);
    EXPECT_LT(lent.likel, LIKEL_FAIL) << nbdirs;
    EXPECT_TRUE(same_results(own, lent)) << nbdirs;
  }
}

TEST(KalmanFilter, WithoutStatesOrObservationsTheEvaluationFails) {
  Form f = random_form(3, 1, 91);
  Quads m = quadruples(f, random_directions(2, 3, 92));
  for (auto [ns, nobs] : {std::pair{0, 1}, std::pair{3, 0}}) {
    Result r;
    r.grd.assign(2, kNaN);
    r.grdd.assign(6, kNaN);
    KALMAN_FILTER(m.F.pv(), m.F.pd0(), m.F.pd(), m.F.pdd(), ns, f.Z.data(), nobs, f.zdata.data(), f.nper, f.xi10.data(),
                  m.Q.pv(), m.Q.pd0(), m.Q.pd(), m.Q.pdd(), 0, r.likel, r.grd.data(), r.grdd.data(), 1, 2, 3);
    expect_failure_value(r);
  }
}

// The planned bytes against the heap a call really holds at its peak. Every array of the filter has
// a size fixed by ns, nobs and the direction counts; what the bound holds beyond the peak is the
// unused part of one kernel's scratch allowance, the same for every size with the same direction
// counts up to the kernel's index lists (12 bytes per state). Without that allowance the bound is
// what every call holds.
TEST(KalmanFilter, WorkStorageBytesMatchWhatTheCallHolds) {
  const Case cases[] = {{20, 4, 2, 3, 1}, {40, 7, 2, 3, 1}, {12, 5, 2, 3, 0}, {9, 2, 0, 0, 0},  {30, 2, 0, 0, 0},
                        {6, 3, 1, 4, 0},  {25, 1, 1, 4, 0}, {10, 3, 8, 8, 0}, {18, 4, 8, 8, 0}, {8, 2, 16, 16, 0}};
  struct Seen {
    int ns, nbdirs, nbdirs0;
    std::size_t slack;
  };
  std::vector<Seen> seen;
  for (const Case& c : cases) {
    SCOPED_TRACE("ns=" + std::to_string(c.ns) + " nobs=" + std::to_string(c.nobs));
    const Form f = random_form(c.ns, c.nobs, 100 + c.ns);
    Quads m = quadruples(f, random_directions(c.nbdirs, c.nbdirs0, 7 * c.ns));
    std::vector<double> grd(c.nbdirs), grdd(std::size_t(c.nbdirs) * c.nbdirs0);
    double likel = 0.0;
    const std::size_t held = heap_peak::growth_of([&] {
      KALMAN_FILTER(m.F.pv(), m.F.pd0(), m.F.pd(), m.F.pdd(), f.ns, f.Z.data(), f.nobs, f.zdata.data(), f.nper,
                    f.xi10.data(), m.Q.pv(), m.Q.pd0(), m.Q.pd(), m.Q.pdd(), c.npresample, likel, grd.data(),
                    grdd.data(), 1, c.nbdirs, c.nbdirs0);
    });
    ASSERT_LT(likel, LIKEL_FAIL);
    const std::size_t bound = kalman_filter_work_bytes(c.ns, c.nobs, c.nbdirs, c.nbdirs0);
    ASSERT_LE(held, bound);
    EXPECT_LE(bound - held, dv::kernel_scratch_bytes(c.ns, dv::Dirs(c.nbdirs, c.nbdirs0)).n);
    EXPECT_LE(kalman_filter_work_bytes(c.ns, c.nobs, c.nbdirs, c.nbdirs0, work::Extent::least), held);
    for (const Seen& s : seen)
      if (s.nbdirs == c.nbdirs && s.nbdirs0 == c.nbdirs0) {
        const std::size_t apart = std::max(s.slack, bound - held) - std::min(s.slack, bound - held);
        EXPECT_LE(apart, 12 * std::size_t(std::max(s.ns, c.ns))) << "against ns=" << s.ns;
      }
    seen.push_back({c.ns, c.nbdirs, c.nbdirs0, bound - held});
  }
}

}  // namespace
