// Central differences with Richardson extrapolation, the oracle for companions of routines with
// LAPACK inside (decompositions) where no hyper-dual reference can follow the library.
//
// With steps h and h/2 the extrapolation (4·D(h/2) − D(h))/3 cancels the h² term of the central
// difference: the truncation error is O(h⁴) times fifth derivatives, the rounding about ε/h
// (first differences) and ε/h² (mixed) times the size and conditioning of the function.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "hyperdual.h"

using Values = std::vector<double>;

inline Values richardson(const Values& big_step, const Values& small_step) {
  Values out(big_step.size());
  for (std::size_t e = 0; e < out.size(); ++e) out[e] = (4 * small_step[e] - big_step[e]) / 3;
  return out;
}

// d f(s)/ds at 0 for a vector-valued f.
template <class F>
Values first_difference(const F& f, double h) {
  auto central = [&](double k) {
    const Values plus = f(k), minus = f(-k);
    Values d(plus.size());
    for (std::size_t e = 0; e < d.size(); ++e) d[e] = (plus[e] - minus[e]) / (2 * k);
    return d;
  };
  return richardson(central(h), central(h / 2));
}

// ∂² f(s, t)/∂s∂t at 0 for a vector-valued f.
template <class F>
Values mixed_difference(const F& f, double h) {
  auto central = [&](double k) {
    const Values pp = f(k, k), pm = f(k, -k), mp = f(-k, k), mm = f(-k, -k);
    Values d(pp.size());
    for (std::size_t e = 0; e < d.size(); ++e) d[e] = (pp[e] - pm[e] - mp[e] + mm[e]) / (4 * k * k);
    return d;
  };
  return richardson(central(h), central(h / 2));
}

// Compares, for every direction q of the first set and p of the second (−1: the set is empty),
// the hyper-dual parts of `exact(q, p)` (a vector of HD) with differences of the value-only
// `at(q, s, p, t)`, the function at s along direction q and t along direction p: e1 with the
// first difference in s, e2 with that in t, e12 with the mixed one. Returns the largest
// difference seen.
template <class Exact, class At>
double expect_companions_match_differences(int nbdirs, int nbdirs0, const Exact& exact, const At& at, double h,
                                           double tol_first, double tol_mixed) {
  double worst = 0;
  auto compare = [&](double got, double want, double tol, const std::string& what) {
    EXPECT_NEAR(got, want, tol) << what;
    worst = std::max(worst, std::fabs(got - want));
  };
  auto check = [&](int q, int p) {
    const std::vector<HD> got = exact(q, p);
    const std::string pair = " q=" + std::to_string(q) + " p=" + std::to_string(p) + " e=";
    if (q >= 0 && p <= 0) {  // once for each q
      const Values d = first_difference([&](double s) { return at(q, s, -1, 0.0); }, h);
      for (std::size_t e = 0; e < d.size(); ++e)
        compare(got[e].e1, d[e], tol_first, "first set" + pair + std::to_string(e));
    }
    if (p >= 0 && q <= 0) {  // once for each p
      const Values d = first_difference([&](double t) { return at(-1, 0.0, p, t); }, h);
      for (std::size_t e = 0; e < d.size(); ++e)
        compare(got[e].e2, d[e], tol_first, "second set" + pair + std::to_string(e));
    }
    if (q >= 0 && p >= 0) {
      const Values d = mixed_difference([&](double s, double t) { return at(q, s, p, t); }, h);
      for (std::size_t e = 0; e < d.size(); ++e)
        compare(got[e].e12, d[e], tol_mixed, "mixed" + pair + std::to_string(e));
    }
  };
  for (int q = 0; q < nbdirs0; ++q) {
    if (nbdirs == 0) check(q, -1);
    for (int p = 0; p < nbdirs; ++p) check(q, p);
  }
  if (nbdirs0 == 0)
    for (int p = 0; p < nbdirs; ++p) check(-1, p);
  return worst;
}
