#include "build_a.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "accumulate.h"
#include "dgemm_dv_dv.h"
#include "diagnostics.h"
#include "dtrsm_dv_dv.h"
#include "fortran.h"
#include "lu_dv_dv.h"
#include "matrix_utilities.h"
#include "quad.h"
#include "quad_ops.h"
#include "sparing_storage.h"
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

// X := −H_right⁻¹ with companions, the LU solve of an identity right-hand side negated; false when
// storage is missing, and then nothing is formed. H_right is factored in a copy, or where it stands
// in hw when the caller gives it there (hr_in_place).
bool negated_inverse(const CQuad& hw, const Quad* hr_in_place, int qcols, int neq, const Dirs& k,
                     sparing::QuadStorage& x) {
  sparing::QuadStorage hr;
  std::vector<int> ipiv;
  const std::size_t square = std::size_t(neq) * neq;
  if (!((hr_in_place || hr.acquire(square, k)) && x.acquire(square, k) && acquire(ipiv, neq))) return false;
  // H_left and H_right are contiguous in every member of hw (leading dimension neq). The solve
  // overwrites X (and a copy of H_right) throughout, so they are written in full here: a page that
  // is first read as untouched zeros and then written costs more than one written at once.
  const Quad X = x.quad(), HR = hr_in_place ? *hr_in_place : hr.quad();
  if (!hr_in_place) dv::copy_members(HR, hw.sub(index(neq) * qcols, k), index(square), k);
  EYE_D(X.v, X.d, neq, k.nbdirs);
  dv::zero_fill(X.d0, index(square) * k.nbdirs0);
  dv::zero_fill(X.dd, index(square) * k.mixed());
  // The solve of DGESV, DGETRF then DGETRS: X's rows interchanged as the pivots say, and the two
  // triangular solves. X's companions are all +0.0, so the interchanges move its values alone.
  int status = 0;  // an exactly singular H_right leaves X = I; not examined
  DGETRF_DV_DV(neq, neq, HR.v, HR.d0, HR.d, HR.dd, neq, ipiv.data(), status, k.nbdirs, k.nbdirs0);
  if (status == 0 && neq > 0) {
    const int one = 1;
    dlaswp_(&neq, X.v, &neq, &one, &neq, ipiv.data(), &one);
    DTRSM_DV_DV("Left", "Lower", "No transpose", "Unit", neq, neq, 1.0, HR.v, HR.d0, HR.d, HR.dd, neq, X.v, X.d0, X.d,
                X.dd, neq, k.nbdirs, k.nbdirs0);
    DTRSM_DV_DV("Left", "Upper", "No transpose", "Non-unit", neq, neq, 1.0, HR.v, HR.d0, HR.d, HR.dd, neq, X.v, X.d0,
                X.d, X.dd, neq, k.nbdirs, k.nbdirs0);
  }
  hr.release();  // the factors are not needed for the product
  // C = H_right⁻¹·(−H_left) is formed as (−H_right⁻¹)·H_left: negation is exact and changes the sign
  // of every product it enters, so each term of the product rule, and each sum, is the same double
  // either way (zeros with their signs; only a NaN may come out with the other sign bit). The
  // product then reads H_left where it stands, without a negated copy.
  dv::transform_members(X, X, index(square), k, [](double x) { return -1.0 * x; });
  return true;
}

// C = X·H_left, written straight into rows neq+1..qcols of the companion matrix `lower` (leading
// dimension qcols), where it belongs: with directions k (none: the values alone), and where `want`
// says (null: everywhere). H_left's zeros are those of h_left_known when it has any.
void form_c(const CQuad& x, const CQuad& hw, int qcols, int neq, const Quad& lower, const Dirs& k,
            const dv::Wanted* want, const dv::ZeroMask& h_left_known) {
  // BETA = 0: the product does not read the rows it writes.
  dv::scaled_product("N", "N", 1.0, {x, neq, neq, neq},
                     {hw, neq, qcols, neq, h_left_known.zero.empty() ? nullptr : &h_left_known}, 0.0,
                     {lower, neq, qcols, std::max(qcols, 1), nullptr, want}, k);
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
  BUILD_A(hw, hwd0, hwd, hwdd, qcols, neq, amat, amatd0, amatd, amatdd, ia, js, nbdirs, nbdirs0, sparing::Target::any);
}

