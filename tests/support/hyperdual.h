// Hyper-dual numbers: a value with two independent first-order parts and their mixed part,
// a + b·e1 + c·e2 + d·e1e2 with e1² = e2² = 0. A naive algorithm templated on this type gives
// exact first and mixed second derivatives along one direction of each set.
#pragma once

#include <cmath>

struct HD {
  double v = 0, e1 = 0, e2 = 0, e12 = 0;
  HD() = default;
  HD(double x) : v(x) {}  // NOLINT: constants convert implicitly
  HD(double v_, double e1_, double e2_, double e12_) : v(v_), e1(e1_), e2(e2_), e12(e12_) {}
};

inline HD operator+(HD a, HD b) { return {a.v + b.v, a.e1 + b.e1, a.e2 + b.e2, a.e12 + b.e12}; }
inline HD operator-(HD a, HD b) { return {a.v - b.v, a.e1 - b.e1, a.e2 - b.e2, a.e12 - b.e12}; }
inline HD operator-(HD a) { return {-a.v, -a.e1, -a.e2, -a.e12}; }
inline HD operator*(HD a, HD b) {
  return {a.v * b.v, a.e1 * b.v + a.v * b.e1, a.e2 * b.v + a.v * b.e2,
          a.e12 * b.v + a.e1 * b.e2 + a.e2 * b.e1 + a.v * b.e12};
}
// f(a) with f' and f'' given at a.v.
inline HD apply(HD a, double f, double f1, double f2) {
  return {f, f1 * a.e1, f1 * a.e2, f1 * a.e12 + f2 * a.e1 * a.e2};
}
inline HD inv(HD a) { return apply(a, 1 / a.v, -1 / (a.v * a.v), 2 / (a.v * a.v * a.v)); }
inline HD operator/(HD a, HD b) { return a * inv(b); }
inline HD& operator+=(HD& a, HD b) { return a = a + b; }
inline HD& operator-=(HD& a, HD b) { return a = a - b; }
inline HD& operator*=(HD& a, HD b) { return a = a * b; }
inline HD& operator/=(HD& a, HD b) { return a = a / b; }
inline HD log(HD a) { return apply(a, std::log(a.v), 1 / a.v, -1 / (a.v * a.v)); }
inline HD sqrt(HD a) {
  const double s = std::sqrt(a.v);
  return apply(a, s, 0.5 / s, -0.25 / (s * a.v));
}
inline double value(HD a) { return a.v; }
inline double value(double a) { return a; }
