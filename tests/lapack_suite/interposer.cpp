// The ten BLAS and LAPACK entry points that the derivative kernels extend, each carried out by its
// kernel with no directions (every companion is empty, so null companions are never read).
// Preloaded into the BLAS and LAPACK test programs, these definitions take the place of the
// library's: every call the programs make to them, and every call a LAPACK routine makes to them,
// runs the kernel. The signatures are those declared in fortran.h.
#include "dgemm_dv_dv.h"
#include "dger_dv_dv.h"
#include "dtrsm_dv_dv.h"
#include "fortran.h"
#include "level1_dv_dv.h"
#include "lu_dv_dv.h"

namespace {
constexpr int no_dirs = 0;
}

extern "C" {

void dscal_(const int* n, const double* da, double* dx, const int* incx) {
  DSCAL_DV_DV(*n, *da, nullptr, nullptr, nullptr, dx, nullptr, nullptr, nullptr, *incx, no_dirs, no_dirs);
}

void dswap_(const int* n, double* dx, const int* incx, double* dy, const int* incy) {
  DSWAP_DV_DV(*n, dx, nullptr, nullptr, nullptr, *incx, dy, nullptr, nullptr, nullptr, *incy, no_dirs, no_dirs);
}

void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, fortran_len, fortran_len) {
  DGEMM_DV_DV(transa, transb, *m, *n, *k, *alpha, a, nullptr, nullptr, nullptr, *lda, b, nullptr, nullptr, nullptr,
              *ldb, *beta, c, nullptr, nullptr, nullptr, *ldc, no_dirs, no_dirs);
}

void dger_(const int* m, const int* n, const double* alpha, const double* x, const int* incx, const double* y,
           const int* incy, double* a, const int* lda) {
  DGER_DV_DV(*m, *n, *alpha, nullptr, x, nullptr, nullptr, nullptr, *incx, y, nullptr, nullptr, nullptr, *incy, a,
             nullptr, nullptr, nullptr, *lda, no_dirs, no_dirs);
}

void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb, fortran_len, fortran_len,
            fortran_len, fortran_len) {
  DTRSM_DV_DV(side, uplo, transa, diag, *m, *n, *alpha, a, nullptr, nullptr, nullptr, *lda, b, nullptr, nullptr,
              nullptr, *ldb, no_dirs, no_dirs);
}

void dgetf2_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info) {
  DGETF2_DV_DV(*m, *n, a, nullptr, nullptr, nullptr, *lda, ipiv, *info, no_dirs, no_dirs);
}

void dlaswp_(const int* n, double* a, const int* lda, const int* k1, const int* k2, const int* ipiv, const int* incx) {
  DLASWP_DV_DV(*n, a, nullptr, nullptr, nullptr, *lda, *k1, *k2, ipiv, *incx, no_dirs, no_dirs);
}

void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info) {
  DGETRF_DV_DV(*m, *n, a, nullptr, nullptr, nullptr, *lda, ipiv, *info, no_dirs, no_dirs);
}

void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda, const int* ipiv,
             double* b, const int* ldb, int* info, fortran_len) {
  DGETRS_DV_DV(trans, *n, *nrhs, a, nullptr, nullptr, nullptr, *lda, ipiv, b, nullptr, nullptr, nullptr, *ldb, *info,
               no_dirs, no_dirs);
}

void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb, int* info) {
  DGESV_DV_DV(*n, *nrhs, a, nullptr, nullptr, nullptr, *lda, ipiv, b, nullptr, nullptr, nullptr, *ldb, *info, no_dirs,
              no_dirs);
}
}
