#include "dgemm_dv_dv.h"

#include <algorithm>

#include "accumulate.h"
#include "options.h"
#include "quad.h"
#include "xerbla.h"

using dv::CQuad;
using dv::Dirs;
using dv::index;
using dv::Quad;

namespace {

void scale_column(const Quad& c, int m, int ldc, int j, double beta, const Dirs& k, const dv::Wanted& w) {
  for (int i = 0; i < m; ++i) {
    if (!w.at(i, j)) continue;
    const dv::Elem e = c.at(i + index(ldc) * j, k);
    if (beta == 0.0)
      dv::set_zero(e, k);
    else
      dv::scale(e, beta, k);
  }
}

// C(i, j) := ALPHA·temp + BETA·C(i, j) on all members; with BETA = 0 the old C is not read.
void store_scaled(const dv::Elem& ci, const dv::CElem& t, double alpha, double beta, const Dirs& k) {
  const index nm = k.mixed();
  if (beta == 0.0) {
    for (index x = 0; x < nm; ++x) ci.dd[x] = alpha * t.dd[x];
    for (int p = 0; p < k.nbdirs; ++p) ci.d[p] = alpha * t.d[p];
    for (int q = 0; q < k.nbdirs0; ++q) ci.d0[q] = alpha * t.d0[q];
    *ci.v = alpha * *t.v;
  } else {
    for (index x = 0; x < nm; ++x) ci.dd[x] = alpha * t.dd[x] + beta * ci.dd[x];
    for (int p = 0; p < k.nbdirs; ++p) ci.d[p] = alpha * t.d[p] + beta * ci.d[p];
    for (int q = 0; q < k.nbdirs0; ++q) ci.d0[q] = alpha * t.d0[q] + beta * ci.d0[q];
    *ci.v = alpha * *t.v + beta * *ci.v;
  }
}

// The operands of C := ALPHA·op(A)·op(B) + BETA·C and their zero flags; with a source C0, the old C
// is read from C0 instead (C := ALPHA·op(A)·op(B) + BETA·C0, as if C0 had been copied into C first).
struct GemmOperands {
  CQuad a, b;
  Quad c;
  const CQuad* c0;
  int lda, ldb, ldc;
  bool notb;
  const Dirs& k;
  const dv::ZeroMask *zero_a, *zero_b;
  int rows_a, rows_b;

  // Element of op(B) in row l, column j, and whether it is zero in all members.
  index b_at(int l, int j) const { return notb ? l + index(ldb) * j : j + index(ldb) * l; }
  bool b_zero(int l, int j) const {
    return zero_b->at(notb ? l + index(rows_b) * j : j + index(rows_b) * l);
  }
  bool a_zero(int r, int c_) const { return zero_a->at(r + index(rows_a) * c_); }
  // C(i, j) with the old C in it (from C0 when there is one).
  dv::Elem c_elem(int i, int j) const {
    const index e = i + index(ldc) * j;
    if (c0) dv::copy(c.at(e, k), c0->at(e, k), k);
    return c.at(e, k);
  }
};

// A not transposed: C(:, j) += (ALPHA·b(l, j))·A(:, l), l ascending, after the BETA scaling.
// With ALPHA = 1 the scaled element is b(l, j) itself and is read in place.
struct GemmPlainTerms {
  GemmOperands& op;
  double alpha, beta;
  dv::ScalarSlots& temps;  // ALPHA·b(l, j) of one block, unless ALPHA = 1
  const int* block = nullptr;
  int block_count = 0, j0 = 0;

