// The normal distribution: the distribution function Φ and its complement, its inverse, and the
// solver of p = Φ((x − mean)/sd) for whichever of p, x, mean and sd is asked for.
#pragma once

// Solves p = Φ((x − mean)/sd), q = 1 − p, for one unknown chosen by `which`:
//   1: p and q from x, mean, sd;  2: x;  3: mean;  4: sd (each from the other three and q).
// `status` 0 means success (`bound` untouched); otherwise the result is not computed and `bound`
// is the limit that was crossed:
//   −1 `which` outside 1..4 (bound 1.0 below, 4.0 above);
//   −2 p outside (0, 1] and −3 q outside (0, 1] (bound 0.0 at or below 0, 1.0 above 1);
//    3 p + q differs from 1 by more than 3·2^-52 (bound 0.0 when p + q < 0, else 1.0);
//   −6 sd <= 0, not checked for `which` 4 (bound 0.0).
// p and q are checked only when `which` is not 1. NaN passes every check.
void NORMAL_CDF_SOLVE(int which, double& p, double& q, double& x, double& mean, double& sd, int& status, double& bound);

// result = Φ(arg), ccum = 1 − Φ(arg), each flushed to 0.0 below the smallest normal double.
void NORMAL_CUM(double arg, double& result, double& ccum);

// z with Φ(z) = p, by Newton iteration on the smaller of p and q = 1 − p.
double NORMAL_INVERSE(double p, double q);

// Rational start value for NORMAL_INVERSE, 0 < p < 1.
double NORMAL_INVERSE_START(double p);
