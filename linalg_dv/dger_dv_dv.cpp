#include "dger_dv_dv.h"

#include <algorithm>

#include "accumulate.h"
#include "quad.h"
#include "xerbla.h"

using dv::Dirs;
using dv::index;

namespace {

// A(:, j) := A(:, j) + x·t by the product rule, the value only with value_step.
[[gnu::always_inline]] inline void update_column(const dv::Quad& a, const dv::CQuad& x, index kx, int incx,
                                                 const dv::CElem& t, int m, bool value_step, const Dirs& k) {
  index ix = kx;
  for (int i = 0; i < m; ++i, ix += incx) {
    const dv::Elem ai = a.at(i, k);
    if (value_step)
      dv::add_product(ai, x.at(ix, k), t, k);
    else
      dv::add_product_companions(ai, x.at(ix, k), t, k);
  }
}

// The same with companions, where wider vector registers pay (the value-only path keeps the plain
// code, which a clone would slow).
[[gnu::target_clones("avx2", "default")]] void update_column_with_directions(const dv::Quad& a, const dv::CQuad& x,
                                                                             index kx, int incx, const dv::CElem& t,
                                                                             int m, bool value_step, const Dirs& k) {
  update_column(a, x, kx, incx, t, m, value_step, k);
}

}  // namespace

void DGER_DV_DV(int m, int n, double alpha, const double* alphad, const double* x, const double* xd0, const double* xd,
                const double* xdd, int incx, const double* y, const double* yd0, const double* yd, const double* ydd,
                int incy, double* a, double* ad0, double* ad, double* add, int lda, int nbdirs, int nbdirs0) {
  int info = 0;
  if (m < 0)
    info = 1;
  else if (n < 0)
    info = 2;
  else if (incx == 0)
    info = 5;
  else if (incy == 0)
    info = 7;
  else if (lda < std::max(1, m))
    info = 9;
  if (info != 0) {
    report_illegal_argument("DGER  ", info);
    return;
  }

  const Dirs k(nbdirs, nbdirs0);
  if (m == 0 || n == 0) return;
  const bool alpha_active = alpha != 0.0 || std::any_of(alphad, alphad + k.nbdirs, [](double v) { return v != 0.0; });
  if (!alpha_active) return;

  const dv::CQuad X{x, xd0, xd, xdd}, Y{y, yd0, yd, ydd};
  const dv::Quad A{a, ad0, ad, add};
  dv::ScalarQuad temp_storage;
  if (!temp_storage.acquire(k)) return;
  const dv::Elem t = temp_storage.elem();

  index jy = incy > 0 ? 0 : -index(n - 1) * incy;
  const index kx = incx > 0 ? 0 : -index(m - 1) * incx;
  // A column whose y is exactly 0.0 in all four members adds exact zeros only, and is passed over,
  // where ALPHA, its companions and x are finite in all four members; facing an infinity or a NaN
  // it is carried out.
  bool x_finite = dv::all_finite_reals(&alpha, 1) && dv::all_finite_reals(alphad, k.nbdirs);
  for (index i = 0, ix = kx; i < m && x_finite; ++i, ix += incx) x_finite = dv::all_finite(X.at(ix, k), k);
  for (int j = 0; j < n; ++j, jy += incy) {
    const dv::CElem yj = Y.at(jy, k);
    if (x_finite && dv::all_zero(yj, k)) {
      dv::count_terms(dv::Term::none, m);
      continue;
    }
    // The reference updates the values only for a nonzero ALPHA·y; the companions always.
    const bool value_step = alpha != 0.0 && *yj.v != 0.0;
    const double yv = *yj.v;
    *t.v = alpha * yv;
    for (int q = 0; q < k.nbdirs0; ++q) t.d0[q] = alpha * yj.d0[q];
    for (int p = 0; p < k.nbdirs; ++p) t.d[p] = alpha * yj.d[p] + alphad[p] * yv;
    for (int p = 0; p < k.nbdirs; ++p)
      for (int q = 0; q < k.nbdirs0; ++q) {
        const index e = q + index(k.nbdirs0) * p;
        t.dd[e] = alpha * yj.dd[e] + alphad[p] * yj.d0[q];
      }
    const dv::CElem tc = dv::as_const(t);
    dv::count_terms(value_step ? dv::Term::full : dv::Term::companions_only, m);
    const dv::Quad column = A.sub(index(lda) * j, k);
    if (k.nbdirs > 0 || k.nbdirs0 > 0)
      update_column_with_directions(column, X, kx, incx, tc, m, value_step, k);
    else
      update_column(column, X, kx, incx, tc, m, value_step, k);
  }
}
