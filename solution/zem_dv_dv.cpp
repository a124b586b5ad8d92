#include "zem_dv_dv.h"

#include <algorithm>
#include <vector>

#include "build_a.h"
#include "diagnostics.h"
#include "eigensystem.h"
#include "quad.h"
#include "reduced_form.h"
#include "shifts.h"
#include "work_storage.h"

using dv::CQuad;
using dv::Dirs;
using dv::index;
using dv::Quad;

namespace {

constexpr const char* kAllocationFailure = "IN ZEM_DV_DV: unable to allocate memory";

// The outcome "no unique solution": cofb as the caller passed it, its companions zero.
void no_unique_solution(int neq, double* cofbd0, double* cofbd, double* cofbdd, const Dirs& k) {
  const index elems = index(neq) * neq;
  std::fill(cofbd0, cofbd0 + elems * k.nbdirs0, 0.0);
  std::fill(cofbd, cofbd + elems * k.nbdirs, 0.0);
  std::fill(cofbdd, cofbdd + elems * k.mixed(), 0.0);
}

void copy_members(const Quad& to, const CQuad& from, index elems, const Dirs& k) {
  std::copy(from.v, from.v + elems, to.v);
  std::copy(from.d0, from.d0 + elems * k.nbdirs0, to.d0);
  std::copy(from.d, from.d + elems * k.nbdirs, to.d);
  std::copy(from.dd, from.dd + elems * k.mixed(), to.dd);
}

// Ag = amat(js, js), every member.
void gather_essential(const CQuad& amat, int qcols, const int* js, int ia, const Quad& ag, const Dirs& k) {
  for (int j = 0; j < ia; ++j)
    for (int i = 0; i < ia; ++i)
      dv::copy(ag.at(i + index(ia) * j, k), amat.at((js[i] - 1) + index(qcols) * (js[j] - 1), k), k);
}

}  // namespace

void ZEM_DV_DV(const double* hmat, const double* hmatd0, const double* hmatd, const double* hmatdd, int neq,
               int /*nlag*/, int /*nlead*/, double* cofb, double* cofbd0, double* cofbd, double* cofbdd, double condn,
               double uprbnd, int& info, int nbdirs, int nbdirs0) {
  const Dirs k(nbdirs, nbdirs0);
  if (neq <= 0) return;  // an empty model has nothing to solve and nothing to write
  const int qrows = neq, qcols = 2 * neq;
  int iq = 0, nexact = 0, nnumeric = 0, nlarge = 0;

  dv::QuadBuffer hw, qmat;
  const index hw_elems = index(neq) * 3 * neq, q_elems = index(qrows) * qcols;
  if (!(hw.acquire(hw_elems, k) && qmat.acquire(q_elems, k))) {
    diag_line(kAllocationFailure);
    no_unique_solution(neq, cofbd0, cofbd, cofbdd, k);
    return;
  }
  const Quad H = hw.quad(), Q = qmat.quad();
  copy_members(H, CQuad{hmat, hmatd0, hmatd, hmatdd}, hw_elems, k);
  for (auto* member : {&qmat.v, &qmat.d0, &qmat.d, &qmat.dd}) std::fill(member->begin(), member->end(), 0.0);

  exact_shift(H.v, H.d0, H.d, H.dd, Q.v, Q.d0, Q.d, Q.dd, iq, qrows, qcols, neq, nexact, nbdirs, nbdirs0);
  NUMERIC_SHIFT(H.v, H.d0, H.d, H.dd, Q.v, Q.d0, Q.d, Q.dd, iq, qrows, qcols, neq, condn, nnumeric, nbdirs, nbdirs0);

  dv::QuadBuffer amat;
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

  dv::QuadBuffer ag, wmat;
  if (!(ag.acquire(index(ia) * ia, k) && wmat.acquire(index(ia) * ia, k))) {
    diag_line(kAllocationFailure);
    no_unique_solution(neq, cofbd0, cofbd, cofbdd, k);
    return;
  }
  const Quad G = ag.quad(), W = wmat.quad();
  if (ia > 0) {
    gather_essential(amat.cquad(), qcols, js.data(), ia, G, k);
    EIGENSYSTEM_D(G.v, G.d0, G.d, G.dd, ia, uprbnd, W.v, W.d0, W.d, W.dd, nlarge, info, nbdirs, nbdirs0);
    // Without its storage the Schur step leaves no count or no companions to rely on.
    if (info == -1) {
      no_unique_solution(neq, cofbd0, cofbd, cofbdd, k);
      return;
    }
  }
  COPY_W_DV(Q.v, Q.d0, Q.d, Q.dd, qrows, qcols, W.v, W.d0, W.d, W.dd, ia, iq, js.data(), nbdirs, nbdirs0);

  if (qrows != nnumeric + nlarge + nexact) {
    no_unique_solution(neq, cofbd0, cofbd, cofbdd, k);
    return;
  }
  reduced_form_d(Q.v, Q.d0, Q.d, Q.dd, qrows, qcols, neq, cofb, cofbd0, cofbd, cofbdd, info, nbdirs, nbdirs0);
  if (info != 0) diag_line(" **** problems in reduced_form ****");
}
