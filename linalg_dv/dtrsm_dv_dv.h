// Triangular solve op(A)·X = ALPHA·B or X·op(A) = ALPHA·B on quadruples; X overwrites B.
#pragma once

void DTRSM_DV_DV(const char* side, const char* uplo, const char* transa, const char* diag, int m, int n,
                 double alpha, const double* a, const double* ad0, const double* ad, const double* add, int lda,
                 double* b, double* bd0, double* bd, double* bdd, int ldb, int nbdirs, int nbdirs0);
