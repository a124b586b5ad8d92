#include <algorithm>
#include <vector>

#include "diagnostics.h"
#include "quad_ops.h"
#include "shifts.h"
#include "sparing_storage.h"
#include "stage_clock.h"

using dv::Dirs;
using dv::index;

namespace {

constexpr double kZeroRowTolerance = 1.0E-10;
constexpr const char* kAllocationFailed = "In exact_shift: Could not allocate memory ";

// Flags the rows of hw whose lead block (columns qcols+1..qcols+neq) is zero, through the
// contiguous neq × neq copy `lead`.
void flag_zero_lead_rows(const double* hw, int neq, int qcols, std::vector<double>& lead, bool* flag, int& nz) {
  for (int j = 0; j < neq; ++j) {
    const double* column = hw + index(neq) * (qcols + j);
    std::copy(column, column + neq, lead.data() + index(neq) * j);
  }
  FLAG_ZERO_ROWS(lead.data(), neq, neq, kZeroRowTolerance, flag, nz);
}

}  // namespace

void exact_shift(double* hw, double* hwd0, double* hwd, double* hwdd, double* qmat, double* qmatd0, double* qmatd,
                 double* qmatdd, int& iq, int qrows, int qcols, int neq, int& nexact, int nbdirs, int nbdirs0) {
  exact_shift(hw, hwd0, hwd, hwdd, qmat, qmatd0, qmatd, qmatdd, iq, qrows, qcols, neq, nexact, nbdirs, nbdirs0,
              sparing::Target::any);
}

void exact_shift(double* hw, double* hwd0, double* hwd, double* hwdd, double* qmat, double* qmatd0, double* qmatd,
                 double* qmatdd, int& iq, int qrows, int qcols, int neq, int& nexact, int nbdirs, int nbdirs0,
                 sparing::Target qmat_target, dv::ZeroMask* hw_known, dv::ZeroMask* qmat_known) {
  DV_STAGE("exact shifts");
  const bool qmat_zero = qmat_target == sparing::Target::zeros;  // its companions need no clearing
  nexact = 0;
  const Dirs k(nbdirs, nbdirs0);
  const dv::Quad h{hw, hwd0, hwd, hwdd}, q{qmat, qmatd0, qmatd, qmatdd};
  const index qelems = index(std::max(qrows, 0)) * std::max(qcols, 0);

  // The lead-block copy is taken once here rather than for every flagging, so that no flagging
  // can lack its storage; its failure counts as the failure of the flag vector.
  std::unique_ptr<bool[]> flag;
  std::vector<double> lead;
  if (!shift_rows::acquire_flags(flag, neq) || !acquire(lead, std::size_t(std::max(neq, 0)) * std::max(neq, 0))) {
    diag_line(kAllocationFailed);
    if (!qmat_zero) {
      sparing::clear(qmatdd, qelems * k.mixed());
      sparing::clear(qmatd0, qelems * k.nbdirs0);
    }
    return;
  }

  int nz = 0;
  flag_zero_lead_rows(hw, neq, qcols, lead, flag.get(), nz);
  if (!qmat_zero) sparing::clear_companions(qmatd0, qmatd, qmatdd, qelems, k);

  bool any = false;
  ANY_TRUE(flag.get(), neq, any);
  while (any && iq <= qrows) {
    // Flagged rows that do not all fit stay unshifted in hw; the count shows it to the driver.
    if (iq + nz > qrows) break;
    std::vector<int> list;
    if (!acquire(list, std::size_t(nz))) {
      diag_line(kAllocationFailed);
      return;
    }
    TRUE_INDICES(flag.get(), neq, list.data(), nz);
    shift_rows::append_rows(h, neq, list.data(), nz, qcols, q, qrows, iq, k, qmat_target, {hw_known, neq}, qmat_known);
    iq += nz;
    nexact += nz;

    shift_rows::RowShift shift;
    if (!shift.acquire(nz, neq, k)) {
      diag_line(kAllocationFailed);
      return;
    }
    shift.apply(h, neq, list.data(), nz, k, hw_known);

    flag_zero_lead_rows(hw, neq, qcols, lead, flag.get(), nz);
    ANY_TRUE(flag.get(), neq, any);
  }
}
