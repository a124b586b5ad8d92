// Level-1 derivative kernels: the reference DSCAL and DSWAP on quadruples.
#pragma once

// DX := DA·DX for N elements of DX with increment INCX; DA is a scalar quadruple.
void DSCAL_DV_DV(int n, double da, const double* dad0, const double* dad, const double* dadd, double* dx, double* dxd0,
                 double* dxd, double* dxdd, int incx, int nbdirs, int nbdirs0);

// Exchanges N elements of DX (increment INCX) with N elements of DY (increment INCY).
void DSWAP_DV_DV(int n, double* dx, double* dxd0, double* dxd, double* dxdd, int incx, double* dy, double* dyd0,
                 double* dyd, double* dydd, int incy, int nbdirs, int nbdirs0);
