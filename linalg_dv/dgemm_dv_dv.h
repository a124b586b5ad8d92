// C := ALPHA·op(A)·op(B) + BETA·C on derivative quadruples; ALPHA and BETA are passive.
#pragma once

#include "accumulate.h"

void DGEMM_DV_DV(const char* transa, const char* transb, int m, int n, int k, double alpha, const double* a,
                 const double* ad0, const double* ad, const double* add, int lda, const double* b, const double* bd0,
                 const double* bd, const double* bdd, int ldb, double beta, double* c, double* cd0, double* cd,
                 double* cdd, int ldc, int nbdirs, int nbdirs0);

namespace dv {
// DGEMM_DV_DV for a caller that knows zeros: za and zb (null: found here) are the masks of the stored
// blocks of A and B (rows × columns as stored, the transposes not applied). The values are those of
// the reference dgemm_, bit for bit, for every input; a companion term is skipped only where one
// factor is a known zero and the other operand is known finite. With c0 the old C is read from C0
// (same leading dimension): C := ALPHA·op(A)·op(B) + BETA·C0, the results of copying C0 into C
// first. With want, only the wanted elements of C are formed and written. formed_finite, when given,
// tells whether every member of every element formed is finite (false: not known). When its scratch
// storage cannot be had the call returns with C as it came.
// The inner dimension is kk; k holds the direction counts.
void scaled_product(const char* transa, const char* transb, int m, int n, int kk, double alpha, const CQuad& a, int lda,
                    const ZeroMask* za, const CQuad& b, int ldb, const ZeroMask* zb, double beta, const Quad& c,
                    int ldc, const Dirs& k, const CQuad* c0 = nullptr, const Wanted* want = nullptr,
                    bool* formed_finite = nullptr);
}  // namespace dv
