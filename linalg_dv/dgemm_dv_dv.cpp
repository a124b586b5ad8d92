#include "dgemm_dv_dv.h"

#include <algorithm>

#include "options.h"
#include "quad.h"
#include "xerbla.h"

using dv::CQuad;
using dv::Dirs;
using dv::index;
using dv::Quad;

namespace {

// Companion part of z := z + l·r, without the value (the value step is guarded separately).
void add_product_companions(const dv::Elem& z, const dv::CElem& l, const dv::CElem& r, const Dirs& k) {
  double zero = 0.0;
  dv::Elem zc{&zero, z.d0, z.d, z.dd};
  dv::add_product(zc, l, r, k);
}

void scale_column(const Quad& c, int m, int ldc, int j, double beta, const Dirs& k) {
  for (int i = 0; i < m; ++i) {
    const dv::Elem e = c.at(i + index(ldc) * j, k);
    if (beta == 0.0)
      dv::set_zero(e, k);
    else
      dv::scale(e, beta, k);
  }
}

}  // namespace

void DGEMM_DV_DV(const char* transa, const char* transb, int m, int n, int kk, double alpha, const double* a,
                 const double* ad0, const double* ad, const double* add, int lda, const double* b,
                 const double* bd0, const double* bd, const double* bdd, int ldb, double beta, double* c,
                 double* cd0, double* cd, double* cdd, int ldc, int nbdirs, int nbdirs0) {
  const bool nota = dv::option_is(transa, 'N');
  const bool notb = dv::option_is(transb, 'N');
  const int nrowa = nota ? m : kk;
  const int nrowb = notb ? kk : n;

  int info = 0;
  if (!nota && !dv::option_is(transa, 'C') && !dv::option_is(transa, 'T'))
    info = 1;
  else if (!notb && !dv::option_is(transb, 'C') && !dv::option_is(transb, 'T'))
    info = 2;
  else if (m < 0)
    info = 3;
  else if (n < 0)
    info = 4;
  else if (kk < 0)
    info = 5;
  else if (lda < std::max(1, nrowa))
    info = 8;
  else if (ldb < std::max(1, nrowb))
    info = 10;
  else if (ldc < std::max(1, m))
    info = 13;
  if (info != 0) {
    report_illegal_argument("DGEMM ", info);
    return;
  }

  if (m == 0 || n == 0 || ((alpha == 0.0 || kk == 0) && beta == 1.0)) return;

  const Dirs k(nbdirs, nbdirs0);
  const CQuad A{a, ad0, ad, add}, B{b, bd0, bd, bdd};
  const Quad C{c, cd0, cd, cdd};

  if (alpha == 0.0) {
    for (int j = 0; j < n; ++j) scale_column(C, m, ldc, j, beta, k);
    return;
  }

  // The element of op(B) in row l, column j.
  auto b_elem = [&](int l, int j) {
    return notb ? B.at(l + index(ldb) * j, k) : B.at(j + index(ldb) * l, k);
  };

  dv::ScalarQuad temp_storage(k);
  const dv::Elem temp = temp_storage.elem();

  if (nota) {
    for (int j = 0; j < n; ++j) {
      if (beta != 1.0) scale_column(C, m, ldc, j, beta, k);
      for (int l = 0; l < kk; ++l) {
        const dv::CElem bl = b_elem(l, j);
        // The reference skips a zero element of B for the values; its companions still count.
        const bool value_step = *bl.v != 0.0;
        if (!value_step && dv::all_zero(bl, k)) continue;
        dv::copy(temp, bl, k);
        dv::scale(temp, alpha, k);
        const dv::CElem t = dv::as_const(temp);
        for (int i = 0; i < m; ++i) {
          const dv::Elem ci = C.at(i + index(ldc) * j, k);
          const dv::CElem ai = A.at(i + index(lda) * l, k);
          if (value_step)
            dv::add_product(ci, t, ai, k);
          else
            add_product_companions(ci, t, ai, k);
        }
      }
    }
    return;
  }

  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < m; ++i) {
      dv::set_zero(temp, k);
      for (int l = 0; l < kk; ++l) dv::add_product(temp, A.at(l + index(lda) * i, k), b_elem(l, j), k);
      const dv::Elem ci = C.at(i + index(ldc) * j, k);
      const index nm = k.mixed();
      if (beta == 0.0) {
        for (index x = 0; x < nm; ++x) ci.dd[x] = alpha * temp.dd[x];
        for (int p = 0; p < k.nbdirs; ++p) ci.d[p] = alpha * temp.d[p];
        for (int q = 0; q < k.nbdirs0; ++q) ci.d0[q] = alpha * temp.d0[q];
        *ci.v = alpha * *temp.v;
      } else {
        for (index x = 0; x < nm; ++x) ci.dd[x] = alpha * temp.dd[x] + beta * ci.dd[x];
        for (int p = 0; p < k.nbdirs; ++p) ci.d[p] = alpha * temp.d[p] + beta * ci.d[p];
        for (int q = 0; q < k.nbdirs0; ++q) ci.d0[q] = alpha * temp.d0[q] + beta * ci.d0[q];
        *ci.v = alpha * *temp.v + beta * *ci.v;
      }
    }
  }
}
