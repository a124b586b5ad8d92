// Infinities and NaNs in the inputs of the filter follow the arithmetic of the recursion, with and
// without directions: the known zeros of F and Z, and the states that nothing depends on, keep an
// infinity or a NaN from nothing it would meet there. A NaN that reaches the innovation covariance
// fails the period (the determinant test fails on NaN); one that reaches only the innovation makes
// the results NaN (the sum test does not catch a NaN).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kalman_filter.h"
#include "quad_testing.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kLn2Pi = 1.8378770664093453;
constexpr double kDetFloor = 1.0000000000000324e-300;

// One observed variable, so that Omega is a scalar and the reference needs no factorisation.
struct Model {
  int ns, nper;
  TestQuad F, Q;
  std::vector<double> Z, zdata, xi10;
};

struct Result {
  double likel = kNaN;
  std::vector<double> grd, grdd;
};

Result run_filter(Model& m, int npresample) {
  Result r;
  r.grd.assign(m.F.nbdirs, kNaN);
  r.grdd.assign(std::size_t(m.F.nbdirs) * m.F.nbdirs0, kNaN);
  KALMAN_FILTER(m.F.pv(), m.F.pd0(), m.F.pd(), m.F.pdd(), m.ns, m.Z.data(), 1, m.zdata.data(), m.nper, m.xi10.data(),
                m.Q.pv(), m.Q.pd0(), m.Q.pd(), m.Q.pdd(), npresample, r.likel, r.grd.data(), r.grdd.data(), 1,
                m.F.nbdirs, m.F.nbdirs0);
  return r;
}

// A passive scalar times a hyper-dual: each member multiplied by c.
HD scaled(double c, const HD& x) { return {c * x.v, c * x.e1, c * x.e2, c * x.e12}; }

// 1/a as the solve with the identity forms it: the division step with x = 1 and zero companions,
// its zero terms kept (0·Inf is a NaN there too).
HD solve_inverse(const HD& a) {
  const double x = 1.0, xd0 = 0.0, xd = 0.0, xdd = 0.0, a2 = a.v * a.v;
  return {
      x / a.v, (xd0 * a.v - x * a.e1) / a2, (xd * a.v - x * a.e2) / a2,
      ((xd * a.e1 + xdd * a.v - xd0 * a.e2 - x * a.e12) * a2 - (xd * a.v - x * a.e2) * 2.0 * a.v * a.e1) / (a2 * a2)};
}

// The recursion on hyper-duals, every product dense (the zeros of F and Z multiplied like any other
// value), for one direction pair: minus the log-likelihood with its derivatives, or the failure value.
HD reference_filter(const Model& m, int npresample, int q, int p, bool& failed) {
  const int ns = m.ns;
  const std::vector<HD> F = m.F.hd_all(q, p), Q = m.Q.hd_all(q, p);
  auto product = [&](const std::vector<HD>& a, const std::vector<HD>& b, int n, int kk, int cols) {
    std::vector<HD> c(std::size_t(n) * cols);
    for (int j = 0; j < cols; ++j)
      for (int i = 0; i < n; ++i)
        for (int l = 0; l < kk; ++l) c[i + n * j] += a[i + n * l] * b[l + kk * j];
    return c;
  };
  std::vector<HD> Z(m.Z.begin(), m.Z.end()), x(m.xi10.begin(), m.xi10.end());
  x = product(F, x, ns, ns, 1);
  std::vector<HD> P = Q;
  const double c = -((1.0 * 0.5) * kLn2Pi);
  HD likel = 0.0;
  failed = false;
  for (int t = 2; t <= m.nper; ++t) {
    const std::vector<HD> PZ = product(P, Z, ns, ns, 1);
    const HD omega = product(Z, PZ, 1, ns, 1)[0];  // Zᵀ has the layout of Z for one column
    const HD u = HD(m.zdata[t - 1]) - product(Z, x, 1, ns, 1)[0];
    const HD oinv = solve_inverse(omega);
    if (t > npresample) {
      const HD qform = scaled(-0.5, u * oinv) * u;
      if (!(omega.v > kDetFloor)) {
        failed = true;
        return HD(LIKEL_FAIL);
      }
      const HD term = (HD(c) - scaled(0.5, log(omega))) + qform;
      if (likel.v + term.v > LIKEL_FAIL) {
        failed = true;
        return HD(LIKEL_FAIL);
      }
      likel = term + likel;
    }
    std::vector<HD> K(ns), Pf(std::size_t(ns) * ns);
    for (int i = 0; i < ns; ++i) K[i] = PZ[i] * oinv;
    for (int i = 0; i < ns; ++i) x[i] = x[i] + K[i] * u;
    for (int j = 0; j < ns; ++j)
      for (int i = 0; i < ns; ++i) {
        HD kzp = 0.0;
        for (int l = 0; l < ns; ++l) kzp += (K[i] * Z[l]) * P[l + ns * j];
        Pf[i + ns * j] = P[i + ns * j] - kzp;
      }
    x = product(F, x, ns, ns, 1);
    const std::vector<HD> FP = product(F, Pf, ns, ns, ns);
    for (int j = 0; j < ns; ++j)
      for (int i = 0; i < ns; ++i) {
        HD s = 0.0;
        for (int l = 0; l < ns; ++l) s += FP[i + ns * l] * F[j + ns * l];
        P[i + ns * j] = s + Q[i + ns * j];
      }
  }
  return -likel;
}

