// The structural coefficient matrix H of the built-in model (96 equations, one lag, one lead,
// 16 parameters), with its first derivatives along both seed sets and its mixed second
// derivatives. H is neq × 3·neq in the blocks lag, current, lead.
#pragma once

#include "operand.h"
#include "sparing_storage.h"

// Overwrites all four arrays: rows 1..neq, columns 1..ncols, every direction and pair. The model
// needs neq = 96 and ncols = 288; entries that would fall outside smaller arrays are not written.
// pvald0 is (nbdirs0, 16) and pvald (nbdirs, 16), direction index first; np is not read.
void COMPUTE_HMAT_DV_DV(double* hmat, double* hmatd0, double* hmatd, double* hmatdd, int neq, int ncols,
                        const double* pval, const double* pvald0, const double* pvald, int np, int nbdirs, int nbdirs0);

// The same for storage that holds +0.0 in every member when hmat_target is Target::zeros (storage
// just handed over zeroed, such as the gateway's): only what holds anything else is then written, and
// nothing is read, so the pages that stay zero are never brought into memory. The arrays come out as
// from the call above, bit for bit. With `known`, the elements no entry of the model is written into
// are marked there as known zeros (+0.0 in every member; finiteness is left unknown), so that the
// readers of H need not read them; the mask is left empty when its flags cannot be had.
void COMPUTE_HMAT_DV_DV(double* hmat, double* hmatd0, double* hmatd, double* hmatdd, int neq, int ncols,
                        const double* pval, const double* pvald0, const double* pvald, int np, int nbdirs, int nbdirs0,
                        sparing::Target hmat_target, dv::ZeroMask* known = nullptr);

// False when the coefficients are undefined at pval: a parameter is not finite, or p9 or p10
// makes the reciprocal forms divide by zero (p = 1, or p = 0 and values rounding to it).
bool hmat_parameters_admissible(const double* pval);
