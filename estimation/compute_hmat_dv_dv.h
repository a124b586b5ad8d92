// The structural coefficient matrix H of the built-in model (96 equations, one lag, one lead,
// 16 parameters), with its first derivatives along both seed sets and its mixed second
// derivatives. H is neq × 3·neq in the blocks lag, current, lead.
#pragma once

// Overwrites all four arrays: rows 1..neq, columns 1..ncols, every direction and pair. The model
// needs neq = 96 and ncols = 288; entries that would fall outside smaller arrays are not written.
// pvald0 is (nbdirs0, 16) and pvald (nbdirs, 16), direction index first; np is not read.
void COMPUTE_HMAT_DV_DV(double* hmat, double* hmatd0, double* hmatd, double* hmatdd, int neq, int ncols,
                        const double* pval, const double* pvald0, const double* pvald, int np, int nbdirs, int nbdirs0);

// False when the coefficients are undefined at pval: a parameter is not finite, or p9 or p10
// makes the reciprocal forms divide by zero (p = 1, or p = 0 and values rounding to it).
bool hmat_parameters_admissible(const double* pval);