namespace {

// BUILD_A, H_right factored where it stands in hw when hr_in_place is given.
void build_companion(const CQuad& H, const Quad* hr_in_place, int qcols, int neq, double* amat, double* amatd0,
                     double* amatd, double* amatdd, int& ia, int* js, int nbdirs, int nbdirs0,
                     sparing::Target amat_target, AmatReads reads, const dv::ZeroMask* hw_known) {
  DV_STAGE("companion matrix (BUILD_A)");
  const bool amat_zero = amat_target == sparing::Target::zeros;
  const bool essential_only = reads == AmatReads::essential_block;
  const Dirs k(nbdirs, nbdirs0);
  neq = std::max(neq, 0);
  qcols = std::max(qcols, 0);
  const index elems = index(qcols) * qcols;
  const Quad A{amat, amatd0, amatd, amatdd};
  sparing::QuadStorage x;
  if (!negated_inverse(H, hr_in_place, qcols, neq, k, x)) {
    diag_line("**** COULD NOT ALLOCATE MEMORY ****");
    if (!amat_zero) {
      dv::zero_fill(amatd0, elems * k.nbdirs0);
      dv::zero_fill(amatdd, elems * k.mixed());
    }
    return;
  }
  // H_left's zeros: those of hw's first neq·qcols flags (their leading dimension is the same), and
  // the others found.
  dv::ZeroMask h_left_known;
  if (hw_known && !hw_known->zero.empty() &&
      dv::kernel_scratch(h_left_known.zero, std::size_t(neq) * std::size_t(qcols))) {
    std::copy_n(hw_known->zero.begin(), h_left_known.zero.size(), h_left_known.zero.begin());
    dv::complete_zero_mask(H, neq, qcols, neq, k, h_left_known);
  }
  // Read in part, C takes its values first (the search reads them all) and its companions once the
  // essential block is known.
  form_c(x.cquad(), H, qcols, neq, A.sub(neq, k), essential_only ? Dirs(0, 0) : k, nullptr, h_left_known);
  if (!essential_only) x.release();

  // Rows 1..neq: the identity block at columns neq+1..qcols, zero companions.
  for (int j = 0; j < qcols; ++j)
    for (int i = 0; i < neq; ++i) {
      const dv::Elem e = A.at(i + index(qcols) * j, k);
      if (!amat_zero) sparing::clear(e, k);
      if (j == neq + i) *e.v = 1.0;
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
  if (essential_only && (k.nbdirs > 0 || k.nbdirs0 > 0) && count < qcols) {
    // The essential rows of C (those of rows neq+1..qcols not flagged) and the essential columns.
    dv::Wanted block;
    if (!(acquire(block.rows, std::size_t(neq)) && acquire(block.cols, std::size_t(qcols)))) {
      diag_line("**** IN BUILD_A():: COULD NOT ALLOCATE MEMORY ****");
      return;
    }
    for (int i = 0; i < neq; ++i) block.rows[i] = !flag[neq + i];
    for (int j = 0; j < qcols; ++j) block.cols[j] = !flag[j];
    form_c(x.cquad(), H, qcols, neq, A.sub(neq, k), k, &block, h_left_known);
  }
  int next = 0;
  for (int j = 0; j < qcols; ++j)
    if (!flag[j]) js[next++] = j + 1;
  ia = qcols - count;
}

}  // namespace

void BUILD_A(const double* hw, const double* hwd0, const double* hwd, const double* hwdd, int qcols, int neq,
             double* amat, double* amatd0, double* amatd, double* amatdd, int& ia, int* js, int nbdirs, int nbdirs0,
             sparing::Target amat_target, AmatReads reads) {
  build_companion({hw, hwd0, hwd, hwdd}, nullptr, qcols, neq, amat, amatd0, amatd, amatdd, ia, js, nbdirs, nbdirs0,
                  amat_target, reads, nullptr);
}

void BUILD_A(double* hw, double* hwd0, double* hwd, double* hwdd, int qcols, int neq, double* amat, double* amatd0,
             double* amatd, double* amatdd, int& ia, int* js, int nbdirs, int nbdirs0, sparing::Target amat_target,
             AmatReads reads, HwAfter after, const dv::ZeroMask* hw_known) {
  const Dirs k(nbdirs, nbdirs0);
  const Quad right = Quad{hw, hwd0, hwd, hwdd}.sub(index(std::max(neq, 0)) * std::max(qcols, 0), k);
  build_companion({hw, hwd0, hwd, hwdd}, after == HwAfter::not_read ? &right : nullptr, qcols, neq, amat, amatd0, amatd,
                  amatdd, ia, js, nbdirs, nbdirs0, amat_target, reads, hw_known);
}
