// Triangular solve op(A)·X = ALPHA·B or X·op(A) = ALPHA·B on quadruples; X overwrites B.
#pragma once

#include "quad.h"

void DTRSM_DV_DV(const char* side, const char* uplo, const char* transa, const char* diag, int m, int n, double alpha,
                 const double* a, const double* ad0, const double* ad, const double* add, int lda, double* b,
                 double* bd0, double* bd, double* bdd, int ldb, int nbdirs, int nbdirs0);

namespace dv {
// The division step of the triangular solve, x := x / a with its companions (old members of x on
// the right). With value_step false only the companions change; the value is left as it is.
// The LU panel factorisation uses the same step for pivots below the safe minimum.
void divide(const Elem& x, const CElem& a, const Dirs& k, bool value_step = true);
}  // namespace dv
