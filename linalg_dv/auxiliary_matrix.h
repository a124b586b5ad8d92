// Value-only auxiliary matrix routines: the skew-symmetric augmentation of a matrix, the
// pseudo-inverse by singular value decomposition, and a listing of a matrix block as MATLAB
// assignment lines. Arrays are column-major; SKEW_AUGMENT and PSEUDOINV take whole arrays
// (an m × n argument occupies m·n consecutive reals).
#pragma once

// S (n+m × n+m) := [0, −A′; A, 0] for A (m × n).
void SKEW_AUGMENT(const double* a, int m, int n, double* s);

// Ainv (n × n) := V·S+·U′ from A = U·diag(s)·V′, where S+ keeps 1/s(i) for the singular values
// above 9.999999960041972e-12 and zero for the others. A is destroyed.
void PSEUDOINV(double* a, int n, double* ainv);

// Writes one line 'mat(   i,   j)=   <value>;' per element of a(ilo..ihi, jlo..jhi) whose absolute
// value exceeds 1.0000000036274937e-15, column by column, to the named file (created or
// replaced). `filename` is a field of 100 characters padded with blanks (a NUL ends it early).
// The third argument is not read. A file that cannot be opened is left alone, without a report.
void WRITE_MATRIX_FILE(const double* a, int lda, int unused_extent, int ilo, int ihi, int jlo, int jhi,
                       const char* filename);
