// The value step of the matrix products on quadruples: the reference kernels, plain loops over the
// values alone in the loop order and with the arithmetic of the reference routines. The companions
// are formed apart from them, by the tiled engine of accumulate.h. Both read the operands' known
// zeros; an unstored known zero is read as 0.0.
#pragma once

#include "operand.h"

namespace dv {

// The values of C := ALPHA·op(A)·op(B) + BETA·C (op(A) m × kk, op(B) kk × n, with masks ma and mb
// of A and B as stored; null: none), term by term as the reference dgemm_: an infinity or NaN meets
// every zero it faces. The old C is read from c_old (C itself, or a source with C's leading
// dimension). Only the wanted elements are formed. With track, true when every value formed is
// finite (false: not known). Where A is not transposed, a zero of B adds ±0.0 to the column of C
// when ALPHA and the column of A are finite, which changes no bit unless C holds a −0.0 (a sum
// becomes −0.0 only from −0.0): such a term is passed over there. With scratch lent, its row list and
// column flags are used.
bool gemm_values(bool nota, bool notb, int m, int n, int kk, double alpha, const double* a, int lda, const double* b,
                 int ldb, double beta, const double* c_old, double* c, int ldc, const Wanted& w, const ZeroMask* ma,
                 const ZeroMask* mb, bool track, ProductScratch* scratch = nullptr);

// The values of C (n × m) := A (n × kk)·B (kk × m): C(:, j) accumulates A(:, l)·B(l, j) for l
// ascending, each sum from 0.0 as in the per-element form. The zeros the masks know (za, zb; null:
// none) are skipped where the other operand is known finite (a whole column of A at once when it is
// all zero); nothing is searched. zc, when given, receives the elements no term reached and those
// not wanted. Only the wanted elements are formed. With track, true when every value formed is
// finite (false: not known). scratch as in gemm_values.
bool matmul_values(const double* a, int lda, const ZeroMask* za, int n, int kk, const double* b, int ldb,
                   const ZeroMask* zb, int m, double* c, int ldc, ZeroMask* zc, const Wanted& w, bool track,
                   ProductScratch* scratch = nullptr);

}  // namespace dv
