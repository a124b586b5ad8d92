#include "dgemm_dv_dv.h"

#include <algorithm>
#include <cmath>

#include "accumulate.h"
#include "options.h"
#include "quad.h"
#include "value_products.h"
#include "xerbla.h"

using dv::CQuad;
using dv::Dirs;
using dv::index;
using dv::Quad;
using dv::Wanted;
using dv::ZeroMask;

namespace {

// The companions of e, its value left alone (the value step of the product is a pass of its own).
dv::Elem companions(const dv::Elem& e, double& sink) { return {&sink, e.d0, e.d, e.dd}; }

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

// The companions of C(i, j) := ALPHA·temp + BETA·old, old the old C(i, j) (not read with BETA = 0).
void store_scaled_companions(const dv::Elem& ci, const dv::CElem& t, const dv::CElem& old, double alpha, double beta,
                             const Dirs& k) {
  const index nm = k.mixed();
  if (beta == 0.0) {
    for (index x = 0; x < nm; ++x) ci.dd[x] = alpha * t.dd[x];
    for (int p = 0; p < k.nbdirs; ++p) ci.d[p] = alpha * t.d[p];
    for (int q = 0; q < k.nbdirs0; ++q) ci.d0[q] = alpha * t.d0[q];
  } else {
    for (index x = 0; x < nm; ++x) ci.dd[x] = alpha * t.dd[x] + beta * old.dd[x];
    for (int p = 0; p < k.nbdirs; ++p) ci.d[p] = alpha * t.d[p] + beta * old.d[p];
    for (int q = 0; q < k.nbdirs0; ++q) ci.d0[q] = alpha * t.d0[q] + beta * old.d0[q];
  }
}

// The operands of the companion step of C := ALPHA·op(A)·op(B) + BETA·C and their masks; with a
// source C0, the old C is read from C0 instead (C := ALPHA·op(A)·op(B) + BETA·C0, as if C0 had been
// copied into C first). An unstored known zero that must be multiplied is read as `zero`. With
// scratch, the engine's live tables are kept there.
struct GemmOperands {
  CQuad a, b;
  Quad c;
  const CQuad* c0;
  int lda, ldb, ldc;
  bool notb;
  const Dirs& k;
  const dv::ZeroMask *zero_a, *zero_b;
  int rows_a, rows_b;
  dv::CElem zero;
  dv::EngineTables* table;
  bool track_finite;          // whether to find out if every companion formed is finite
  bool formed_finite = true;  // every companion formed so far is finite

  index b_at(int l, int j) const { return notb ? l + index(ldb) * j : j + index(ldb) * l; }
  index b_mask_at(int l, int j) const { return notb ? l + index(rows_b) * j : j + index(rows_b) * l; }
  // The stored element (r, c) of A and the element of op(B) in row l, column j.
  dv::CElem a_elem(int r, int c_) const {
    return zero_a->hides(r + index(rows_a) * c_) ? zero : a.at(r + index(lda) * c_, k);
  }
  dv::CElem b_elem(int l, int j) const { return zero_b->hides(b_mask_at(l, j)) ? zero : b.at(b_at(l, j), k); }
  // Whether the stored element (r, c) of A, and the element of op(B) in row l, column j, let their
  // terms run.
  bool a_lets(int r, int c_) const { return dv::factor_lets(*zero_a, r + index(rows_a) * c_, *zero_b); }
  bool b_lets(int l, int j) const { return dv::factor_lets(*zero_b, b_mask_at(l, j), *zero_a); }
  // The companions of C(i, j), its value left alone, and the old C(i, j) (from C0 when there is one).
  dv::Elem c_elem(int i, int j, double& sink) const { return companions(c.at(i + index(ldc) * j, k), sink); }
  dv::CElem old_c(int i, int j) const {
    const index e = i + index(ldc) * j;
    return c0 ? c0->at(e, k) : dv::as_const(c.at(e, k));
  }
  void note_formed(const dv::Elem& e) {
    if (!track_finite) return;
    double sink = 0.0;
    formed_finite = formed_finite && dv::all_finite(dv::as_const(companions(e, sink)), k);
  }
};

// A not transposed: C(:, j) += (ALPHA·b(l, j))·A(:, l), l ascending, after the BETA scaling.
// With ALPHA = 1 the scaled element is b(l, j) itself and is read in place.
struct GemmPlainTerms {
  GemmOperands& op;
  double alpha, beta;
  dv::ScalarSlots& temps;  // ALPHA·b(l, j) of one block, unless ALPHA = 1
  const int* block = nullptr;
  int block_count = 0;
  const int* cols = nullptr;  // the tile's columns
  int col_count = 0;