  void begin_block(const int* ls, int count, int j0_, int j1) {
    block = ls;
    block_count = count;
    j0 = j0_;
    if (alpha == 1.0) return;
    for (int j = j0; j < j1; ++j)
      for (int b = 0; b < count; ++b) {
        if (op.b_zero(ls[b], j)) continue;
        const dv::Elem t = temps[b + index(dv::terms_per_pass) * (j - j0)];
        dv::copy(t, op.b.at(op.b_at(ls[b], j), op.k), op.k);
        dv::scale(t, alpha, op.k);
      }
  }
  dv::Elem acc(int i, int j) const { return op.c.at(i + index(op.ldc) * j, op.k); }
  bool begin_element(int i, int j) {
    const dv::Elem e = op.c_elem(i, j);
    if (beta == 0.0)
      dv::set_zero(e, op.k);
    else if (beta != 1.0)
      dv::scale(e, beta, op.k);
    return false;
  }
  void end_element(int, int, bool) {}
  dv::CElem left(int, int l, int j) {
    if (alpha == 1.0) return op.b.at(op.b_at(l, j), op.k);
    const int b = int(std::find(block, block + block_count, l) - block);
    return dv::as_const(temps[b + index(dv::terms_per_pass) * (j - j0)]);
  }
  dv::CElem right(int i, int l, int) const { return op.a.at(i + index(op.lda) * l, op.k); }
  dv::Term term(int i, int l, int j) const {
    if (op.b_zero(l, j) || op.a_zero(i, l)) return dv::Term::none;
    return *op.b.at(op.b_at(l, j), op.k).v == 0.0 ? dv::Term::companions_only : dv::Term::full;
  }
};

// A transposed: temp(i, j) = Σ A(l, i)·b(l, j), l ascending, then C := ALPHA·temp + BETA·C.
struct GemmTransposedTerms : dv::NoBlockHooks {
  GemmOperands& op;
  double alpha, beta;
  dv::ScalarSlots& temps;  // one per element of a tile

  dv::Elem acc(int i, int j) { return temps[dv::tile_slot(i, j)]; }
  bool begin_element(int, int) { return true; }
  void end_element(int i, int j, bool touched) {
    if (!touched) dv::set_zero(acc(i, j), op.k);
    store_scaled(op.c_elem(i, j), dv::as_const(acc(i, j)), alpha, beta, op.k);
  }
  dv::CElem left(int i, int l, int) const { return op.a.at(l + index(op.lda) * i, op.k); }
  dv::CElem right(int, int l, int j) const { return op.b.at(op.b_at(l, j), op.k); }
  dv::Term term(int i, int l, int j) const {
    return op.a_zero(l, i) || op.b_zero(l, j) ? dv::Term::none : dv::Term::full;
  }
};

// The product with directions; false when its scratch cannot be had.
[[gnu::target_clones("avx2", "default")]] bool gemm_with_directions(bool nota, int m, int n, int kk, double alpha,
                                                                     double beta, GemmOperands& op,
                                                                     const dv::Wanted* want) {
  dv::ScalarSlots temps;
  if (nota) {
    if (alpha != 1.0 && !temps.acquire(std::size_t(dv::terms_per_pass) * dv::product_tile, op.k)) return false;
    GemmPlainTerms terms{op, alpha, beta, temps};
    dv::accumulate_products(m, n, kk, op.k, terms, want);
  } else {
    if (!temps.acquire(dv::product_tile * dv::product_tile, op.k)) return false;
    GemmTransposedTerms terms{{}, op, alpha, beta, temps};
    dv::accumulate_products(m, n, kk, op.k, terms, want);
  }
  return true;
}

// Values only, in the reference loop order; the value step of a zero element of B is skipped. Only
// the wanted elements are formed.
void gemm_values(bool nota, bool notb, int m, int n, int kk, double alpha, const double* a, int lda, const double* b,
                 int ldb, double beta, double* c, int ldc, const dv::Wanted& w) {
  auto b_at = [&](int l, int j) { return notb ? b[l + index(ldb) * j] : b[j + index(ldb) * l]; };
  std::vector<int> rows;
  const bool every_row = w.rows.empty() || !dv::wanted_rows(w, m, rows);
  const int nrows = every_row ? m : int(rows.size());
  auto row = [&](int r) { return every_row ? r : rows[r]; };
  for (int j = 0; j < n; ++j) {
    if (!w.col(j)) continue;
    double* cj = c + index(ldc) * j;
    if (nota) {
      if (beta == 0.0)
        for (int r = 0; r < nrows; ++r) cj[row(r)] = 0.0;
      else if (beta != 1.0)
        for (int r = 0; r < nrows; ++r) cj[row(r)] = beta * cj[row(r)];
      for (int l = 0; l < kk; ++l) {
        const double bl = b_at(l, j);
        if (bl == 0.0) continue;
        const double temp = alpha * bl;
        const double* al = a + index(lda) * l;
        if (every_row)
          for (int i = 0; i < m; ++i) cj[i] = cj[i] + temp * al[i];
        else
          for (int r = 0; r < nrows; ++r) cj[rows[r]] = cj[rows[r]] + temp * al[rows[r]];
      }
    } else {
      for (int r = 0; r < nrows; ++r) {
        const int i = row(r);
        const double* ai = a + index(lda) * i;
        double temp = 0.0;
        for (int l = 0; l < kk; ++l) temp = temp + ai[l] * b_at(l, j);
        cj[i] = beta == 0.0 ? alpha * temp : alpha * temp + beta * cj[i];
      }
    }
  }
}

}  // namespace

