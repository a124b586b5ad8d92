#include <cmath>

#include "normal_distribution.h"
#include "poly_eval.h"

namespace {

// The density's factor 1/sqrt(2π) as the iteration has it, 2 ulps below the one in NORMAL_CUM.
constexpr double density_factor = 0.3989422804014326;
constexpr int max_steps = 100;
constexpr double step_tolerance = 1.0E-13;

}  // namespace

double NORMAL_INVERSE_START(double p) {
  static constexpr double xnum[5] = {-0.322232431088, -1.0, -0.342242088547, -0.0204231210245, -0.453642210148E-4};
  static constexpr double xden[5] = {0.099348462606, 0.588581570495, 0.531103462366, 0.10353775285, 0.0038560700634};
  double sign, z;
  if (p <= 0.5) {
    sign = -1.0;
    z = p;
  } else {
    sign = 1.0;
    z = 1.0 - p;
  }
  const double y = std::sqrt(-(std::log(z) * 2.0));
  return sign * (y + POLY_EVAL(xnum, 5, y) / POLY_EVAL(xden, 5, y));
}

double NORMAL_INVERSE(double p, double q) {
  // Iterating on the smaller tail keeps its relative accuracy; the other side is the mirror image.
  const bool lower = p <= q;
  const double pp = lower ? p : q;
  const double start = NORMAL_INVERSE_START(pp);
  double x = start;
  for (int step = 0; step < max_steps; ++step) {
    double cum, ccum;
    NORMAL_CUM(x, cum, ccum);
    const double dx = (cum - pp) / (density_factor * std::exp((x * (-0.5)) * x));
    x = x - dx;
    if (std::fabs(dx / x) < step_tolerance) return lower ? x : -x;
  }
  return lower ? start : -start;
}
