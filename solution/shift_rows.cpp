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
void shift_member(const double* x, double* y, int nr, int nc, int s, index width) {
  const index column = index(nr) * width;
  if (column > 0 && nc > s) sparing::copy(y + column * s, x, column * (nc - s));
}

void zero_leading_columns(double* y, int nr, int s, index width) {
  const index count = index(nr) * width * s;
  if (count > 0) sparing::clear(y, count);
}

}  // namespace

void SHIFT_RIGHT_DV_DV(const double* x, const double* xd0, const double* xd, const double* xdd, int nr, int nc, int s,
                       double* y, double* yd0, double* yd, double* ydd, int nbdirs, int nbdirs0) {
  if (nr <= 0 || nc <= 0 || s < 0) return;
  const Dirs k(nbdirs, nbdirs0);
  shift_member(xdd, ydd, nr, nc, s, k.mixed());
  shift_member(xd, yd, nr, nc, s, k.nbdirs);
  shift_member(xd0, yd0, nr, nc, s, k.nbdirs0);
  shift_member(x, y, nr, nc, s, 1);
  // Beyond nc there are no columns to fill.
  const int fill = std::min(s, nc);
  zero_leading_columns(ydd, nr, fill, k.mixed());
  zero_leading_columns(yd, nr, fill, k.nbdirs);
  zero_leading_columns(yd0, nr, fill, k.nbdirs0);
  zero_leading_columns(y, nr, fill, 1);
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
                 int iq, const Dirs& k, sparing::Target rows, KnownZeros known, dv::ZeroMask* rows_known) {
  const bool marked = rows == sparing::Target::zeros && rows_known && !rows_known->zero.empty();
  for (int j = 0; j < qcols; ++j)
    for (int r = 0; r < nz; ++r) {
      const index e = iq + r + index(qrows) * j;
      const dv::Elem to = qmat.at(e, k);
      if (known.at(list[r] - 1, j)) {
        if (rows != sparing::Target::zeros) sparing::clear(to, k);
        continue;
      }
      sparing::copy(to, hw.at(list[r] - 1 + index(neq) * j, k), k, rows);
      if (marked) rows_known->zero[e] = 0;
    }
}

bool RowShift::acquire(int nz, int neq, const Dirs& k) {
  const std::size_t elems = std::size_t(std::max(nz, 0)) * 3 * std::size_t(std::max(neq, 0));
  return x.acquire(elems, k) && y.acquire(elems, k);
}

void RowShift::apply(const dv::Quad& hw, int neq, const int* list, int nz, const Dirs& k, dv::ZeroMask* known) {
  const int ncols = 3 * neq;
  const KnownZeros zeros{known, neq};
  const dv::Quad X = x.quad(), Y = y.quad();
  // One member, whose elements hold `width` reals each: X := the rows, and Y := X shifted one block
  // right (as SHIFT_RIGHT_DV_DV shifts it). Both hold +0.0 as acquired, and where the rows hold
  // +0.0 nothing is written or read in X or Y: most of their pages are never touched. Then the
  // rows := Y. Y holds the member where the row held it a block to the left, so the columns go from
  // the last down: the entries that tell are read before they are overwritten.
  const auto shift_member = [&](double* h, double* xm, double* ym, index width) {
    if (width == 0) return;
    const auto row = [&](int r, int j) { return h + width * (list[r] - 1 + index(neq) * j); };
    const auto at = [&](double* block, int r, int j) { return block + width * (r + index(nz) * j); };
    for (int j = 0; j < ncols; ++j)
      for (int r = 0; r < nz; ++r) {
        const double* from = row(r, j);
        if (zeros.at(list[r] - 1, j) || sparing::all_plus_zero(from, width)) continue;
        double* to = at(xm, r, j);
        std::copy(from, from + width, to);
        if (j + neq < ncols) std::copy(to, to + width, at(ym, r, j + neq));
      }
    for (int j = ncols - 1; j >= 0; --j)
      for (int r = 0; r < nz; ++r) {
        double* to = row(r, j);
        const bool from_zero =
            j < neq || zeros.at(list[r] - 1, j - neq) || sparing::all_plus_zero(row(r, j - neq), width);
        if (!from_zero)
          sparing::copy(to, at(ym, r, j), width);
        else if (!zeros.at(list[r] - 1, j))
          sparing::clear(to, width);
      }
  };
  shift_member(hw.v, X.v, Y.v, 1);
  shift_member(hw.d0, X.d0, Y.d0, k.nbdirs0);
  shift_member(hw.d, X.d, Y.d, k.nbdirs);
  shift_member(hw.dd, X.dd, Y.dd, k.mixed());
  if (!zeros.any()) return;
  // The rows' marks move with them, one block right; the block they leave holds +0.0.
  for (int r = 0; r < nz; ++r)
    for (int j = ncols - 1; j >= 0; --j) {
      unsigned char& mark = known->zero[list[r] - 1 + index(neq) * j];
      mark = j < neq ? 1 : known->zero[list[r] - 1 + index(neq) * (j - neq)];
    }
}

}  // namespace shift_rows
