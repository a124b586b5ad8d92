/*
 * Records which matrix elements are zero in value and all derivatives, and whether the rest are
 * finite, so that products can skip terms. The masks are packed by rows and columns, while the
 * elements are read through a leading dimension. Operand masks are borrowed from the caller or
 * built locally, and the matrix class keeps its mask beside storage that it owns or a quadruple
 * that it merely points to. Storage has to be acquired before values are held or assigned.
 */
#include "operand.h"

#include <algorithm>

#include "accumulate.h"
#include "quad_ops.h"

// Returns false if the mask cannot be stored. formed_finite is recorded as given, not checked
// here.
bool dv::mark_zero_elements(const CQuad& x, int rows, int cols, int ld, const Dirs& k, ZeroMask& mask,
                            const Wanted& want, bool formed_finite) {
  std::vector<unsigned char>& zero = mask.zero;
  mask.finite = formed_finite;
  mask.unstored = false;
  if (rows <= 0 || cols <= 0) {
    zero.clear();
    mask.finite = true;
    return true;
  }
  if (!mask_storage(zero, std::size_t(rows) * cols)) return false;
  mask.unstored = !want.all();
  for (int c = 0; c < cols; ++c) {
    unsigned char* column = zero.data() + index(rows) * c;
    // Unwanted elements are marked as zeros without being read, since they may never have been
    // written; the row test below short-circuits for the same reason.
    if (!want.col(c)) {
      std::fill(column, column + rows, (unsigned char)1);
      continue;
    }
    for (int r = 0; r < rows; ++r) column[r] = !want.row(r) || all_zero(x.at(r + index(ld) * c, k), k);
  }
  return true;
}

bool dv::mark_zero_elements(const CQuad& x, int rows, int cols, int ld, const Dirs& k, ZeroMask& mask) {
  return mark_zero_elements(x, rows, cols, ld, k, mask, Wanted{});
}

// Needs a filled mask: marked elements are passed over, and the scan stops at the first one that
// is not finite.
void dv::note_finiteness(const CQuad& x, int rows, int cols, int ld, const Dirs& k, ZeroMask& mask) {
  bool finite = true;
  for (int c = 0; c < cols && finite; ++c)
    for (int r = 0; r < rows && finite; ++r)
      finite = mask.at(r + index(rows) * c) || all_finite(x.at(r + index(ld) * c, k), k);
  mask.finite = finite;
}

void dv::complete_zero_mask(const CQuad& x, int rows, int cols, int ld, const Dirs& k, ZeroMask& mask) {
  mask.unstored = false;
  if (rows <= 0 || cols <= 0) {
    mask.zero.clear();
    mask.finite = true;
    return;
  }
  bool finite = true;
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r) {
      const index at = r + index(rows) * c;
      // The call stands left of && so that marking continues after a non-finite element; swapped,
      // the remaining zeros would go unrecorded.
      if (!mask.zero[at]) finite = mark_element(mask, at, x.at(r + index(ld) * c, k), k) && finite;
    }
  mask.finite = finite;
}

dv::OperandMasks::OperandMasks(const Operand& a, const Operand& b, const Dirs& k, ProductScratch* scratch) {
  ZeroMask& own_a = scratch ? scratch->own_a : local_a_;
  ZeroMask& own_b = scratch ? scratch->own_b : local_b_;
  if (!a.known) mark_zero_elements(a.x, a.rows, a.cols, a.ld, k, own_a);
  if (!b.known) mark_zero_elements(b.x, b.rows, b.cols, b.ld, k, own_b);
  a_ = a.known ? a.known : &own_a;
  b_ = b.known ? b.known : &own_b;
  // A zero in one operand can be skipped only against a finite factor, so the costlier scan of the
  // other runs only when such zeros exist. Both masks must be settled first.
  if (!a.known && b_->any_zero()) note_finiteness(a.x, a.rows, a.cols, a.ld, k, own_a);
  if (!b.known && a_->any_zero()) note_finiteness(b.x, b.rows, b.cols, b.ld, k, own_b);
}

bool dv::wanted_rows(const Wanted& w, int n, std::vector<int>& rows) {
  // Sized for the worst case, then cut to the count: n = 4 with rows 0 and 3 wanted leaves {0, 3}.
  if (!reused_scratch(rows, std::size_t(n > 0 ? n : 0))) return false;
  int count = 0;
  for (int i = 0; i < n; ++i)
    if (w.row(i)) rows[count++] = i;
  rows.resize(count);
  return true;
}

bool dv::Matrix::acquire(int rows, int cols, const Dirs& k, Zeros zeros) {
  const std::size_t count = std::size_t(rows > 0 ? rows : 0) * std::size_t(cols > 0 ? cols : 0);
  if (!storage_.acquire(count, k)) return false;
  x_ = storage_.quad();
  held_ = x_;
  rows_ = rows;
  cols_ = cols;
  zeros_ = zeros;
  known_.zeros_unwritten = zeros == Zeros::unstored;
  return zeros == Zeros::untracked || ::acquire(known_.zero, count);
}

// Acquires only the mask; the elements stay in the caller's storage, supplied later through hold.
bool dv::Matrix::acquire_held(int rows, int cols) {
  rows_ = rows;
  cols_ = cols;
  zeros_ = Zeros::tracked;
  return ::acquire(known_.zero, std::size_t(rows > 0 ? rows : 0) * std::size_t(cols > 0 ? cols : 0));
}

void dv::Matrix::hold(const CQuad& x, const Dirs& k) {
  // Only pointers are kept, so the caller's arrays must outlive their use here.
  held_ = x;
  find_known(k);
}

void dv::Matrix::hold(const CQuad& x, const ZeroMask& known) {
  held_ = x;
  // The mask acquired earlier must have room for all the entries copied.
  std::copy(known.zero.begin(), known.zero.end(), known_.zero.begin());
  known_.finite = known.finite;
  known_.unstored = false;
}

void dv::Matrix::find_known(const Dirs& k) {
  // Zeros are marked first because the finiteness scan skips them.
  mark_zero_elements(held_, rows_, cols_, rows_, k, known_);
  note_finiteness(held_, rows_, cols_, rows_, k, known_);
}

void dv::Matrix::assign(const CQuad& x, const Dirs& k, bool finite) {
  // With everything wanted the packed arrays are copied whole; otherwise unwanted elements keep
  // their old contents and are marked as zeros below.
  if (reads_.all()) {
    copy_members(x_, x, index(rows_) * cols_, k);
  } else {
    for (int j = 0; j < cols_; ++j)
      if (reads_.col(j))
        for (int i = 0; i < rows_; ++i)
          if (reads_.row(i)) copy(x_.at(i + index(rows_) * j, k), x.at(i + index(rows_) * j, k), k);
  }
  if (zeros_ != Zeros::untracked) mark_zero_elements(held_, rows_, cols_, rows_, k, known_, reads_, finite);
}