// A value against its reference: NaN for NaN, the same infinity, finite values close.
bool agrees(double got, double want) {
  if (std::isnan(want)) return std::isnan(got);
  if (std::isinf(want)) return got == want;
  return std::isfinite(got) && close_rel(got, want, 1e-9);
}

void expect_reference_results(Model& m, int npresample, const std::string& what) {
  const Result r = run_filter(m, npresample);
  const int n0 = m.F.nbdirs0, n1 = m.F.nbdirs;
  bool failed = false;
  const HD value = reference_filter(m, npresample, -1, -1, failed);
  EXPECT_TRUE(failed ? same_bits(r.likel, LIKEL_FAIL) : agrees(r.likel, value.v))
      << what << ": likel " << r.likel << ", want " << value.v;
  for (int p = 0; p < n1; ++p) {
    const HD h = reference_filter(m, npresample, -1, p, failed);
    EXPECT_TRUE(failed ? same_bits(r.grd[p], 0.0) : agrees(r.grd[p], h.e2))
        << what << ": grd " << p << " " << r.grd[p] << ", want " << h.e2;
    for (int q = 0; q < n0; ++q) {
      const HD hh = reference_filter(m, npresample, q, p, failed);
      EXPECT_TRUE(failed ? same_bits(r.grdd[q + n0 * p], 0.0) : agrees(r.grdd[q + n0 * p], hh.e12))
          << what << ": grdd " << q << "," << p << " " << r.grdd[q + n0 * p] << ", want " << hh.e12;
    }
  }
}

Model scalar_model(double f, double q, std::vector<double> zdata, int nbdirs, int nbdirs0) {
  Model m{1, int(zdata.size()), TestQuad(1, nbdirs, nbdirs0), TestQuad(1, nbdirs, nbdirs0), {1.0}, zdata, {0.0}};
  m.F.v[0] = f;
  m.Q.v[0] = q;
  return m;
}

struct DirCounts {
  int nbdirs, nbdirs0;
};
const DirCounts kDirections[] = {{0, 0}, {1, 1}, {2, 3}};

// A NaN in the data of a presample period reaches x(t|t) through the gain, and F = 0 meets it:
// x(t+1|t) is NaN, and so is the next innovation. An infinity in the data gives an infinite term,
// then the same NaN.
TEST(KalmanFilterNonFinite, ANonFiniteObservationReachesTheNextInnovationThroughAZeroF) {
  for (DirCounts dirs : kDirections) {
    Model nan_presample = scalar_model(0.0, 1.0, {0.0, kNaN, 0.5}, dirs.nbdirs, dirs.nbdirs0);
    EXPECT_TRUE(std::isnan(run_filter(nan_presample, 2).likel)) << dirs.nbdirs << "," << dirs.nbdirs0;
    expect_reference_results(nan_presample, 2, "NaN in a presample period");
    Model inf_data = scalar_model(0.0, 1.0, {0.0, kInf, 0.5}, dirs.nbdirs, dirs.nbdirs0);
    EXPECT_TRUE(std::isnan(run_filter(inf_data, 0).likel)) << dirs.nbdirs << "," << dirs.nbdirs0;
    expect_reference_results(inf_data, 0, "infinite observation");
  }
}

