#include "machine_constants.h"

namespace {

constexpr int machine_int_table[10] = {2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};

// b^n by repeated squaring. Every product is a power of the base within range, so exact.
double integer_power(double b, int n) {
  double result = 1.0;
  double factor = b;
  for (unsigned k = n < 0 ? 0u - unsigned(n) : unsigned(n); k != 0; k >>= 1) {
    if (k & 1u) result *= factor;
    factor *= factor;
    if (k == 1u) break;  // the last squaring would only overflow, unused
  }
  return n < 0 ? 1.0 / result : result;
}

}  // namespace

int MACHINE_INT_CONST(int i) {
  if (i < 1 || i > 10) return 0;
  return machine_int_table[i - 1];
}

double MACHINE_REAL_CONST(int i) {
  const double b = MACHINE_INT_CONST(4);
  const int m = MACHINE_INT_CONST(8);
  if (i <= 1) return integer_power(b, 1 - m);
  if (i == 2) {
    const int emin = MACHINE_INT_CONST(9);
    const double binv = 1.0 / b;
    return ((integer_power(b, emin + 2) * binv) * binv) * binv;
  }
  const int emax = MACHINE_INT_CONST(10);
  double z = integer_power(b, m - 1);
  const double w = ((z - 1.0) * b + (b - 1.0)) / (b * z);
  z = integer_power(b, emax - 2);
  return ((z * w) * b) * b;
}
