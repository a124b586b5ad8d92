// The BLAS and LAPACK routines the toolkit calls, declared once with the gfortran calling
// convention: every argument by address, and one hidden length per character argument,
// appended after the visible arguments.
#pragma once

#include <cstddef>

using fortran_len = std::size_t;
// LAPACK's LOGICAL, as gfortran passes it to a selection function.
using lapack_logical = int;
using lapack_select2 = lapack_logical (*)(const double*, const double*);

extern "C" {

// BLAS
void dgemm_(const char* transa, const char* transb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc, fortran_len, fortran_len);
void dger_(const int* m, const int* n, const double* alpha, const double* x, const int* incx, const double* y,
           const int* incy, double* a, const int* lda);
// An incx of zero or less leaves dx unchanged, unlike dswap_, which walks a negative increment
// backwards.
void dscal_(const int* n, const double* da, double* dx, const int* incx);
void dswap_(const int* n, double* dx, const int* incx, double* dy, const int* incy);
// Four character arguments need four trailing lengths, in the same order; the solution overwrites
// b.
void dtrsm_(const char* side, const char* uplo, const char* transa, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb, fortran_len, fortran_len,
            fortran_len, fortran_len);
// The result is 1-based, and 0 when n or incx is below 1: for {1, -5, 2} it is 2, which is dx[1]
// in C.
int idamax_(const int* n, const double* dx, const int* incx);

// LAPACK
void dgetrf_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
// A positive info marks an exactly zero pivot: the factors are complete, but solving with them
// would divide by zero.
void dgetf2_(const int* m, const int* n, double* a, const int* lda, int* ipiv, int* info);
// Takes the factors and the 1-based ipiv as dgetrf_ left them, and does not test for singularity
// itself.
void dgetrs_(const char* trans, const int* n, const int* nrhs, const double* a, const int* lda, const int* ipiv,
             double* b, const int* ldb, int* info, fortran_len);
// k1 and k2 are 1-based and inclusive, so 1 and 3 cover C rows 0 to 2; a negative incx applies the
// interchanges in reverse order, which undoes them.
void dlaswp_(const int* n, double* a, const int* lda, const int* k1, const int* k2, const int* ipiv, const int* incx);
void dgesv_(const int* n, const int* nrhs, double* a, const int* lda, int* ipiv, double* b, const int* ldb, int* info);
// Destroys a unless lwork is -1, which only returns the best workspace size in work[0]; vt
// receives V already transposed.
void dgesvd_(const char* jobu, const char* jobvt, const int* m, const int* n, double* a, const int* lda, double* s,
             double* u, const int* ldu, double* vt, const int* ldvt, double* work, const int* lwork, int* info,
             fortran_len, fortran_len);
// select gets the addresses of an eigenvalue's real and imaginary parts; as a function pointer it
// adds no hidden length, so the three lengths belong to jobvs, sort and sense.
void dgeesx_(const char* jobvs, const char* sort, lapack_select2 select, const char* sense, const int* n, double* a,
             const int* lda, int* sdim, double* wr, double* wi, double* vs, const int* ldvs, double* rconde,
             double* rcondv, double* work, const int* lwork, int* iwork, const int* liwork, lapack_logical* bwork,
             int* info, fortran_len, fortran_len, fortran_len);
double dlamch_(const char* cmach, fortran_len);
int ilaenv_(const int* ispec, const char* name, const char* opts, const int* n1, const int* n2, const int* n3,
            const int* n4, fortran_len, fortran_len);
lapack_logical lsame_(const char* ca, const char* cb, fortran_len, fortran_len);

// The toolkit's own error handler for illegal arguments (see xerbla.h).
void xerbla_(const char* srname, const int* info, fortran_len);
}