void DGEMM_DV_DV(const char* transa, const char* transb, int m, int n, int kk, double alpha, const double* a,
                 const double* ad0, const double* ad, const double* add, int lda, const double* b,
                 const double* bd0, const double* bd, const double* bdd, int ldb, double beta, double* c,
                 double* cd0, double* cd, double* cdd, int ldc, int nbdirs, int nbdirs0) {
  dv::gemm(transa, transb, m, n, kk, alpha, {a, ad0, ad, add}, lda, nullptr, {b, bd0, bd, bdd}, ldb, nullptr, beta,
           {c, cd0, cd, cdd}, ldc, Dirs(nbdirs, nbdirs0));
}

void dv::gemm(const char* transa, const char* transb, int m, int n, int kk, double alpha, const CQuad& A, int lda,
              const ZeroMask* za, const CQuad& B, int ldb, const ZeroMask* zb, double beta, const Quad& C, int ldc,
              const Dirs& k, const CQuad* c0, const Wanted* want) {
  static const Wanted all;
  const Wanted& w = want ? *want : all;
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

  if (m == 0 || n == 0) return;
  // The old C from C0: copied now, unless the product with directions reads it element by element.
  auto copy_source = [&] {
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i)
        if (w.at(i, j)) dv::copy(C.at(i + index(ldc) * j, k), c0->at(i + index(ldc) * j, k), k);
    c0 = nullptr;
  };
  const bool with_directions = k.nbdirs > 0 || k.nbdirs0 > 0;
  if (c0 && (!with_directions || alpha == 0.0 || kk == 0)) copy_source();
  if ((alpha == 0.0 || kk == 0) && beta == 1.0) return;

  if (alpha == 0.0) {
    for (int j = 0; j < n; ++j) scale_column(C, m, ldc, j, beta, k, w);
    return;
  }

  if (!with_directions) {
    gemm_values(nota, notb, m, n, kk, alpha, A.v, lda, B.v, ldb, beta, C.v, ldc, w);
    return;
  }

  {
    ZeroMask own_a, own_b;
    if (!za) mark_zero_elements(A, nrowa, nota ? kk : m, lda, k, own_a);
    if (!zb) mark_zero_elements(B, nrowb, notb ? n : kk, ldb, k, own_b);
    GemmOperands op{A, B, C, c0, lda, ldb, ldc, notb, k, za ? za : &own_a, zb ? zb : &own_b, nrowa, nrowb};
    if (gemm_with_directions(nota, m, n, kk, alpha, beta, op, want)) return;
  }
  if (c0) copy_source();

  // Without scratch storage for the tiles: the reference loops on all members.
  // The element of op(B) in row l, column j.
  auto b_elem = [&](int l, int j) {
    return notb ? B.at(l + index(ldb) * j, k) : B.at(j + index(ldb) * l, k);
  };

  dv::ScalarQuad temp_storage(k);
  const dv::Elem temp = temp_storage.elem();

  if (nota) {
    for (int j = 0; j < n; ++j) {
      if (beta != 1.0) scale_column(C, m, ldc, j, beta, k, w);
      for (int l = 0; l < kk; ++l) {
        const dv::CElem bl = b_elem(l, j);
        // The reference skips a zero element of B for the values; its companions still count.
        const bool value_step = *bl.v != 0.0;
        if (!value_step && dv::all_zero(bl, k)) continue;
        dv::copy(temp, bl, k);
        dv::scale(temp, alpha, k);
        const dv::CElem t = dv::as_const(temp);
        for (int i = 0; i < m; ++i) {
          if (!w.at(i, j)) continue;
          const dv::Elem ci = C.at(i + index(ldc) * j, k);
          const dv::CElem ai = A.at(i + index(lda) * l, k);
          if (value_step)
            dv::add_product(ci, t, ai, k);
          else
            dv::add_product_companions(ci, t, ai, k);
        }
      }
    }
    return;
  }

  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < m; ++i) {
      if (!w.at(i, j)) continue;
      dv::set_zero(temp, k);
      for (int l = 0; l < kk; ++l) dv::add_product(temp, A.at(l + index(lda) * i, k), b_elem(l, j), k);
      store_scaled(C.at(i + index(ldc) * j, k), dv::as_const(temp), alpha, beta, k);
    }
  }
}
