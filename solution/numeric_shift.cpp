#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "accumulate.h"
#include "dgemm_dv_dv.h"
#include "diagnostics.h"
#include "fortran.h"
#include "matrix_utilities.h"
#include "quad_ops.h"
#include "shifts.h"
#include "sparing_storage.h"
#include "stage_clock.h"
#include "svd_derivatives.h"

using dv::Dirs;
using dv::index;

namespace {

constexpr const char* kAllocationFailed = "**** IN NUMERIC_SHIFT():: COULD NOT ALLOCATE MEMORY ****";

// The decomposition of the lead block of hw and everything that comes with it: the lead-block
// quadruple A, U with its derivative companions, S, VT and V, DGESVD's workspace, the flags of the
// small singular values, and C for one rotated panel of columns of hw.
class LeadBlockSvd {
 public:
  LeadBlockSvd(int neq, int qcols, const Dirs& k) : neq_(neq), qcols_(qcols), k_(k) {}

  // V is acquired here with the rest rather than for each decomposition, so that no
  // decomposition can lack it.
  [[nodiscard]] bool acquire() {
    const std::size_t n = neq_, nn = n * n;
    return a_.acquire(nn, k_) && u_.acquire(nn, k_) && ::acquire(s_, n) && ::acquire(vt_, nn) && ::acquire(v_, nn) &&
           ::acquire(work_, std::max<std::size_t>(1, 5 * n)) && shift_rows::acquire_flags(flag_, neq_) &&
           c_.acquire(n * std::size_t(rotation_panel(neq_)), k_) &&
           ::acquire(panel_.cols, std::size_t(rotation_panel(neq_)));
  }

  // Decomposes the lead block of hw, forms the companions of U and flags the singular values at
  // most condn. False when the decomposition failed. The elements of hw that `known` marks are not
  // read.
  bool decompose(const dv::CQuad& hw, double condn, const dv::ZeroMask* known) {
    // The lead block is contiguous in every member of hw (leading dimension neq).
    const dv::Quad a = a_.quad();
    const dv::CQuad lead = hw.sub(index(neq_) * qcols_, k_);
    const shift_rows::KnownZeros zeros{known, neq_};
    const index elems = index(neq_) * neq_;
    const sparing::Target target = first_decomposition_ ? sparing::Target::zeros : sparing::Target::any;
    if (!zeros.any()) {
      if (first_decomposition_)
        sparing::copy_members_into_zeros(a, lead, elems, k_);
      else
        sparing::copy_members(a, lead, elems, k_);
    } else {
      for (index e = 0; e < elems; ++e) {
        const dv::Elem to = a.at(e, k_);
        if (!zeros.at(int(e % neq_), qcols_ + int(e / neq_)))
          sparing::copy(to, lead.at(e, k_), k_, target);
        else if (target != sparing::Target::zeros)
          sparing::clear(to, k_);
      }
    }
    first_decomposition_ = false;
    const bool decomposed = singular_value_decomposition(a.v);
    for (int j = 0; j < neq_; ++j)
      for (int i = 0; i < neq_; ++i) v_[i + index(neq_) * j] = vt_[j + index(neq_) * i];
    svd_vask_analytical_2deriv(a.v, a.d0, a.d, a.dd, neq_, u_.v.data(), u_.d0.data(), u_.d.data(), u_.dd.data(),
                               s_.data(), v_.data(), k_.nbdirs, k_.nbdirs0);
    FLAG_SMALL_VALUES(s_.data(), neq_, condn, flag_.get(), nz_);
    return decomposed;
  }

  bool any_flagged() const {
    bool any = false;
    ANY_TRUE(flag_.get(), neq_, any);
    return any;
  }
  int flagged() const { return nz_; }
  const bool* flags() const { return flag_.get(); }

