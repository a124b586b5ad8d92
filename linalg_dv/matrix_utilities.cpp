#include "matrix_utilities.h"

#include <algorithm>

#include "accumulate.h"
#include "quad.h"

using dv::Dirs;
using dv::index;

namespace {
int size_or_zero(int n) { return n > 0 ? n : 0; }

void fill_zero(double* x, index count) {
  if (count > 0) std::fill(x, x + count, 0.0);
}
}  // namespace

void EYE(double* a, int n) {
  n = size_or_zero(n);
  fill_zero(a, index(n) * n);
  for (int i = 0; i < n; ++i) a[i + index(n) * i] = 1.0;
}

void EYE_D(double* a, double* ad, int n, int nd) {
  fill_zero(ad, index(size_or_zero(n)) * size_or_zero(n) * size_or_zero(nd));
  EYE(a, n);
}

void EYE_DV_DV(double* x, double* xd0, double* xd, double* xdd, int n, int nbdirs, int nbdirs0) {
  const Dirs k(nbdirs, nbdirs0);
  const index elems = index(size_or_zero(n)) * size_or_zero(n);
  fill_zero(xdd, elems * k.mixed());
  fill_zero(xd, elems * k.nbdirs);
  fill_zero(xd0, elems * k.nbdirs0);
  EYE(x, n);
}

void KRON(const double* a, int ma, int na, const double* b, int mb, int nb, double* c) {
  ma = size_or_zero(ma);
  na = size_or_zero(na);
  mb = size_or_zero(mb);
  nb = size_or_zero(nb);
  const index ldc = index(ma) * mb;
  for (int j = 0; j < na; ++j)
    for (int i = 0; i < ma; ++i)
      for (int q = 0; q < nb; ++q)
        for (int p = 0; p < mb; ++p)
          c[(index(i) * mb + p) + ldc * (index(j) * nb + q)] = a[i + index(ma) * j] * b[p + index(mb) * q];
}

namespace {

// C := A·B with directions; C has been zeroed. Terms with an all-zero factor are skipped.
struct MatmulTerms : dv::NoTileHooks {
  dv::CQuad a, b;
  dv::Quad c;
  int n, kk;
  const Dirs& k;
  std::vector<unsigned char> zero_a, zero_b;

  dv::Elem acc(int i, int j) const { return c.at(i + index(n) * j, k); }
  dv::CElem left(int i, int l, int) const { return a.at(i + index(n) * l, k); }
  dv::CElem right(int, int l, int j) const { return b.at(l + index(kk) * j, k); }
  dv::Term term(int i, int l, int j) const {
    return dv::is_zero_flag(zero_a, i + index(n) * l) || dv::is_zero_flag(zero_b, l + index(kk) * j) ? dv::Term::none
                                                                                                       : dv::Term::full;
  }
};

[[gnu::target_clones("avx2", "default")]] void matmul_with_directions(MatmulTerms& t, int m) {
  dv::mark_zero_elements(t.a, t.n, t.kk, t.n, t.k, t.zero_a);
  dv::mark_zero_elements(t.b, t.kk, m, t.kk, t.k, t.zero_b);
  for (index e = 0; e < index(t.n) * m; ++e) dv::set_zero(t.c.at(e, t.k), t.k);
  dv::accumulate_products(t.n, m, t.kk, t.k, t);
}

}  // namespace

void MATMUL_DV_DV(const double* a, const double* ad0, const double* ad, const double* add, int n, int kk,
                  const double* b, const double* bd0, const double* bd, const double* bdd, int m, double* c,
                  double* cd0, double* cd, double* cdd, int nbdirs, int nbdirs0) {
  const Dirs k(nbdirs, nbdirs0);
  n = size_or_zero(n);
  kk = size_or_zero(kk);
  m = size_or_zero(m);
  if (k.nbdirs == 0 && k.nbdirs0 == 0) {
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < n; ++i) {
        double s = 0.0;
        for (int l = 0; l < kk; ++l) s = s + a[i + index(n) * l] * b[l + index(kk) * j];
        c[i + index(n) * j] = s;
      }
    return;
  }
  MatmulTerms terms{{}, {a, ad0, ad, add}, {b, bd0, bd, bdd}, {c, cd0, cd, cdd}, n, kk, k, {}, {}};
  matmul_with_directions(terms, m);
}

void TRANSPOSE_D(const double* a, const double* ad, int m, int n, double* b, double* bd, int nd) {
  m = size_or_zero(m);
  n = size_or_zero(n);
  nd = size_or_zero(nd);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      const index from = i + index(m) * j, to = j + index(n) * i;
      b[to] = a[from];
      std::copy(ad + from * nd, ad + (from + 1) * nd, bd + to * nd);
    }
}

void TRANSPOSE_DV_DV(const double* x, const double* xd0, const double* xd, const double* xdd, int m, int n,
                     double* y, double* yd0, double* yd, double* ydd, int nbdirs, int nbdirs0) {
  const Dirs k(nbdirs, nbdirs0);
  m = size_or_zero(m);
  n = size_or_zero(n);
  const dv::CQuad X{x, xd0, xd, xdd};
  const dv::Quad Y{y, yd0, yd, ydd};
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) dv::copy(Y.at(j + index(n) * i, k), X.at(i + index(m) * j, k), k);
}
