// Gaussian log-likelihood of a state-space form by the Kalman filter, with first and mixed
// second derivatives along the two direction sets.
#pragma once

#include <cstddef>

#include "operand.h"
#include "work_storage.h"

// The failure value of the likelihood: returned with zero derivatives, never negated.
inline constexpr double LIKEL_FAIL = 1.0000000000000006e308;

// Filters y(t) = Zᵀ·x(t), x(t) = F·x(t−1) + w(t), Cov w = Q, conditioned on period 1
// (x(1|1) = xi10, P(1|1) = 0; column 1 of zdata is not read) over periods 2..nper, and sums the
// terms of the periods t > npresample. fmat and q (ns × ns) are quadruples; z (ns × nobs),
// zdata (nobs × nper) and xi10 (ns) have no companions. likelgrd (nbdirs) holds the derivatives
// along the second direction set, likelgrdd (nbdirs0 × nbdirs) the mixed ones. With
// minimize_flag = 1 the results are negated, and a period whose innovation covariance has a
// determinant not above 1.0000000000000324e-300, or whose term takes the sum above LIKEL_FAIL,
// makes the results LIKEL_FAIL with zero derivatives; with any other flag such a period adds
// nothing. The outputs need no initialisation. Requires ns ≥ 1 and nobs ≥ 1; without them, or
// when the work storage cannot be acquired (reported on standard output), the results are
// LIKEL_FAIL with zero derivatives.
void KALMAN_FILTER(const double* fmat, const double* fmatd0, const double* fmatd, const double* fmatdd, int ns,
                   const double* z, int nobs, const double* zdata, int nper, const double* xi10, const double* q,
                   const double* qd0, const double* qd, const double* qdd, int npresample, double& likel,
                   double* likelgrd, double* likelgrdd, int minimize_flag, int nbdirs, int nbdirs0);

// KALMAN_FILTER for Q = B·Bᵀ, B (ns × nerr) the impact of the shocks with its companions: Q is formed
// into q, which holds +0.0 in every member (storage just acquired), where the filter reads it. When
// F, Z, xi10 and the data are finite and B is finite with no member above 2^500 in magnitude (so
// that Q is finite throughout), that is the states the likelihood reaches and nothing else; the
// results are those of forming Q in full and calling KALMAN_FILTER, bit for bit. With fmat_known
// (ns × ns flags), F's zeros and finiteness are taken from it (as mark_zero_elements and
// note_finiteness would find them) instead of being found in F.
void kalman_filter_of_impact(const double* fmat, const double* fmatd0, const double* fmatd, const double* fmatdd,
                             int ns, const double* z, int nobs, const double* zdata, int nper, const double* xi10,
                             const double* bmat, const double* bmatd0, const double* bmatd, const double* bmatdd,
                             int nerr, double* q, double* qd0, double* qd, double* qdd, int npresample, double& likel,
                             double* likelgrd, double* likelgrdd, int minimize_flag, int nbdirs, int nbdirs0,
                             const dv::ZeroMask* fmat_known = nullptr);

// The work storage one KALMAN_FILTER call with ns states, nobs observed variables and these
// direction counts holds at once, in bytes: its arrays, the known-zero masks and wanted parts of its
// products (what every call holds), and with Extent::most the scratch of one product kernel.
std::size_t kalman_filter_work_bytes(int ns, int nobs, int nbdirs, int nbdirs0, work::Extent e = work::Extent::most);
