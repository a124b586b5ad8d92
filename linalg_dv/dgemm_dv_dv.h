// C := ALPHA·op(A)·op(B) + BETA·C on derivative quadruples; ALPHA and BETA are passive.
#pragma once

#include "operand.h"

// The inner dimension is kk; nbdirs and nbdirs0 are the direction counts.
void DGEMM_DV_DV(const char* transa, const char* transb, int m, int n, int kk, double alpha, const double* a,
                 const double* ad0, const double* ad, const double* add, int lda, const double* b, const double* bd0,
                 const double* bd, const double* bdd, int ldb, double beta, double* c, double* cd0, double* cd,
                 double* cdd, int ldc, int nbdirs, int nbdirs0);

namespace dv {
// DGEMM_DV_DV on operands: op(A) is c.rows × kk and op(B) kk × c.cols, with kk the columns of op(A);
// a and b are the blocks as stored (the transposes not applied), and what they know of their zeros
// (null: found here). The values are those of the reference dgemm_, bit for bit, for every input;
// a companion term is skipped only where one factor is a known zero and the other operand is known
// finite. With c0 the old C is read from C0 (same leading dimension as C): C := ALPHA·op(A)·op(B) +
// BETA·C0, the results of copying C0 into C first. Only the elements c reads are formed and written,
// and c.known, when given, receives the zeros of C and whether the elements formed are finite (the
// others are marked as unstored zeros). When its scratch storage cannot be had the call returns with
// C as it came (and c.known knows its zeros, not its finiteness); with scratch lent (see
// ProductScratch) it acquires none of its own. Arguments are checked as DGEMM_DV_DV's. c0_finite:
// the caller knows every element of C0 that the product reads to be finite in every member.
void scaled_product(const char* transa, const char* transb, double alpha, const Operand& a, const Operand& b,
                    double beta, const Result& c, const Dirs& k, const CQuad* c0 = nullptr,
                    ProductScratch* scratch = nullptr, bool c0_finite = false);
}  // namespace dv
