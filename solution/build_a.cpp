#include "build_a.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "dgemm_dv_dv.h"
#include "diagnostics.h"
#include "lu_dv_dv.h"
#include "matrix_utilities.h"
#include "quad.h"
#include "quad_ops.h"
#include "stage_clock.h"
#include "work_storage.h"

using dv::CQuad;
using dv::Dirs;
using dv::index;
using dv::Quad;

namespace {

constexpr double kInessentialTolerance = 1.0E-9;

// The flags of the search, acquired like every other work array.
bool acquire_flags(std::unique_ptr<bool[]>& flags, int n) {
  if (work::acquisition_refused()) return false;
  flags.reset(new (std::nothrow) bool[std::size_t(std::max(n, 1))]());
  return flags != nullptr;
}

// C = −H_right⁻¹·H_left with companions, in c (neq × qcols); false when storage is missing.
bool companion_block(const CQuad& hw, int qcols, int neq, const Dirs& k, dv::QuadBuffer& c) {
  dv::QuadBuffer nl, hr, x;
  std::vector<int> ipiv;
  const std::size_t left = std::size_t(neq) * qcols, square = std::size_t(neq) * neq;
  if (!(nl.acquire(left, k) && hr.acquire(square, k) && x.acquire(square, k) && c.acquire(left, k) &&
        acquire(ipiv, neq)))
    return false;
  // H_left and H_right are contiguous in every member of hw (leading dimension neq). C, and the
  // first-set and mixed companions of X, keep the zeros they were acquired with.
  const Quad X = x.quad(), HR = hr.quad(), NL = nl.quad(), C = c.quad();
  dv::transform_members(NL, hw, index(left), k, [](double h) { return -1.0 * h; });
  dv::copy_members(HR, hw.sub(index(neq) * qcols, k), index(square), k);
  EYE_D(X.v, X.d, neq, k.nbdirs);
  int status = 0;  // an exactly singular H_right leaves X = I; not examined
  DGESV_DV_DV(neq, neq, HR.v, HR.d0, HR.d, HR.dd, neq, ipiv.data(), X.v, X.d0, X.d, X.dd, neq, status, k.nbdirs,
              k.nbdirs0);
  DGEMM_DV_DV("N", "N", neq, qcols, neq, 1.0, X.v, X.d0, X.d, X.dd, neq, NL.v, NL.d0, NL.d, NL.dd, neq, 0.0, C.v,
              C.d0, C.d, C.dd, neq, k.nbdirs, k.nbdirs0);
  return true;
}

}  // namespace

void MARK_ZERO_COLUMNS(const double* a, int m, int n, double tol, bool* flag, int& count) {
  for (int j = 0; j < n; ++j) {
    if (flag[j]) continue;
    double s = 0.0;
    for (int i = 0; i < m; ++i)
      if (!flag[i]) s += std::fabs(a[i + index(m) * j]);
    if (s <= tol) {
      flag[j] = true;
      ++count;
    }
  }
}

void BUILD_A(const double* hw, const double* hwd0, const double* hwd, const double* hwdd, int qcols, int neq,
             double* amat, double* amatd0, double* amatd, double* amatdd, int& ia, int* js, int nbdirs, int nbdirs0) {
  DV_STAGE("companion matrix (BUILD_A)");
  const Dirs k(nbdirs, nbdirs0);
  neq = std::max(neq, 0);
  qcols = std::max(qcols, 0);
  const index elems = index(qcols) * qcols;
  dv::QuadBuffer c;
  if (!companion_block(CQuad{hw, hwd0, hwd, hwdd}, qcols, neq, k, c)) {
    diag_line("**** COULD NOT ALLOCATE MEMORY ****");
    dv::zero_fill(amatd0, elems * k.nbdirs0);
    dv::zero_fill(amatdd, elems * k.mixed());
    return;
  }

  const Quad A{amat, amatd0, amatd, amatdd};
  const CQuad C = c.cquad();
  for (int j = 0; j < qcols; ++j) {
    for (int i = 0; i < neq; ++i) {
      const dv::Elem e = A.at(i + index(qcols) * j, k);
      dv::set_zero(e, k);
      if (j == neq + i) *e.v = 1.0;
    }
    for (int i = 0; i < neq; ++i) dv::copy(A.at(neq + i + index(qcols) * j, k), C.at(i + index(neq) * j, k), k);
  }

  std::unique_ptr<bool[]> flag;
  if (!acquire_flags(flag, qcols)) {
    diag_line("**** IN BUILD_A():: COULD NOT ALLOCATE MEMORY ****");
    return;
  }
  int count = 0;
  MARK_ZERO_COLUMNS(amat, qcols, qcols, kInessentialTolerance, flag.get(), count);
  if (count > 0) {
    for (;;) {
      const int prev = count;
      if (prev >= qcols) break;
      MARK_ZERO_COLUMNS(amat, qcols, qcols, kInessentialTolerance, flag.get(), count);
      if (count <= prev) break;
    }
  }
  int next = 0;
  for (int j = 0; j < qcols; ++j)
    if (!flag[j]) js[next++] = j + 1;
  ia = qcols - count;
}