  void begin_block(const int* ls, int count, const int* cols_, int ncols) {
    block = ls;
    block_count = count;
    cols = cols_;
    col_count = ncols;
    if (alpha == 1.0) return;
    for (int c = 0; c < ncols; ++c)
      for (int b = 0; b < count; ++b) {
        const dv::Elem t = temps[b + index(dv::terms_per_pass) * c];
        dv::copy(t, op.b_elem(ls[b], cols[c]), op.k);
        dv::scale(t, alpha, op.k);
      }
  }
  double value_sink = 0.0;  // the values are the value step's: the engine's writes to them land here

  dv::Elem acc(int i, int j, int) { return companions(op.c.at(i + index(op.ldc) * j, op.k), value_sink); }
  // C(i, j) := BETA·C0(i, j) or BETA·C(i, j) in one pass, the bits of copying C0 first and scaling.
  // With BETA = 0 the sum begins from zero with its first term (the bits of adding it to a cleared
  // C), and an element no term reaches is cleared at its end. With BETA = 1 and a source the first
  // term reads C0 in place of C (the bits of copying it first), and an element no term reaches takes
  // C0 at its end.
  [[gnu::always_inline]] dv::Old begin_element(int i, int j) {
    if (beta == 0.0) return dv::Old::zero;
    if (op.c0 && beta == 1.0) return dv::Old::source;
    double sink = 0.0;
    const dv::Elem e = op.c_elem(i, j, sink);
    if (op.c0)
      dv::scaled_copy(e, op.old_c(i, j), beta, op.k);
    else if (beta != 1.0)
      dv::scale(e, beta, op.k);
    return dv::Old::z;
  }
  dv::CElem source(int i, int j) const { return op.old_c(i, j); }
  [[gnu::always_inline]] void end_element(int i, int j, int, bool touched) {
    double sink = 0.0;
    if (beta == 0.0 && !touched) dv::set_zero(op.c_elem(i, j, sink), op.k);
    if (op.c0 && beta == 1.0 && !touched) dv::copy(op.c_elem(i, j, sink), op.old_c(i, j), op.k);
    op.note_formed(acc(i, j, 0));
  }
  dv::CElem left(int, int l, int j) {
    if (alpha == 1.0) return op.b_elem(l, j);
    const int b = int(std::find(block, block + block_count, l) - block);
    const int c = int(std::find(cols, cols + col_count, j) - cols);
    return dv::as_const(temps[b + index(dv::terms_per_pass) * c]);
  }
  dv::CElem right(int i, int l, int) const { return op.a_elem(i, l); }
  // ALPHA·b multiplies first: an infinite or NaN ALPHA meets the zero of b, and every term runs.
  static constexpr dv::Term kind = dv::Term::companions_only;
  static constexpr dv::RowFactor row_factor = dv::RowFactor::right;  // A(i, l); the left one b(l, j)
  bool row_live(int i, int l) const { return !std::isfinite(alpha) || op.a_lets(i, l); }
  bool col_live(int l, int j) const { return !std::isfinite(alpha) || op.b_lets(l, j); }
};

// A transposed: temp(i, j) = Σ A(l, i)·b(l, j), l ascending, then C := ALPHA·temp + BETA·C. With
// ALPHA = 1 and BETA = 0 that is C := 1·temp, temp itself (the sums' NaNs are quiet, so the
// multiplication keeps their bits): the sum then runs in C's companions.
struct GemmTransposedTerms : dv::NoBlockHooks {
  GemmOperands& op;
  double alpha, beta;
  dv::ScalarSlots& temps;   // one per element of a tile, unless the sums run in C
  double value_sink = 0.0;  // the value of an element whose sum runs in C: the engine's writes land here

