// Whole-array helpers in the quadruple convention, shared by the kernels, the model solution and the
// likelihood: zero fills, copies of all four members, the exchange of two elements, the matrix of one
// direction inside a companion array, a gathered block, a plain product of values and a result set to
// a constant. Each does exactly the operations its comment states, so a caller keeps its values bit
// for bit when it hands a loop of its own to one of them.
#pragma once

#include <algorithm>
#include <utility>

#include "fortran.h"
#include "quad.h"

namespace dv {

// x(1..count) := 0.0; a count of zero or less writes nothing.
inline void zero_fill(double* x, index count) {
  if (count > 0) std::fill(x, x + count, 0.0);
}

// The three companion arrays of `elems` value elements := 0.0; the values are not touched.
inline void zero_companions(double* xd0, double* xd, double* xdd, index elems, const Dirs& k) {
  zero_fill(xdd, elems * k.mixed());
  zero_fill(xd, elems * k.nbdirs);
  zero_fill(xd0, elems * k.nbdirs0);
}

// Every member of `elems` value elements := 0.0.
inline void zero_members(const Quad& x, index elems, const Dirs& k) {
  zero_companions(x.d0, x.d, x.dd, elems, k);
  zero_fill(x.v, elems);
}

// move(to member, from member, reals in it) for the value and each companion of `elems` contiguous
// value elements, value first.
template <class Move>
inline void for_each_member(const Quad& to, const CQuad& from, index elems, const Dirs& k, Move move) {
  move(to.v, from.v, elems);
  move(to.d0, from.d0, elems * k.nbdirs0);
  move(to.d, from.d, elems * k.nbdirs);
  move(to.dd, from.dd, elems * k.mixed());
}

// to := op(from) real by real in all four members of `elems` value elements, both contiguous.
template <class Op>
inline void transform_members(const Quad& to, const CQuad& from, index elems, const Dirs& k, Op op) {
  for_each_member(to, from, elems, k, [&](double* t, const double* f, index n) {
    for (index i = 0; i < n; ++i) t[i] = op(f[i]);
  });
}

// to := from, all four members of `elems` value elements, both contiguous and apart.
inline void copy_members(const Quad& to, const CQuad& from, index elems, const Dirs& k) {
  for_each_member(to, from, elems, k, [](double* t, const double* f, index n) { std::copy(f, f + n, t); });
}

// Exchanges two elements with all their companions.
inline void swap_elements(const Elem& x, const Elem& y, const Dirs& k) {
  std::swap(*x.v, *y.v);
  for (int q = 0; q < k.nbdirs0; ++q) std::swap(x.d0[q], y.d0[q]);
  for (int p = 0; p < k.nbdirs; ++p) std::swap(x.d[p], y.d[p]);
  const index nm = k.mixed();
  for (index e = 0; e < nm; ++e) std::swap(x.dd[e], y.dd[e]);
}

// The matrix of one direction (or direction pair) inside a companion array: the companion of value
// element e sits at offset + stride·e.
struct DirectionSlice {
  index offset, stride;
};
inline DirectionSlice first_set_slice(int q, const Dirs& k) { return {q, k.nbdirs0}; }
inline DirectionSlice second_set_slice(int p, const Dirs& k) { return {p, k.nbdirs}; }
inline DirectionSlice mixed_slice(int q, int p, const Dirs& k) { return {q + index(k.nbdirs0) * p, k.mixed()}; }

// out(e) := the companion of element e in slice s, for e < count.
inline void gather_direction(const double* companion, DirectionSlice s, index count, double* out) {
  for (index e = 0; e < count; ++e) out[e] = companion[s.offset + s.stride * e];
}
// The companion of element e in slice s := in(e), for e < count.
inline void scatter_direction(const double* in, index count, double* companion, DirectionSlice s) {
  for (index e = 0; e < count; ++e) companion[s.offset + s.stride * e] = in[e];
}

// to(a, b) := from(rows[a] − base, cols[b] − base) for a < nrows, b < ncols, every member, column by
// column; `to` has leading dimension nrows, `from` ld_from. base is 1 for lists of 1-based positions.
inline void gather_block(const CQuad& from, index ld_from, const int* rows, int nrows, const int* cols, int ncols,
                         const Quad& to, const Dirs& k, int base = 0) {
  for (int b = 0; b < ncols; ++b)
    for (int a = 0; a < nrows; ++a)
      dv::copy(to.at(a + index(nrows) * b, k), from.at((rows[a] - base) + ld_from * (cols[b] - base), k), k);
}

// C := alpha·op(A)·op(B) + beta·C on values alone (op(A) m × kk, op(B) kk × n): every element of C
// takes the operations the reference dgemm_ gives it, in its order, so the result is dgemm_'s bit for
// bit; the kernel runs a block of columns at a time with the rows in vectors (value_products.cpp).
// The derivative formulas multiply their companions with it: many of their products are a few
// directions long, a shape the reference loops run at a small part of the peak. An empty C does
// nothing; leading dimensions below 1 are taken as 1 (they then address no element).
void multiply_values(char transa, char transb, int m, int n, int kk, double alpha, const double* a, int lda,
                     const double* b, int ldb, double beta, double* c, int ldc);

// x := value, its nbdirs first derivatives xd and nbdirs0·nbdirs mixed ones xdd := 0.0: a result that
// does not depend on the parameters, such as a failure value.
inline void set_constant(double& x, double* xd, double* xdd, double value, const Dirs& k) {
  x = value;
  zero_fill(xd, k.nbdirs);
  zero_fill(xdd, k.mixed());
}

}  // namespace dv
