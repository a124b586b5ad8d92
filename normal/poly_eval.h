// Polynomial evaluation by Horner's rule.
#pragma once

// a(1) + a(2)·x + ... + a(n)·x^(n-1) for the n >= 1 coefficients a, in ascending order;
// 0.0 when n < 1.
double POLY_EVAL(const double* a, int n, double x);
