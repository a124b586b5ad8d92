// Gaussian log-likelihood of a state-space form by the Kalman filter, with first and mixed
// second derivatives along the two direction sets.
#pragma once

// The failure value of the likelihood: returned with zero derivatives, never negated.
inline constexpr double LIKEL_FAIL = 1.0000000000000006e308;

void KALMAN_FILTER(const double* fmat, const double* fmatd0, const double* fmatd, const double* fmatdd, int ns,
                   const double* z, int nobs, const double* zdata, int nper, const double* xi10, const double* q,
                   const double* qd0, const double* qd, const double* qdd, int npresample, double& likel,
                   double* likelgrd, double* likelgrdd, int minimize_flag, int nbdirs, int nbdirs0);
