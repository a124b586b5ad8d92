// C := ALPHA·op(A)·op(B) + BETA·C on derivative quadruples; ALPHA and BETA are passive.
#pragma once

void DGEMM_DV_DV(const char* transa, const char* transb, int m, int n, int k, double alpha, const double* a,
                 const double* ad0, const double* ad, const double* add, int lda, const double* b,
                 const double* bd0, const double* bd, const double* bdd, int ldb, double beta, double* c,
                 double* cd0, double* cd, double* cdd, int ldc, int nbdirs, int nbdirs0);
