// Φ by W. J. Cody's rational Chebyshev approximations (ACM Algorithm 715): a rational function of x²
// near the origin, of |x| in the middle range and of 1/x² in the tails, the last two multiplied by
// exp(−x²/2) evaluated in two parts.
#include <cmath>

#include "machine_constants.h"
#include "normal_distribution.h"

namespace {

constexpr double a[5] = {2.2352520354606837e+00, 1.6102823106855587e+02, 1.0676894854603709e+03, 1.8154981253343562e+04,
                         6.5682337918207448e-02};
constexpr double b[4] = {4.7202581904688245e+01, 9.7609855173777669e+02, 1.0260932208618979e+04,
                         4.5507789335026733e+04};
constexpr double c[9] = {3.9894151208813466e-01, 8.8831497943883768e+00, 9.3506656132177852e+01,
                         5.9727027639480025e+02, 2.4945375852903726e+03, 6.8481904505362827e+03,
                         1.1602651437647350e+04, 9.8427148383839776e+03, 1.0765576773720192e-08};
constexpr double d[8] = {2.2266688044328117e+01, 2.3538790178262499e+02, 1.5193775994075547e+03,
                         6.4855582982667611e+03, 1.8615571640885097e+04, 3.4900952721145979e+04,
                         3.8912003286093270e+04, 1.9685429676859992e+04};
constexpr double p[6] = {2.1589853405795700e-01, 1.2740116116024736e-01, 2.2235277870649807e-02,
                         1.4216191932278934e-03, 2.9112874951168793e-05, 2.3073441764940174e-02};
constexpr double q[5] = {1.2842600961449111e+00, 4.6823821248086511e-01, 6.5988137868928556e-02, 3.7823963320275824e-03,
                         7.2975155508396618e-05};

constexpr double sqrpi = 0.3989422804014327;  // 1/sqrt(2π)
constexpr double thrsh = 0.66291;
constexpr double root32 = 5.656854248;
constexpr double split = 1.6;

// From here on the tail value lies far below the smallest normal double, so the formula gives the
// limits (0 and 1) wherever it works. For large |x| (seen from about 4e12, and at infinity)
// trunc(x·split)/split can exceed |x|, and the split exponent would give 0·exp(+∞) = NaN.
constexpr double tail_limit = 38.5;

// r·exp(−v²/2) with v² split as s² + (v − s)(v + s), s = trunc(v·1.6)/1.6.
double times_gaussian(double v, double r) {
  const double s = std::trunc(v * split) / split;
  const double del = (v - s) * (v + s);
  return (std::exp(-(s * s * 0.5)) * std::exp(-(del * 0.5))) * r;
}

}  // namespace

void NORMAL_CUM(double arg, double& result, double& ccum) {
  const double eps = 0.5 * MACHINE_REAL_CONST(1);
  const double min = MACHINE_REAL_CONST(2);
  const double x = arg;
  const double y = std::fabs(x);

  if (y <= thrsh) {
    const double xsq = y > eps ? x * x : 0.0;
    double xnum = a[4] * xsq, xden = xsq;
    for (int i = 0; i < 3; ++i) {
      xnum = (xnum + a[i]) * xsq;
      xden = (xden + b[i]) * xsq;
    }
    const double t = x * (xnum + a[3]) / (xden + b[3]);
    result = 0.5 + t;
    ccum = 0.5 - t;
  } else {
    if (y <= root32) {
      double xnum = c[8] * y, xden = y;
      for (int i = 0; i < 7; ++i) {
        xnum = (xnum + c[i]) * y;
        xden = (xden + d[i]) * y;
      }
      result = times_gaussian(y, (xnum + c[7]) / (xden + d[7]));
    } else if (y >= tail_limit) {
      result = 0.0;
    } else {  // also NaN
      const double xsq = 1.0 / (x * x);
      double xnum = p[5] * xsq, xden = xsq;
      for (int i = 0; i < 4; ++i) {
        xnum = (xnum + p[i]) * xsq;
        xden = (xden + q[i]) * xsq;
      }
      const double r = xsq * (xnum + p[4]) / (xden + q[4]);
      result = times_gaussian(x, (sqrpi - r) / y);
    }
    ccum = 1.0 - result;
    if (x > 0.0) {
      const double t = result;
      result = ccum;
      ccum = t;
    }
  }
  if (result < min) result = 0.0;
  if (ccum < min) ccum = 0.0;
}