  // Whether the sums run in C itself.
  static bool in_c(double alpha, double beta) { return alpha == 1.0 && beta == 0.0; }
  dv::Elem acc(int i, int j, int slot) { return in_c(alpha, beta) ? op.c_elem(i, j, value_sink) : temps[slot]; }
  dv::Old begin_element(int, int) { return dv::Old::zero; }
  [[gnu::always_inline]] void end_element(int i, int j, int slot, bool touched) {
    if (!touched) dv::set_zero(acc(i, j, slot), op.k);
    double sink = 0.0;
    const dv::Elem ce = op.c_elem(i, j, sink);
    if (!in_c(alpha, beta))
      store_scaled_companions(ce, dv::as_const(acc(i, j, slot)), op.old_c(i, j), alpha, beta, op.k);
    op.note_formed(ce);
  }
  dv::CElem left(int i, int l, int) const { return op.a_elem(l, i); }
  dv::CElem right(int, int l, int j) const { return op.b_elem(l, j); }
  static constexpr dv::Term kind = dv::Term::companions_only;
  static constexpr dv::RowFactor row_factor = dv::RowFactor::left;  // A(l, i); the right one b(l, j)
  bool row_live(int i, int l) const { return op.a_lets(l, i); }
  bool col_live(int l, int j) const { return op.b_lets(l, j); }
};

// The companion step of the product, its scratch acquired by the caller.
[[gnu::target_clones("avx2", "default")]] void gemm_companions(bool nota, int m, int n, int kk, double alpha,
                                                               double beta, GemmOperands& op, dv::ScalarSlots& temps,
                                                               const dv::Wanted* want) {
  if (nota) {
    GemmPlainTerms terms{op, alpha, beta, temps};
    dv::accumulate_products(m, n, kk, op.k, terms, want, op.table);
  } else {
    GemmTransposedTerms terms{{}, op, alpha, beta, temps};
    dv::accumulate_products(m, n, kk, op.k, terms, want, op.table);
  }
}

// The product of dv::scaled_product on its arguments spelt out; false when an argument is illegal
// (reported, nothing done). formed_finite as in the result's mask.
bool form_scaled_product(const char* transa, const char* transb, int m, int n, int kk, double alpha, const CQuad& A,
                         int lda, const dv::ZeroMask* za, const CQuad& B, int ldb, const dv::ZeroMask* zb, double beta,
                         const Quad& C, int ldc, const Dirs& k, const CQuad* c0, const dv::Wanted* want,
                         bool* formed_finite, dv::ProductScratch* scratch, bool c0_finite) {
  const Wanted all;
  const Wanted& w = want ? *want : all;
  const bool nota = dv::option_is(transa, 'N');
  const bool notb = dv::option_is(transb, 'N');
  const int nrowa = nota ? m : kk;
  const int nrowb = notb ? kk : n;
  if (formed_finite) *formed_finite = false;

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
    return false;
  }

