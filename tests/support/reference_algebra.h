// A naive dense algebra for test oracles, templated on the scalar: on doubles it gives reference
// values, on hyper-duals (hyperdual.h) exact first and mixed second derivatives along one direction
// of each set. Matrices are column-major std::vectors with the number of rows as leading dimension
// unless a leading dimension is passed. Written for clarity, not speed, and sharing no code with
// the kernels under test.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include "hyperdual.h"

namespace ref {

template <class T>
using Matrix = std::vector<T>;

template <class A, class B>
using Product = decltype(std::declval<A>() * std::declval<B>());

// Element (i, j) of op(X) for X stored with leading dimension ld.
template <class T>
const T& op_at(const Matrix<T>& x, int ld, bool trans, int i, int j) {
  return trans ? x[j + std::size_t(ld) * i] : x[i + std::size_t(ld) * j];
}

// C (m × n) = op(A)·op(B), op(A) m × k and op(B) k × n; A is stored m × k (k × m when transposed),
// B k × n (n × k when transposed). The sum over l runs in ascending order.
template <class A, class B, class R = Product<A, B>>
Matrix<R> matmul(const Matrix<A>& a, const Matrix<B>& b, int m, int k, int n, bool trans_a = false,
                 bool trans_b = false) {
  const int lda = trans_a ? k : m, ldb = trans_b ? n : k;
  Matrix<R> c(std::size_t(m) * n, R(0.0));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      R sum(0.0);
      for (int l = 0; l < k; ++l) sum = sum + R(op_at(a, lda, trans_a, i, l)) * R(op_at(b, ldb, trans_b, l, j));
      c[i + std::size_t(m) * j] = sum;
    }
  return c;
}

// The transpose (n × m) of A (m × n).
template <class T>
Matrix<T> transpose(const Matrix<T>& a, int m, int n) {
  Matrix<T> b(a.size());
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) b[j + std::size_t(n) * i] = a[i + std::size_t(m) * j];
  return b;
}

template <class T>
Matrix<T> identity(int n) {
  Matrix<T> a(std::size_t(n) * n, T(0.0));
  for (int i = 0; i < n; ++i) a[i + std::size_t(n) * i] = T(1.0);
  return a;
}

// The rows × cols block of X (leading dimension ld) whose first element is X(row, col), 0-based.
template <class T>
Matrix<T> block(const Matrix<T>& x, int ld, int row, int col, int rows, int cols) {
  Matrix<T> out(std::size_t(rows) * cols);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) out[i + std::size_t(rows) * j] = x[(row + i) + std::size_t(ld) * (col + j)];
  return out;
}

// Right-looking LU with partial pivoting, in place: m rows, n columns, leading dimension ld. The
// pivot is the first element of largest magnitude by value; a zero pivot column is left as it is.
// Returns the 1-based pivot rows.
template <class T>
std::vector<int> lu(Matrix<T>& a, int m, int n, int ld) {
  std::vector<int> piv;
  auto at = [&](int i, int j) -> T& { return a[i + std::size_t(ld) * j]; };
  for (int j = 0; j < std::min(m, n); ++j) {
    int p = j;
    for (int i = j + 1; i < m; ++i)
      if (std::fabs(value(at(i, j))) > std::fabs(value(at(p, j)))) p = i;
    piv.push_back(p + 1);
    for (int c = 0; c < n; ++c) std::swap(at(j, c), at(p, c));
    if (value(at(j, j)) == 0.0) continue;
    for (int i = j + 1; i < m; ++i) at(i, j) /= at(j, j);
    for (int c = j + 1; c < n; ++c)
      for (int i = j + 1; i < m; ++i) at(i, c) -= at(i, j) * at(j, c);
  }
  return piv;
}

// X = op(A)⁻¹·B by LU with partial pivoting: A of order n (leading dimension lda), B nrhs columns
// (leading dimension ldb). Rows of B beyond n are returned as they came.
template <class T>
Matrix<T> solve(Matrix<T> a, int n, int lda, bool trans, Matrix<T> b, int nrhs, int ldb) {
  if (trans)
    for (int j = 0; j < n; ++j)
      for (int i = j + 1; i < n; ++i) std::swap(a[i + std::size_t(lda) * j], a[j + std::size_t(lda) * i]);
  const std::vector<int> piv = lu(a, n, n, lda);
  for (int c = 0; c < nrhs; ++c) {
    T* x = b.data() + std::size_t(ldb) * c;
    for (int i = 0; i < n; ++i) std::swap(x[i], x[piv[i] - 1]);
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < i; ++k) x[i] -= a[i + std::size_t(lda) * k] * x[k];
    for (int i = n - 1; i >= 0; --i) {
      for (int k = i + 1; k < n; ++k) x[i] -= a[i + std::size_t(lda) * k] * x[k];
      x[i] /= a[i + std::size_t(lda) * i];
    }
  }
  return b;
}

// X = A⁻¹·B for A of order n and B n × nrhs, both dense.
template <class T>
Matrix<T> solve(const Matrix<T>& a, const Matrix<T>& b, int n, int nrhs) {
  return solve(a, n, n, false, b, nrhs, n);
}

// A⁻¹ by Gauss–Jordan elimination without pivoting (for definite or diagonally dominant A), and
// det A as the product of the pivots when `det` is given.
template <class T>
Matrix<T> gauss_jordan_inverse(Matrix<T> a, int n, T* det = nullptr) {
  Matrix<T> inv = identity<T>(n);
  T product(1.0);
  auto at = [n](Matrix<T>& x, int i, int j) -> T& { return x[i + std::size_t(n) * j]; };
  for (int k = 0; k < n; ++k) {
    const T pivot = at(a, k, k);
    product = product * pivot;
    for (int j = 0; j < n; ++j) {
      at(a, k, j) = at(a, k, j) / pivot;
      at(inv, k, j) = at(inv, k, j) / pivot;
    }
    for (int i = 0; i < n; ++i) {
      if (i == k) continue;
      const T f = at(a, i, k);
      for (int j = 0; j < n; ++j) {
        at(a, i, j) = at(a, i, j) - f * at(a, k, j);
        at(inv, i, j) = at(inv, i, j) - f * at(inv, k, j);
      }
    }
  }
  if (det) *det = product;
  return inv;
}

// The columns of A (m × n, m ≥ n) made orthonormal by Gram–Schmidt, each projected out twice.
template <class T>
Matrix<T> orthonormal_columns(Matrix<T> a, int m, int n) {
  using std::sqrt;
  for (int j = 0; j < n; ++j) {
    T* x = a.data() + std::size_t(m) * j;
    for (int pass = 0; pass < 2; ++pass)
      for (int l = 0; l < j; ++l) {
        const T* y = a.data() + std::size_t(m) * l;
        T dot(0.0);
        for (int i = 0; i < m; ++i) dot += y[i] * x[i];
        for (int i = 0; i < m; ++i) x[i] -= dot * y[i];
      }
    T norm(0.0);
    for (int i = 0; i < m; ++i) norm += x[i] * x[i];
    norm = sqrt(norm);
    for (int i = 0; i < m; ++i) x[i] /= norm;
  }
  return a;
}

}  // namespace ref