  // hw := Uᵀ·hw, all rows and all 3·neq columns, with the companions of the product. A column of
  // the product depends on the same column of hw alone, so the columns are rotated a panel at a
  // time through a panel of storage that stays in cache for its copy back; U's zeros are found
  // once for all panels, and the panels' products share one scratch (each acquires its own when
  // that cannot be had). A column of hw that holds +0.0 in every member rotates to itself (the
  // product's sums begin from +0.0 and its zeros add nothing), so it is left as it is; one that
  // `known` marks throughout is not even read. The columns rotated lose their marks.
  void rotate(const dv::Quad& hw, dv::ZeroMask* known) {
    const shift_rows::KnownZeros zeros{known, neq_};
    const dv::CQuad u = u_.cquad();
    const dv::Quad c = c_.quad();
    dv::ZeroMask u_known;
    if (dv::mark_zero_elements(u, neq_, neq_, neq_, k_, u_known)) dv::note_finiteness(u, neq_, neq_, neq_, k_, u_known);
    dv::ProductScratch scratch;
    const bool lent = scratch.acquire(neq_, k_);
    const int panel = rotation_panel(neq_), ncols = 3 * neq_;
    const bool finite = u_known.finite && !u_known.zero.empty();
    dv::ZeroMask h_known;
    for (int j0 = 0; j0 < ncols; j0 += panel) {
      const int w = std::min(panel, ncols - j0);
      const dv::Quad h = hw.sub(index(neq_) * j0, k_);
      // With U finite, a column of +0.0 meets only finite factors.
      bool any = false;
      for (int jj = 0; jj < w; ++jj) {
        panel_.cols[jj] = !finite || !(known_column(zeros, j0 + jj) || all_plus_zero(h.sub(index(neq_) * jj, k_)));
        any = any || panel_.cols[jj];
      }
      std::fill(panel_.cols.begin() + w, panel_.cols.end(), (unsigned char)0);
      if (!any) continue;
      // The panel's zeros: the columns not rotated (+0.0 throughout), the elements `known` marks, and
      // the others found.
      const bool panel_known = zeros.any() && dv::kernel_scratch(h_known.zero, std::size_t(neq_) * w);
      if (panel_known) {
        for (int jj = 0; jj < w; ++jj)
          for (int i = 0; i < neq_; ++i) h_known.zero[i + index(neq_) * jj] = !panel_.cols[jj] || zeros.at(i, j0 + jj);
        dv::complete_zero_mask(h, neq_, w, neq_, k_, h_known);
      }
      dv::scaled_product("T", "N", 1.0, {u, neq_, neq_, neq_, &u_known},
                         {h, neq_, w, neq_, panel_known ? &h_known : nullptr}, 0.0,
                         {c, neq_, w, neq_, nullptr, &panel_}, k_, nullptr, lent ? &scratch : nullptr);
      for (int jj = 0; jj < w; ++jj) {
        if (!panel_.cols[jj]) continue;
        sparing::copy_members(h.sub(index(neq_) * jj, k_), c.sub(index(neq_) * jj, k_), neq_, k_);
        if (zeros.any()) std::fill_n(known->zero.begin() + index(neq_) * (j0 + jj), neq_, (unsigned char)0);
      }
    }
  }

 private:
  // DGESVD of the lead-block value a (overwritten) into U, S and VT. The reference DGESVD can loop
  // without end on a matrix holding a NaN, so such a block is not passed to it: it counts as a
  // failed decomposition with singular values NaN (none flagged, no companions) and U = VT = I.
  bool singular_value_decomposition(double* a) {
    const index nn = index(neq_) * neq_;
    if (!std::all_of(a, a + nn, [](double x) { return std::isfinite(x); })) {
      std::fill(s_.begin(), s_.end(), std::numeric_limits<double>::quiet_NaN());
      EYE(u_.v.data(), neq_);
      EYE(vt_.data(), neq_);
      return false;
    }
    int info = 0;
    const int lwork = int(work_.size());
    dgesvd_("A", "A", &neq_, &neq_, a, &neq_, s_.data(), u_.v.data(), &neq_, vt_.data(), &neq_, work_.data(), &lwork,
            &info, 1, 1);
    return info == 0;
  }

