#include "zem_dv_dv.h"

#include <vector>

#include "build_a.h"
#include "diagnostics.h"
#include "eigensystem.h"
#include "quad.h"
#include "quad_ops.h"
#include "reduced_form.h"
#include "shifts.h"
#include "sparing_storage.h"
#include "work_storage.h"

using dv::CQuad;
using dv::Dirs;
using dv::index;
using dv::Quad;

namespace {

constexpr const char* kAllocationFailure = "IN ZEM_DV_DV: unable to allocate memory";

// The outcome "no unique solution": cofb as the caller passed it, its companions zero.
void no_unique_solution(int neq, double* cofbd0, double* cofbd, double* cofbdd, const Dirs& k) {
  dv::zero_companions(cofbd0, cofbd, cofbdd, index(neq) * neq, k);
}

}  // namespace

void ZEM_DV_DV(const double* hmat, const double* hmatd0, const double* hmatd, const double* hmatdd, int neq,
               int /*nlag*/, int /*nlead*/, double* cofb, double* cofbd0, double* cofbd, double* cofbdd, double condn,
               double uprbnd, int& info, int nbdirs, int nbdirs0) {
  const Dirs k(nbdirs, nbdirs0);
  if (neq <= 0) return;  // an empty model has nothing to solve and nothing to write
  const int qrows = neq, qcols = 2 * neq;
  int iq = 0, nexact = 0, nnumeric = 0, nlarge = 0;

  sparing::QuadStorage hw, qmat;
  const index hw_elems = index(neq) * 3 * neq, q_elems = index(qrows) * qcols;
  if (!(hw.acquire(hw_elems, k) && qmat.acquire(q_elems, k))) {
    diag_line(kAllocationFailure);
    no_unique_solution(neq, cofbd0, cofbd, cofbdd, k);
    return;
  }
  const Quad H = hw.quad(), Q = qmat.quad();
  sparing::copy_members_into_zeros(H, CQuad{hmat, hmatd0, hmatd, hmatdd}, hw_elems, k);
  // qmat keeps the zeros it was acquired with until the shifts and the Schur vectors fill it.

  exact_shift(H.v, H.d0, H.d, H.dd, Q.v, Q.d0, Q.d, Q.dd, iq, qrows, qcols, neq, nexact, nbdirs, nbdirs0);
  NUMERIC_SHIFT(H.v, H.d0, H.d, H.dd, Q.v, Q.d0, Q.d, Q.dd, iq, qrows, qcols, neq, condn, nnumeric, nbdirs, nbdirs0);

  sparing::QuadStorage amat;
  std::vector<int> js;
  if (!(amat.acquire(index(qcols) * qcols, k) && acquire(js, qcols))) {
    diag_line(kAllocationFailure);
    no_unique_solution(neq, cofbd0, cofbd, cofbdd, k);
    return;
  }
  const Quad A = amat.quad();
  // BUILD_A writes ia on success only: without its storage there is no companion matrix, and
  // the model counts as having no unique solution.
  int ia = -1;
  BUILD_A(H.v, H.d0, H.d, H.dd, qcols, neq, A.v, A.d0, A.d, A.dd, ia, js.data(), nbdirs, nbdirs0);
  if (ia < 0) {
    no_unique_solution(neq, cofbd0, cofbd, cofbdd, k);
    return;
  }
  hw.release();  // its life ends with the companion matrix

  sparing::QuadStorage ag, wmat;
  if (!(ag.acquire(index(ia) * ia, k) && wmat.acquire(index(ia) * ia, k))) {
    diag_line(kAllocationFailure);
    no_unique_solution(neq, cofbd0, cofbd, cofbdd, k);
    return;
  }
  const Quad G = ag.quad(), W = wmat.quad();
  if (ia > 0) {
    // Ag = amat(js, js), every member; js holds 1-based positions.
    dv::gather_block(amat.cquad(), qcols, js.data(), ia, js.data(), ia, G, k, 1);
    amat.release();  // and that of the companion matrix with its gathered block
    EIGENSYSTEM_D(G.v, G.d0, G.d, G.dd, ia, uprbnd, W.v, W.d0, W.d, W.dd, nlarge, info, nbdirs, nbdirs0);
    // Without its storage the Schur step leaves no count or no companions to rely on.
    if (info == -1) {
      no_unique_solution(neq, cofbd0, cofbd, cofbdd, k);
      return;
    }
  }
  COPY_W_DV(Q.v, Q.d0, Q.d, Q.dd, qrows, qcols, W.v, W.d0, W.d, W.dd, ia, iq, js.data(), nbdirs, nbdirs0);
  ag.release();  // the Schur step's storage is done with once qmat is complete
  wmat.release();

  if (qrows != nnumeric + nlarge + nexact) {
    no_unique_solution(neq, cofbd0, cofbd, cofbdd, k);
    return;
  }
  reduced_form_d(Q.v, Q.d0, Q.d, Q.dd, qrows, qcols, neq, cofb, cofbd0, cofbd, cofbdd, info, nbdirs, nbdirs0);
  if (info != 0) diag_line(" **** problems in reduced_form ****");
}
