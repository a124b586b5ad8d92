#include "matrix_utilities.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "accumulate.h"
#include "quad.h"
#include "quad_ops.h"
#include "value_products.h"

using dv::Dirs;
using dv::index;

namespace {
int size_or_zero(int n) { return n > 0 ? n : 0; }
}  // namespace

void EYE(double* a, int n) {
  n = size_or_zero(n);
  dv::zero_fill(a, index(n) * n);
  for (int i = 0; i < n; ++i) a[i + index(n) * i] = 1.0;
}

void EYE_D(double* a, double* ad, int n, int nd) {
  dv::zero_fill(ad, index(size_or_zero(n)) * size_or_zero(n) * size_or_zero(nd));
  EYE(a, n);
}

void EYE_DV_DV(double* x, double* xd0, double* xd, double* xdd, int n, int nbdirs, int nbdirs0) {
  dv::identity({x, xd0, xd, xdd}, n, Dirs(nbdirs, nbdirs0));
}

void dv::identity(const Quad& x, int n, const Dirs& k) {
  const index elems = index(size_or_zero(n)) * size_or_zero(n);
  zero_companions(x.d0, x.d, x.dd, elems, k);
  EYE(x.v, n);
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

// C := A·B with directions, or C := D − A·B when a minuend D is given (the product is summed in C
// and subtracted from D when its element is complete). A term whose factor is a known zero facing a
// finite operand adds exact zeros to a sum begun from +0.0 and is skipped; each sum begins from zero
// with its first term, and an element that receives no term is a known zero of the product: cleared
// (or D copied), unless the caller asked for its zeros unwritten. Masks are indexed by the block
// (A n × kk, B kk × m, C n × m), storage by the leading dimensions.
struct MatmulTerms : dv::NoBlockHooks {
  dv::CQuad a, b;
  dv::Quad c;
  int n, kk, lda, ldb, ldc;
  const Dirs& k;
  const dv::ZeroMask *zero_a, *zero_b;
  dv::ZeroMask* zero_c;
  const dv::CQuad* minuend;
  int ldd;
  dv::CElem zero;           // read in place of an unstored known zero that must be multiplied
  dv::EngineTables* table;  // storage of the engine's tables (null: its own)
  bool track_finite;        // whether to find out if every element formed is finite
  bool formed_finite = true;

  dv::Elem element(int i, int j) const { return c.at(i + index(ldc) * j, k); }
  dv::Elem acc(int i, int j, int) const { return element(i, j); }
  dv::Old begin_element(int, int) { return dv::Old::zero; }
  [[gnu::always_inline]] void end_element(int i, int j, int, bool touched) {
    const bool marked = zero_c && !zero_c->zero.empty();
    if (marked) zero_c->zero[i + index(n) * j] = !touched;
    if (minuend) {
      const dv::CElem d = minuend->at(i + index(ldd) * j, k);
      if (touched)
        dv::difference(element(i, j), d, dv::as_const(element(i, j)), k);
      else
        dv::copy(element(i, j), d, k);
    } else if (!touched) {
      if (!(marked && zero_c->zeros_unwritten)) dv::set_zero(element(i, j), k);
      return;
    }
    if (track_finite) formed_finite = formed_finite && dv::all_finite(dv::as_const(element(i, j)), k);
  }
  dv::CElem left(int i, int l, int) const {
    return zero_a->hides(i + index(n) * l) ? zero : a.at(i + index(lda) * l, k);
  }
  dv::CElem right(int, int l, int j) const {
    return zero_b->hides(l + index(kk) * j) ? zero : b.at(l + index(ldb) * j, k);
  }
  static constexpr dv::Term kind = dv::Term::full;
  static constexpr dv::RowFactor row_factor = dv::RowFactor::left;  // A(i, l); the right one B(l, j)
  bool row_live(int i, int l) const { return dv::factor_lets(*zero_a, i + index(n) * l, *zero_b); }
  bool col_live(int l, int j) const { return dv::factor_lets(*zero_b, l + index(kk) * j, *zero_a); }
};

[[gnu::target_clones("avx2", "default")]] void matmul_with_directions(MatmulTerms& t, int m, const dv::Wanted* want) {
  dv::accumulate_products(t.n, m, t.kk, t.k, t, want, t.table);
}

// C := A·B, or C := D − A·B with a minuend d; zc as the result mask of dv::matmul, formed_finite
// whether every element formed is finite (false: not known); scratch lent or null.
void matmul_any(const dv::Operand& A, const dv::Operand& B, const dv::Result& C, dv::ZeroMask* zc, const dv::Operand* d,
                const Dirs& k, bool* formed_finite, dv::ProductScratch* scratch) {
  const dv::Wanted all;
  const dv::Wanted& w = C.reads ? *C.reads : all;
  const int n = size_or_zero(A.rows), kk = size_or_zero(A.cols), m = size_or_zero(B.cols);
  const dv::ZeroMask *za = A.known, *zb = B.known;
  const dv::CQuad a = A.x, b = B.x;
  const dv::Quad c = C.x;
  if (formed_finite) *formed_finite = false;
  if (zc) zc->finite = false;
  if (zc) zc->unstored = false;
  if (k.nbdirs == 0 && k.nbdirs0 == 0) {
    const bool track = zc || formed_finite;
    bool finite = dv::matmul_values(a.v, A.ld, za, n, kk, b.v, B.ld, zb, m, c.v, C.ld, zc, w, track && !d, scratch);
    if (d) {
      dv::FiniteTally tally;
      for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i)
          if (w.at(i, j)) {
            double& x = c.v[i + index(C.ld) * j];
            x = d->x.v[i + index(d->ld) * j] - x;
            tally.add(x);
          }
      finite = track && tally.finite();
    }
    if (formed_finite) *formed_finite = finite;
    if (zc) {
      zc->finite = finite;
      zc->unstored = !w.all();
    }
    return;
  }
  const dv::OperandMasks masks({a, n, kk, A.ld, za}, {b, kk, m, B.ld, zb}, k, scratch);
  const dv::ZeroMask &ma = masks.a(), &mb = masks.b();
  dv::ScalarSlots slot_zero;
  dv::ScalarSlots& zero = scratch ? scratch->zero : slot_zero;
  if ((ma.unstored || mb.unstored) && !zero.acquire(1, k)) return;
  if (zc && !dv::mask_storage(zc->zero, std::size_t(n) * m)) zc->zero.clear();
  if (zc && !zc->zero.empty())
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < n; ++i) zc->zero[i + index(n) * j] = !w.at(i, j);  // the wanted ones are set below
  // With finite factors (and minuend) an element is not finite only through an overflow or an
  // invalid operation, which the floating-point status records: then the elements are not looked at
  // one by one, unless one happened.
  const bool track = zc || formed_finite;
  const bool factors_finite = track && ma.finite && mb.finite && (!d || (d->known && d->known->finite));
  const dv::OverflowWatch watch(factors_finite);
  MatmulTerms terms{{},
                    a,
                    b,
                    c,
                    n,
                    kk,
                    A.ld,
                    B.ld,
                    C.ld,
                    k,
                    &ma,
                    &mb,
                    zc,
                    d ? &d->x : nullptr,
                    d ? d->ld : 0,
                    zero.storage.empty() ? dv::CElem{} : dv::as_const(zero[0]),
                    scratch ? &scratch->tables : nullptr,
                    track && !factors_finite};
  matmul_with_directions(terms, m, &w);
  if (factors_finite && watch.raised()) {
    // Looked at after all: every element formed, but the known zeros left unwritten.
    const bool unwritten = zc && !zc->zero.empty() && zc->zeros_unwritten;
    for (int j = 0; j < m && terms.formed_finite; ++j)
      for (int i = 0; i < n && terms.formed_finite; ++i)
        if (w.at(i, j) && !(unwritten && zc->zero[i + index(n) * j]))
          terms.formed_finite = dv::all_finite(dv::as_const(terms.element(i, j)), k);
  }
  if (formed_finite) *formed_finite = terms.formed_finite;
  if (zc) {
    zc->finite = terms.formed_finite;
    zc->unstored = !w.all() || zc->zeros_unwritten;
  }
}

}  // namespace

