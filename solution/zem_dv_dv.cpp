#include "zem_dv_dv.h"

#include <vector>

#include "accumulate.h"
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

// ---- Work storage of one call, as the routines above and those they call acquire it ----

namespace {

using work::Bytes;
using work::bytes_of;

// Exact shifts: the flags and the lead-block copy; per round the list of nz ≤ neq rows and the
// two row blocks of the shift.
Bytes exact_shift_bytes(std::size_t n, const Dirs& k) {
  const Bytes round = bytes_of<int>(n) + Bytes{2} * dv::quad_bytes(n * 3 * n, k);
  return bytes_of<bool>(n) + bytes_of<double>(n * n) + round + dv::kernel_scratch_bytes(int(3 * n), k);
}

// Numeric shifts: the lead-block decomposition (A, U, S, VT, V, DGESVD's workspace, the flags,
// C); per round the list and the row shift, and the singular-vector derivatives of every
// decomposition, largest when no singular value is small (r = neq, one matrix per direction).
Bytes numeric_shift_bytes(std::size_t n, const Dirs& k) {
  const std::size_t nn = n * n, dirs = std::size_t(k.nbdirs0) + k.nbdirs;
  const Bytes svd = Bytes{2} * dv::quad_bytes(nn, k) + bytes_of<double>(n) + bytes_of<double>(2 * nn) +
                    bytes_of<double>(std::max<std::size_t>(1, 5 * n)) + bytes_of<bool>(n) +
                    dv::quad_bytes(3 * nn, k);
  const Bytes round = bytes_of<int>(n) + Bytes{2} * dv::quad_bytes(n * 3 * n, k);
  const Bytes derivatives = bytes_of<int>(n) + bytes_of<double>(nn) * (Bytes{5} + Bytes{dirs});
  return svd + round + max(derivatives, dv::kernel_scratch_bytes(int(3 * n), k));
}

// BUILD_A: C, then −H_left, H_right and X with the pivots while C is formed, and the flags of
// the search beside C.
Bytes build_a_bytes(std::size_t n, const Dirs& k, work::Extent e) {
  const Bytes c = dv::quad_bytes(2 * n * n, k), solve = dv::quad_bytes(4 * n * n, k) + bytes_of<int>(n);
  if (e == work::Extent::least) return c + solve;
  return c + max(solve + dv::kernel_scratch_bytes(int(n), k), bytes_of<bool>(std::max<std::size_t>(1, 2 * n)));
}

// EIGENSYSTEM_D of order ia: the Schur form and DGEESX's workspace, then the subspace
// derivatives with s stable roots and m = ia − s others, whose Sylvester operator has order s·m;
// the most over every split.
Bytes eigensystem_bytes(std::size_t ia, const Dirs& k) {
  const std::size_t nn = ia * ia, dirs = std::size_t(k.nbdirs0) + k.nbdirs;
  const Bytes schur = bytes_of<double>(nn) + bytes_of<double>(2 * ia) +
                      bytes_of<double>(std::max<std::size_t>({1, nn, 3 * ia})) +
                      bytes_of<int>(std::max<std::size_t>(1, nn)) + bytes_of<lapack_logical>(ia);
  Bytes subspace;
  for (std::size_t s = 0; s <= ia; ++s) {
    const std::size_t m = ia - s, n2 = s * m;
    subspace = max(subspace, bytes_of<double>(2 * (s * s + m * m)) + bytes_of<double>(3) * Bytes{n2} * Bytes{n2} +
                                 bytes_of<int>(n2) + bytes_of<double>(2 * n2 + 3 * nn) +
                                 bytes_of<double>(n2 + nn) * Bytes{dirs});
  }
  return schur + subspace;
}

}  // namespace

std::size_t zem_dv_dv_work_bytes(int neq, int nbdirs, int nbdirs0, work::Extent e) {
  if (neq <= 0) return 0;
  const Dirs k(nbdirs, nbdirs0);
  const std::size_t n = std::size_t(neq), qcols = 2 * n;
  const Bytes driver = dv::quad_bytes(3 * n * n, k) + dv::quad_bytes(n * qcols, k);
  const Bytes companion = dv::quad_bytes(qcols * qcols, k) + bytes_of<int>(qcols);
  // Whatever the data, the companion matrix is built; the shifts before it and the Schur step
  // after it have sizes the data decide.
  if (e == work::Extent::least) return (driver + companion + build_a_bytes(n, k, e)).n;
  const std::size_t ia = qcols;  // no column found inessential
  // COPY_W_DV (at most neq rows not shifted) and reduced_form_d follow the Schur step.
  const Bytes after_schur = max(dv::quad_bytes(n * ia, k),
                                dv::quad_bytes(n * n, k) + bytes_of<int>(n) + dv::kernel_scratch_bytes(neq, k));
  const Bytes schur = Bytes{2} * dv::quad_bytes(ia * ia, k) + max(eigensystem_bytes(ia, k), after_schur);
  const Bytes solution = companion + max(build_a_bytes(n, k, e), schur);
  return (driver + max(max(exact_shift_bytes(n, k), numeric_shift_bytes(n, k)), solution)).n;
}
