#include "poly_eval.h"

double POLY_EVAL(const double* a, int n, double x) {
  if (n < 1) return 0.0;  // no coefficients: the empty sum
  double t = a[n - 1];
  for (int i = n - 2; i >= 0; --i) t = a[i] + t * x;
  return t;
}