// Three states: state 0 is observed, state 2 is one that nothing depends on (a zero column of F in
// every member) and that is not observed, so the filter leaves it out of its products while every
// input is finite. An infinity or a NaN goes into one member of F, of Q (among the left-out states
// and elsewhere), of the data or of x(1|1).
Model three_states(int nbdirs, int nbdirs0, unsigned seed) {
  const int ns = 3;
  Model m{ns, 5, TestQuad(ns * ns, nbdirs, nbdirs0), TestQuad(ns * ns, nbdirs, nbdirs0), {1.0, 0.0, 0.0}, {}, {}};
  std::mt19937 rng(seed);
  m.F.randomize(rng, -0.3, 0.3);
  for (int i = 0; i < ns; ++i) m.F.zero_element(i + ns * 2);
  m.Q.randomize(rng, -0.1, 0.1);
  for (int i = 0; i < ns; ++i) m.Q.v[i + ns * i] += 1.0;
  for (int j = 0; j < ns; ++j)
    for (int i = 0; i < j; ++i) m.Q.v[i + ns * j] = m.Q.v[j + ns * i];
  std::normal_distribution<double> g;
  for (int t = 0; t < m.nper; ++t) m.zdata.push_back(g(rng));
  m.xi10.assign(ns, 0.0);
  return m;
}

enum class Where {
  F_reached,
  F_zero_column,
  Q_left_out,
  Q_reached,
  data_presample,
  data_counted,
  data_first,
  xi10_left_out
};

TEST(KalmanFilterNonFinite, AnInfinityOrNaNInEachInputAndMemberGivesTheResultsOfTheRecursion) {
  const char* names[] = {"F reached",      "F zero column", "Q left out",    "Q reached",
                         "data presample", "data counted",  "data period 1", "x(1|1) left out"};
  unsigned seed = 1;
  for (DirCounts dirs : kDirections)
    for (int w = 0; w < 8; ++w)
      for (int member = 0; member < 4; ++member)
        for (double special : {kInf, -kInf, kNaN}) {
          const Where where = Where(w);
          const bool on_data = where == Where::data_presample || where == Where::data_counted ||
                               where == Where::data_first || where == Where::xi10_left_out;
          if (on_data && member > 0) continue;  // no companions
          if ((member == 1 && dirs.nbdirs0 == 0) || (member == 2 && dirs.nbdirs == 0) ||
              (member == 3 && (dirs.nbdirs == 0 || dirs.nbdirs0 == 0)))
            continue;
          Model m = three_states(dirs.nbdirs, dirs.nbdirs0, seed++);
          auto poison = [&](TestQuad& t, int e) {
            double* at[] = {&t.v[e], t.d0.data() + std::size_t(t.nbdirs0) * e, t.d.data() + std::size_t(t.nbdirs) * e,
                            t.dd.data() + std::size_t(t.nbdirs0) * t.nbdirs * e};
            *at[member] = special;
          };
          const int npresample = 2;
          switch (where) {
            case Where::F_reached: poison(m.F, 1 + 3 * 0); break;
            case Where::F_zero_column: poison(m.F, 1 + 3 * 2); break;
            case Where::Q_left_out: poison(m.Q, 2 + 3 * 2); break;
            case Where::Q_reached: poison(m.Q, 1 + 3 * 1); break;
            case Where::data_presample: m.zdata[1] = special; break;
            case Where::data_counted: m.zdata[3] = special; break;
            case Where::data_first: m.zdata[0] = special; break;
            case Where::xi10_left_out: m.xi10[2] = special; break;
          }
          const std::string what = std::string(names[w]) + " member " + std::to_string(member) + " " +
                                   std::to_string(special) + " dirs " + std::to_string(dirs.nbdirs) + "," +
                                   std::to_string(dirs.nbdirs0);
          expect_reference_results(m, npresample, what);
        }
}

// With every input finite the states left out still give the results of the whole recursion.
TEST(KalmanFilterNonFinite, FiniteInputsWithStatesLeftOutGiveTheResultsOfTheRecursion) {
  for (DirCounts dirs : kDirections) {
    Model m = three_states(dirs.nbdirs, dirs.nbdirs0, 99);
    expect_reference_results(m, 2, "finite");
    const Result r = run_filter(m, 2);
    EXPECT_TRUE(std::isfinite(r.likel) && r.likel != LIKEL_FAIL);
  }
}

}  // namespace
