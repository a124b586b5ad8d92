// Derivatives of the left singular vectors of a square matrix along two direction sets.
#pragma once

// Given the decomposition A = U·diag(S)·Vᵀ of the n × n matrix A (V itself, not its transpose) and
// the companions Ad0, Ad, Add of A, writes the first and mixed second derivatives Ud0, Ud, Udd of
// a smooth orthogonal basis U(θ) that splits into columns spanning the column space of A(θ) and
// columns spanning its left null space, wherever A keeps its rank. Columns with S(i) above
// 9.999999960041972e-13 are the column-space ones, the others (NaN included) the null ones, in
// whatever order they arrive (descending, from DGESVD). A itself is not read. With no null column
// or no column-space column, all companions are zero. Nothing is reported to the caller; if the
// work storage cannot be had, a diagnostic line is written and the companions are left zero.
void svd_vask_analytical_2deriv(const double* a, const double* ad0, const double* ad, const double* add, int n,
                                const double* u, double* ud0, double* ud, double* udd, const double* s, const double* v,
                                int nbdirs, int nbdirs0);
