// Ordered real Schur decomposition of the compressed companion matrix, stable roots first, and the
// analytic first and mixed second derivatives of its Schur basis.
#pragma once

#include "fortran.h"

// True when the root wr + i·wi has modulus below 1.0000001 (strict; a NaN modulus is not stable).
// The selection function of the ordered Schur decomposition.
lapack_logical SELECT_STABLE_ROOT(const double* wr, const double* wi);

// Ag = wmat·T·wmatᵀ with the stable roots leading T; nlarge = number of the other roots. The
// companions of wmat follow from those of Ag. uprbnd is accepted and not read: the split is the
// bound of SELECT_STABLE_ROOT. info: 0, the status of the Sylvester-operator solve, or −1 when
// work storage cannot be acquired (then wmatd0 and wmatdd are zero and nothing else is written).
void EIGENSYSTEM_D(const double* Ag, const double* Agd0, const double* Agd, const double* Agdd, int n, double uprbnd,
                   double* wmat, double* wmatd0, double* wmatd, double* wmatdd, int& nlarge, int& info, int nbdirs,
                   int nbdirs0);

// Companions of the Schur basis wmat of Ag, with tmat = wmatᵀ·Ag·wmat quasi-upper-triangular and
// the first sdim columns spanning an invariant subspace. They keep wmat orthogonal and that
// subspace invariant to second order. The value Ag is not read. info: the status of the solve
// with the Sylvester operator (i > 0: exactly zero pivot i), or −1 when storage is missing.
void eigensystem_analyt_2deriv(const double* Ag, const double* Agd0, const double* Agd, const double* Agdd, int n,
                               const double* wmat, double* wmatd0, double* wmatd, double* wmatdd, const double* tmat,
                               int sdim, int& info, int nbdirs, int nbdirs0);
