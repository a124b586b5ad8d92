// Exact and numeric shifts of the model solution: rows of the work matrix hw whose lead block is
// zero (exactly, or in a singular direction of the lead block) become auxiliary conditions in qmat
// and are shifted one block to the right.
//
// Both routines report failures only as diagnostic lines on standard output; they have no status.
#pragma once

#include <algorithm>
#include <memory>

#include "operand.h"
#include "quad.h"
#include "sparing_storage.h"

// hw (neq × 3·neq) rows whose lead block (columns qcols+1..qcols+neq) has an absolute sum of at
// most 1.0E-10 are appended to qmat (qrows × qcols) from row iq+1, over columns 1..qcols, and
// shifted one block right in hw; repeated on the shifted hw while the flagged rows fit into qmat.
// The companions of qmat are zeroed first; the companions of hw travel with the values.
void exact_shift(double* hw, double* hwd0, double* hwd, double* hwdd, double* qmat, double* qmatd0, double* qmatd,
                 double* qmatdd, int& iq, int qrows, int qcols, int neq, int& nexact, int nbdirs, int nbdirs0);

// The same for the directions in which the lead block is numerically singular: all rows of hw are
// rotated by Uᵀ of the lead block's singular value decomposition (with the derivatives of U), and
// the rows of the singular values at most condn are appended and shifted; repeated until no
// singular value is flagged or qmat is full.
void NUMERIC_SHIFT(double* hw, double* hwd0, double* hwd, double* hwdd, double* qmat, double* qmatd0, double* qmatd,
                   double* qmatdd, int& iq, int qrows, int qcols, int neq, double condn, int& nnumeric, int nbdirs,
                   int nbdirs0);

// The same two shifts for a caller that knows more of qmat and hw, such as the driver, whose qmat is
// storage just acquired. exact_shift with Target::zeros: qmat holds +0.0 in every member, so its
// companions are not cleared (they are zero already) and no row of it is read before it is
// written. NUMERIC_SHIFT with Target::zeros: rows iq+1..qrows of qmat hold +0.0 in every member.
// With hw_known, its zeros (neq × 3·neq flags; empty: none) are elements of hw that hold +0.0 in
// every member: those are not read, and the mask follows hw as the shifts change it. With
// qmat_known (qrows × qcols flags; empty: none) as well, for qmat of Target::zeros, the marks of the
// rows appended are left only where they still hold +0.0 throughout (their source known to).
void exact_shift(double* hw, double* hwd0, double* hwd, double* hwdd, double* qmat, double* qmatd0, double* qmatd,
                 double* qmatdd, int& iq, int qrows, int qcols, int neq, int& nexact, int nbdirs, int nbdirs0,
                 sparing::Target qmat_target, dv::ZeroMask* hw_known = nullptr, dv::ZeroMask* qmat_known = nullptr);
void NUMERIC_SHIFT(double* hw, double* hwd0, double* hwd, double* hwdd, double* qmat, double* qmatd0, double* qmatd,
                   double* qmatdd, int& iq, int qrows, int qcols, int neq, double condn, int& nnumeric, int nbdirs,
                   int nbdirs0, sparing::Target qmat_target, dv::ZeroMask* hw_known = nullptr,
                   dv::ZeroMask* qmat_known = nullptr);

// The columns of hw that a round of NUMERIC_SHIFT rotates at a time, through storage of neq rows.
inline int rotation_panel(int neq) { return neq < 6 ? std::max(1, 3 * neq) : 16; }

// ---- Small routines of the shifts ----

// flag(i) := (Σ_j |X(i, j)| <= tol) for the m × n matrix X (leading dimension m); a sum that is
// not a number is never flagged. count := number of flags set. With m <= 0 only count is written.
void FLAG_ZERO_ROWS(const double* x, int m, int n, double tol, bool* flag, int& count);

// result := some mask(1..n) is true (false for n <= 0).
void ANY_TRUE(const bool* mask, int n, bool& result);

// Writes the 1-based positions of the true entries of mask(1..n), ascending, to idx(1), idx(2), …
// k is the room in idx (both callers pass the number of true entries); no more than k are written.
void TRUE_INDICES(const bool* mask, int n, int* idx, int k);

// Y := X (nr × nc, leading dimension nr) shifted right by s columns with zero fill, every member:
// Y(i, s+j) = X(i, j) for j = 1..nc−s, Y(i, j) = 0 for j = 1..s. Requires 0 <= s <= nc and X, Y
// apart; an s above nc zeroes Y, a negative s writes nothing.
void SHIFT_RIGHT_DV_DV(const double* x, const double* xd0, const double* xd, const double* xdd, int nr, int nc, int s,
                       double* y, double* yd0, double* yd, double* ydd, int nbdirs, int nbdirs0);

// flag(i) := (|x(i)| <= tol), never for a value that is not a number. count := number of flags
// set (0 for n <= 0).
void FLAG_SMALL_VALUES(const double* x, int n, double tol, bool* flag, int& count);

// ---- Row moves shared by the two shift routines ----
namespace shift_rows {

// A vector of n flags, acquired like every other work array (it counts for work::fail_acquisition_in).
[[nodiscard]] bool acquire_flags(std::unique_ptr<bool[]>& flags, int n);

// What is known of hw: a mask of its elements that hold +0.0 in every member (see exact_shift), or
// nothing (null or empty).
struct KnownZeros {
  const dv::ZeroMask* mask = nullptr;
  int neq = 0;
  bool any() const { return mask && !mask->zero.empty(); }
  // Whether element (i, j) of hw (0-based) is known to hold +0.0 in every member.
  bool at(int i, int j) const { return any() && mask->zero[i + dv::index(neq) * j]; }
};

// Rows iq+1..iq+nz of qmat (leading dimension qrows) := columns 1..qcols of the hw rows (leading
// dimension neq) numbered list(1..nz), 1-based; all four members. With Target::zeros those rows of
// qmat hold +0.0 in every member and are not read. The elements of hw that `known` marks are not read.
// With rows_known (qmat's marks, for Target::zeros), the marks of the elements written are cleared.
void append_rows(const dv::CQuad& hw, int neq, const int* list, int nz, int qcols, const dv::Quad& qmat, int qrows,
                 int iq, const dv::Dirs& k, sparing::Target rows, KnownZeros known = {},
                 dv::ZeroMask* rows_known = nullptr);

// The contiguous copies X and Y through which the listed rows of hw are shifted one block right.
struct RowShift {
  sparing::QuadStorage x, y;

  // X, then Y, each nz × 3·neq.
  [[nodiscard]] bool acquire(int nz, int neq, const dv::Dirs& k);
  // Rows list(1..nz) of hw (neq × 3·neq) := (0 | lag block | current block), all four members. The
  // elements of hw that `known` marks are not read, and the mask is shifted with the rows.
  void apply(const dv::Quad& hw, int neq, const int* list, int nz, const dv::Dirs& k, dv::ZeroMask* known = nullptr);
};

}  // namespace shift_rows
