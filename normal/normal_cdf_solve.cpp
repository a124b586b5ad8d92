/*
 * Checks the arguments in a fixed order, stopping at the first that fails, then either evaluates
 * NORMAL_CUM or turns p and q into z and solves z = (x - mean)/sd for the unknown.
 */
#include <cmath>

#include "machine_constants.h"
#include "normal_distribution.h"

void NORMAL_CDF_SOLVE(int which, double& p, double& q, double& x, double& mean, double& sd, int& status,
                      double& bound) {
  status = 0;
  if (which < 1 || which > 4) {
    bound = which < 1 ? 1.0 : 4.0;
    status = -1;
    return;
  }
  if (which != 1) {
    if (p <= 0.0 || p > 1.0) {
      bound = p <= 0.0 ? 0.0 : 1.0;
      status = -2;
      return;
    }
    if (q <= 0.0 || q > 1.0) {
      bound = q <= 0.0 ? 0.0 : 1.0;
      status = -3;
      return;
    }
    const double pq = p + q;
    if (std::fabs((pq - 0.5) - 0.5) > 3.0 * MACHINE_REAL_CONST(1)) {
      bound = pq < 0.0 ? 0.0 : 1.0;
      status = 3;
      return;
    }
  }
  // For which 4 sd is the unknown, so its incoming value is not looked at.
  if (which != 4 && sd <= 0.0) {
    bound = 0.0;
    status = -6;
    return;
  }

  if (which == 1) {
    NORMAL_CUM((x - mean) / sd, p, q);
    return;
  }
  const double z = NORMAL_INVERSE(p, q);
  if (which == 2)
    x = sd * z + mean;
  else if (which == 3)
    mean = x - sd * z;
  else
    sd = (x - mean) / z;
}