  if (m == 0 || n == 0) return true;
  // The old C from C0, copied, where A and B are not read.
  auto copy_source = [&] {
    if (!c0) return;
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i)
        if (w.at(i, j)) dv::copy(C.at(i + index(ldc) * j, k), c0->at(i + index(ldc) * j, k), k);
  };
  if ((alpha == 0.0 || kk == 0) && beta == 1.0) {
    copy_source();
    return true;
  }
  if (alpha == 0.0) {
    copy_source();
    for (int j = 0; j < n; ++j) scale_column(C, m, ldc, j, beta, k, w);
    return true;
  }

  const double* c_old = c0 ? c0->v : C.v;
  const bool with_directions = k.nbdirs > 0 || k.nbdirs0 > 0;
  if (!with_directions) {
    const bool finite = dv::gemm_values(nota, notb, m, n, kk, alpha, A.v, lda, B.v, ldb, beta, c_old, C.v, ldc, w, za,
                                        zb, formed_finite != nullptr, scratch);
    if (formed_finite) *formed_finite = finite;
    return true;
  }

  // Scratch first, so that a failure leaves C as it came.
  const dv::OperandMasks masks({A, nrowa, nota ? kk : m, lda, za}, {B, nrowb, notb ? n : kk, ldb, zb}, k, scratch);
  const ZeroMask &ma = masks.a(), &mb = masks.b();
  dv::ScalarSlots slots_temps, slot_zero;
  dv::ScalarSlots& temps = scratch ? scratch->temps : slots_temps;
  dv::ScalarSlots& zero = scratch ? scratch->zero : slot_zero;
  const bool need_temps = nota ? alpha != 1.0 : !GemmTransposedTerms::in_c(alpha, beta);
  const std::size_t slots =
      nota ? std::size_t(dv::terms_per_pass) * dv::product_tile : std::size_t(dv::product_tile) * dv::product_tile;
  if (need_temps && !temps.acquire(slots, k)) return true;
  if ((ma.unstored || mb.unstored) && !zero.acquire(1, k)) return true;

  const bool values_finite = dv::gemm_values(nota, notb, m, n, kk, alpha, A.v, lda, B.v, ldb, beta, c_old, C.v, ldc, w,
                                             &ma, &mb, formed_finite != nullptr, scratch);
  // With finite factors (and old C, where BETA reads it) a companion is not finite only through an
  // overflow or an invalid operation, which the floating-point status records: then the elements
  // are not looked at one by one, unless one happened.
  const bool factors_finite = formed_finite && ma.finite && mb.finite && std::isfinite(alpha) && std::isfinite(beta) &&
                              (beta == 0.0 || (c0 && c0_finite));
  const dv::OverflowWatch watch(factors_finite);
  GemmOperands op{A,
                  B,
                  C,
                  c0,
                  lda,
                  ldb,
                  ldc,
                  notb,
                  k,
                  &ma,
                  &mb,
                  nrowa,
                  nrowb,
                  zero.storage.empty() ? dv::CElem{} : dv::as_const(zero[0]),
                  scratch ? &scratch->tables : nullptr,
                  formed_finite != nullptr && !factors_finite};
  gemm_companions(nota, m, n, kk, alpha, beta, op, temps, want);
  if (factors_finite && watch.raised()) {
    op.track_finite = true;  // looked at after all: every companion formed
    for (int j = 0; j < n && op.formed_finite; ++j)
      for (int i = 0; i < m && op.formed_finite; ++i) {
        double sink = 0.0;
        if (w.at(i, j)) op.note_formed(op.c_elem(i, j, sink));
      }
  }
  if (formed_finite) *formed_finite = values_finite && op.formed_finite;
  return true;
}

}  // namespace

void dv::scaled_product(const char* transa, const char* transb, double alpha, const Operand& a, const Operand& b,
                        double beta, const Result& c, const Dirs& k, const CQuad* c0, ProductScratch* scratch,
                        bool c0_finite) {
  const int kk = dv::option_is(transa, 'N') ? a.cols : a.rows;
  bool finite = false;
  if (!form_scaled_product(transa, transb, c.rows, c.cols, kk, alpha, a.x, a.ld, a.known, b.x, b.ld, b.known, beta, c.x,
                           c.ld, k, c0, c.reads, c.known ? &finite : nullptr, scratch, c0_finite))
    return;
  const Wanted all;
  if (c.known) mark_zero_elements(c.x, c.rows, c.cols, c.ld, k, *c.known, c.reads ? *c.reads : all, finite);
}

void DGEMM_DV_DV(const char* transa, const char* transb, int m, int n, int kk, double alpha, const double* a,
                 const double* ad0, const double* ad, const double* add, int lda, const double* b, const double* bd0,
                 const double* bd, const double* bdd, int ldb, double beta, double* c, double* cd0, double* cd,
                 double* cdd, int ldc, int nbdirs, int nbdirs0) {
  const bool nota = dv::option_is(transa, 'N'), notb = dv::option_is(transb, 'N');
  const dv::Operand A{{a, ad0, ad, add}, nota ? m : kk, nota ? kk : m, lda};
  const dv::Operand B{{b, bd0, bd, bdd}, notb ? kk : n, notb ? n : kk, ldb};
  dv::scaled_product(transa, transb, alpha, A, B, beta, {{c, cd0, cd, cdd}, m, n, ldc}, Dirs(nbdirs, nbdirs0));
}
