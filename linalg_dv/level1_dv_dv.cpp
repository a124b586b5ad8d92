/*
 * Scales one vector and exchanges two, carrying with each value its two sets of first derivatives
 * and the mixed second ones.
 */
#include "level1_dv_dv.h"

#include "quad_ops.h"

using dv::Dirs;
using dv::index;

void DSCAL_DV_DV(int n, double da, const double* dad0, const double* dad, const double* dadd, double* dx, double* dxd0,
                 double* dxd, double* dxdd, int incx, int nbdirs, int nbdirs0) {
  // A zero or negative increment makes the scaling a no-op, whereas DSWAP_DV_DV accepts negative
  // ones.
  if (n <= 0 || incx <= 0) return;
  const Dirs k(nbdirs, nbdirs0);
  const dv::Quad x{dx, dxd0, dxd, dxdd};
  for (int i = 0; i < n; ++i) {
    const dv::Elem e = x.at(index(i) * incx, k);
    const double v = *e.v;
    for (int p = 0; p < k.nbdirs; ++p) {
      double* __restrict edd = e.dd + index(k.nbdirs0) * p;
      const double* __restrict add = dadd + index(k.nbdirs0) * p;
      // The mixed terms go first because they read the old e.d and e.d0, and those in turn need
      // the old value: da = 2, dad = 1, v = 3, d = 5 gives d = 3 + 10 = 13.
      for (int q = 0; q < k.nbdirs0; ++q) edd[q] = dad[p] * e.d0[q] + add[q] * v + dad0[q] * e.d[p] + da * edd[q];
    }
    for (int p = 0; p < k.nbdirs; ++p) e.d[p] = dad[p] * v + da * e.d[p];
    for (int q = 0; q < k.nbdirs0; ++q) e.d0[q] = dad0[q] * v + da * e.d0[q];
    *e.v = da * v;
  }
}

void DSWAP_DV_DV(int n, double* dx, double* dxd0, double* dxd, double* dxdd, int incx, double* dy, double* dyd0,
                 double* dyd, double* dydd, int incy, int nbdirs, int nbdirs0) {
  if (n <= 0) return;
  const Dirs k(nbdirs, nbdirs0);
  const dv::Quad x{dx, dxd0, dxd, dxdd}, y{dy, dyd0, dyd, dydd};
  // A negative increment starts at the far end: n = 3, incx = −2 visits offsets 4, 2, 0.
  index ix = incx < 0 ? index(1 - n) * incx : 0;
  index iy = incy < 0 ? index(1 - n) * incy : 0;
  for (int i = 0; i < n; ++i, ix += incx, iy += incy) dv::swap_elements(x.at(ix, k), y.at(iy, k), k);
}