  // Whether `known` marks every element of column j of hw.
  bool known_column(const shift_rows::KnownZeros& zeros, int j) const {
    for (int i = 0; i < neq_; ++i)
      if (!zeros.at(i, j)) return false;
    return true;
  }

  // Whether one column of hw (neq values with their companions) holds +0.0 in every member.
  bool all_plus_zero(const dv::CQuad& column) const {
    return work::all_plus_zero(column.v, neq_) && work::all_plus_zero(column.d0, index(neq_) * k_.nbdirs0) &&
           work::all_plus_zero(column.d, index(neq_) * k_.nbdirs) &&
           work::all_plus_zero(column.dd, index(neq_) * k_.mixed());
  }

  int neq_, qcols_;
  Dirs k_;
  dv::Wanted panel_;  // the columns of a panel that are rotated
  // U's companions start zero, as the storage is acquired zero-filled.
  sparing::QuadStorage a_, u_, c_;
  std::vector<double> s_, vt_, v_, work_;
  std::unique_ptr<bool[]> flag_;
  int nz_ = 0;
  bool first_decomposition_ = true;  // A still holds the zeros it was acquired with
};

}  // namespace

void NUMERIC_SHIFT(double* hw, double* hwd0, double* hwd, double* hwdd, double* qmat, double* qmatd0, double* qmatd,
                   double* qmatdd, int& iq, int qrows, int qcols, int neq, double condn, int& nnumeric, int nbdirs,
                   int nbdirs0) {
  NUMERIC_SHIFT(hw, hwd0, hwd, hwdd, qmat, qmatd0, qmatd, qmatdd, iq, qrows, qcols, neq, condn, nnumeric, nbdirs,
                nbdirs0, sparing::Target::any);
}

void NUMERIC_SHIFT(double* hw, double* hwd0, double* hwd, double* hwdd, double* qmat, double* qmatd0, double* qmatd,
                   double* qmatdd, int& iq, int qrows, int qcols, int neq, double condn, int& nnumeric, int nbdirs,
                   int nbdirs0, sparing::Target qmat_target, dv::ZeroMask* hw_known, dv::ZeroMask* qmat_known) {
  DV_STAGE("numeric shifts");
  nnumeric = 0;
  // DGESVD refuses an empty lead block (its leading dimension would be 0), and there is nothing to shift.
  if (neq <= 0) return;
  const Dirs k(nbdirs, nbdirs0);
  const dv::Quad h{hw, hwd0, hwd, hwdd}, q{qmat, qmatd0, qmatd, qmatdd};

  LeadBlockSvd svd(neq, qcols, k);
  if (!svd.acquire()) {
    diag_line(kAllocationFailed);
    return;
  }
  svd.decompose(h, condn, hw_known);  // the outcome of the first decomposition is not examined

  while (svd.any_flagged() && iq <= qrows) {
    const int nz = svd.flagged();
    std::vector<int> list;
    if (!acquire(list, std::size_t(nz))) {
      diag_line(kAllocationFailed);
      return;
    }
    TRUE_INDICES(svd.flags(), neq, list.data(), nz);
    svd.rotate(h, hw_known);

    if (iq + nz > qrows) {
      diag_empty_line();
      diag_line("*****  problem in numeric_shift *****");
      diag_empty_line();
      return;
    }
    shift_rows::RowShift shift;
    if (!shift.acquire(nz, neq, k)) {
      diag_line(kAllocationFailed);
      return;
    }
    // The rotated rows are appended before they are shifted.
    shift_rows::append_rows(h, neq, list.data(), nz, qcols, q, qrows, iq, k, qmat_target, {hw_known, neq}, qmat_known);
    shift.apply(h, neq, list.data(), nz, k, hw_known);
    iq += nz;
    nnumeric += nz;

    if (!svd.decompose(h, condn, hw_known)) {
      diag_empty_line();
      diag_line("**** IN NUMERIC_SHIFT_D():: Call to dgesvd() returned info != 0");
    }
  }
}