void dv::matmul(const Operand& a, const Operand& b, const Result& c, const Dirs& k, ProductScratch* scratch) {
  matmul_any(a, b, c, c.known, nullptr, k, nullptr, scratch);
}

void dv::matmul_subtract(const Operand& d, const Operand& a, const Operand& b, const Result& c, const Dirs& k,
                         ProductScratch* scratch) {
  bool finite = false;
  matmul_any(a, b, c, nullptr, &d, k, c.known ? &finite : nullptr, scratch);
  const Wanted all;
  if (c.known) mark_zero_elements(c.x, c.rows, c.cols, c.ld, k, *c.known, c.reads ? *c.reads : all, finite);
}

void MATMUL_DV_DV(const double* a, const double* ad0, const double* ad, const double* add, int n, int kk,
                  const double* b, const double* bd0, const double* bd, const double* bdd, int m, double* c,
                  double* cd0, double* cd, double* cdd, int nbdirs, int nbdirs0) {
  dv::matmul({{a, ad0, ad, add}, n, kk, n}, {{b, bd0, bd, bdd}, kk, m, kk}, {{c, cd0, cd, cdd}, n, m, n},
             Dirs(nbdirs, nbdirs0));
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

void dv::transpose(const CQuad& x, int m, int n, const Quad& y, const Dirs& k) {
  m = size_or_zero(m);
  n = size_or_zero(n);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) dv::copy(y.at(j + index(n) * i, k), x.at(i + index(m) * j, k), k);
}

void TRANSPOSE_DV_DV(const double* x, const double* xd0, const double* xd, const double* xdd, int m, int n, double* y,
                     double* yd0, double* yd, double* ydd, int nbdirs, int nbdirs0) {
  dv::transpose({x, xd0, xd, xdd}, m, n, {y, yd0, yd, ydd}, Dirs(nbdirs, nbdirs0));
}
