#include <algorithm>
#include <cmath>
#include <new>

#include "shifts.h"

using dv::Dirs;
using dv::index;

void FLAG_ZERO_ROWS(const double* x, int m, int n, double tol, bool* flag, int& count) {
  count = 0;
  for (int i = 0; i < m; ++i) {
    double sum = 0.0;
    for (int j = 0; j < n; ++j) sum += std::fabs(x[i + index(m) * j]);
    flag[i] = sum <= tol;  // false for a NaN sum
    if (flag[i]) ++count;
  }
}

void ANY_TRUE(const bool* mask, int n, bool& result) {
  result = n > 0 && std::any_of(mask, mask + n, [](bool b) { return b; });
}

void TRUE_INDICES(const bool* mask, int n, int* idx, int k) {
  int written = 0;
  for (int i = 0; i < n && written < k; ++i)
    if (mask[i]) idx[written++] = i + 1;
}

namespace {

// Y(:, s+1..nc) := X(:, 1..nc−s) for one member whose elements hold `width` reals each.
void shift_member(const double* x, double* y, int nr, int nc, int s, index width, sparing::Target target) {
  const index column = index(nr) * width;
  if (column > 0 && nc > s) sparing::copy(y + column * s, x, column * (nc - s), target);
}

void zero_leading_columns(double* y, int nr, int s, index width) {
  const index count = index(nr) * width * s;
  if (count > 0) sparing::clear(y, count);
}

// SHIFT_RIGHT_DV_DV; a Y that holds +0.0 throughout is not read, and its leading columns keep their
// zeros.
void shift_right(const dv::CQuad& x, int nr, int nc, int s, const dv::Quad& y, const Dirs& k, sparing::Target target) {
  if (nr <= 0 || nc <= 0 || s < 0) return;
  shift_member(x.dd, y.dd, nr, nc, s, k.mixed(), target);
  shift_member(x.d, y.d, nr, nc, s, k.nbdirs, target);
  shift_member(x.d0, y.d0, nr, nc, s, k.nbdirs0, target);
  shift_member(x.v, y.v, nr, nc, s, 1, target);
  if (target == sparing::Target::zeros) return;
  // Beyond nc there are no columns to fill.
  const int fill = std::min(s, nc);
  zero_leading_columns(y.dd, nr, fill, k.mixed());
  zero_leading_columns(y.d, nr, fill, k.nbdirs);
  zero_leading_columns(y.d0, nr, fill, k.nbdirs0);
  zero_leading_columns(y.v, nr, fill, 1);
}

}  // namespace

void SHIFT_RIGHT_DV_DV(const double* x, const double* xd0, const double* xd, const double* xdd, int nr, int nc, int s,
                       double* y, double* yd0, double* yd, double* ydd, int nbdirs, int nbdirs0) {
  shift_right(dv::CQuad{x, xd0, xd, xdd}, nr, nc, s, dv::Quad{y, yd0, yd, ydd}, Dirs(nbdirs, nbdirs0),
              sparing::Target::any);
}

void FLAG_SMALL_VALUES(const double* x, int n, double tol, bool* flag, int& count) {
  count = 0;
  for (int i = 0; i < n; ++i) {
    flag[i] = std::fabs(x[i]) <= tol;  // false for NaN
    if (flag[i]) ++count;
  }
}

namespace shift_rows {

bool acquire_flags(std::unique_ptr<bool[]>& flags, int n) {
  if (work::acquisition_refused()) return false;
  flags.reset(new (std::nothrow) bool[std::size_t(std::max(n, 0))]());
  return flags != nullptr;
}

void append_rows(const dv::CQuad& hw, int neq, const int* list, int nz, int qcols, const dv::Quad& qmat, int qrows,
                 int iq, const Dirs& k, sparing::Target rows) {
  for (int j = 0; j < qcols; ++j)
    for (int r = 0; r < nz; ++r)
      sparing::copy(qmat.at(iq + r + index(qrows) * j, k), hw.at(list[r] - 1 + index(neq) * j, k), k, rows);
}

bool RowShift::acquire(int nz, int neq, const Dirs& k) {
  const std::size_t elems = std::size_t(std::max(nz, 0)) * 3 * std::size_t(std::max(neq, 0));
  return x.acquire(elems, k) && y.acquire(elems, k);
}

void RowShift::apply(const dv::Quad& hw, int neq, const int* list, int nz, const Dirs& k) {
  const int ncols = 3 * neq;
  const dv::Quad X = x.quad(), Y = y.quad();
  for (int j = 0; j < ncols; ++j)
    for (int r = 0; r < nz; ++r)
      sparing::copy_into_zeros(X.at(r + index(nz) * j, k), dv::as_const(hw.at(list[r] - 1 + index(neq) * j, k)), k);
  shift_right(X, nz, ncols, neq, Y, k, sparing::Target::zeros);  // Y is as acquired
  for (int j = 0; j < ncols; ++j)
    for (int r = 0; r < nz; ++r)
      sparing::copy(hw.at(list[r] - 1 + index(neq) * j, k), dv::as_const(Y.at(r + index(nz) * j, k)), k);
}

}  // namespace shift_rows
