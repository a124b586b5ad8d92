// A := ALPHA·x·y′ + A on derivative quadruples. ALPHA carries derivatives along the second
// direction set only (`alphad`, nbdirs reals).
#pragma once

void DGER_DV_DV(int m, int n, double alpha, const double* alphad, const double* x, const double* xd0, const double* xd,
                const double* xdd, int incx, const double* y, const double* yd0, const double* yd, const double* ydd,
                int incy, double* a, double* ad0, double* ad, double* add, int lda, int nbdirs, int nbdirs0);
