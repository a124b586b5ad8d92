// LU factorisation with partial pivoting and the solve with its factors, on quadruples.
// Pivots are chosen on the values; the companions follow the same interchanges.
#pragma once

#include "quad.h"

// Solves A·X = B; A is overwritten by its LU factors, B by X (unchanged when INFO > 0).
void DGESV_DV_DV(int n, int nrhs, double* a, double* ad0, double* ad, double* add, int lda, int* ipiv, double* b,
                 double* bd0, double* bd, double* bdd, int ldb, int& info, int nbdirs, int nbdirs0);
// Blocked factorisation P·A = L·U (block size from ILAENV).
void DGETRF_DV_DV(int m, int n, double* a, double* ad0, double* ad, double* add, int lda, int* ipiv, int& info,
                  int nbdirs, int nbdirs0);
// Unblocked factorisation of a panel.
void DGETF2_DV_DV(int m, int n, double* a, double* ad0, double* ad, double* add, int lda, int* ipiv, int& info,
                  int nbdirs, int nbdirs0);
// Solves A·X = B or A′·X = B with the factors of DGETRF_DV_DV.
void DGETRS_DV_DV(const char* trans, int n, int nrhs, const double* a, const double* ad0, const double* ad,
                  const double* add, int lda, const int* ipiv, double* b, double* bd0, double* bd, double* bdd, int ldb,
                  int& info, int nbdirs, int nbdirs0);
// Row interchanges K1..K2 of IPIV applied to the N columns of A.
void DLASWP_DV_DV(int n, double* a, double* ad0, double* ad, double* add, int lda, int k1, int k2, const int* ipiv,
                  int incx, int nbdirs, int nbdirs0);

namespace dv {
// DGESV_DV_DV on quadruples (the same checks and results): A (n × n) := its LU factors, B (n × nrhs)
// := X.
void solve(int n, int nrhs, const Quad& a, int lda, int* ipiv, const Quad& b, int ldb, int& info, const Dirs& k);
// DGETRF_DV_DV with the block size given instead of taken from ILAENV (same checks and
// results up to rounding); lets the blocked path be exercised on small matrices.
void dgetrf_dv_dv_with_block_size(int nb, int m, int n, double* a, double* ad0, double* ad, double* add, int lda,
                                  int* ipiv, int& info, int nbdirs, int nbdirs0);
}  // namespace dv
