#include "zem_dv_dv.h"

#include <algorithm>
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
#include "stage_clock.h"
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

// Whether `known` marks the elems elements of hmat (null, empty or of another size: it does not).
bool marks(const dv::ZeroMask* known, index elems) { return known && known->zero.size() == std::size_t(elems); }

// hw := hmat, into hw's zeros; the elements `known` marks as zeros (+0.0 in every member) are not
// read.
void copy_hmat(const Quad& hw, const CQuad& hmat, index elems, const dv::ZeroMask* known, const Dirs& k) {
  if (!marks(known, elems)) {
    sparing::copy_members_into_zeros(hw, hmat, elems, k);
    return;
  }
  for (index e = 0; e < elems; ++e)
    if (!known->zero[e]) sparing::copy_into_zeros(hw.at(e, k), hmat.at(e, k), k);
}

// ZEM_DV_DV, with what is known of hmat's zeros when `known` is given.
void solve(const CQuad& hmat, const dv::ZeroMask* known, int neq, double* cofb, double* cofbd0, double* cofbd,
           double* cofbdd, double condn, double uprbnd, int& info, int nbdirs, int nbdirs0) {
  DV_STAGE("solution (ZEM_DV_DV)");
  // The solution's storage comes and goes in blocks of a few sizes (the lead block's order squared
  // above all); those given back are kept for the next acquisition of their size until the call
  // ends. Declared first, so that it closes after every array below is released.
  const work::StorageReuse reuse;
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
  // Without directions H's elements are single values, read faster than their marks.
  if (k.nbdirs == 0 && k.nbdirs0 == 0) known = nullptr;
  copy_hmat(H, hmat, hw_elems, known, k);
  // hw's known zeros, which the shifts keep up to date as they change hw: hmat's, when the caller
  // knows them.
  dv::ZeroMask hw_known;
  if (marks(known, hw_elems) && dv::kernel_scratch(hw_known.zero, known->zero.size()))
    std::copy(known->zero.begin(), known->zero.end(), hw_known.zero.begin());
  // qmat's known zeros: all of it as acquired, until its rows are written (kept only beside hw's).
  dv::ZeroMask qmat_known;
  if (!hw_known.zero.empty() && dv::kernel_scratch(qmat_known.zero, std::size_t(q_elems)))
    std::fill(qmat_known.zero.begin(), qmat_known.zero.end(), (unsigned char)1);
  // qmat keeps the zeros it was acquired with until the shifts and the Schur vectors fill it: the
  // shifts write each of its rows once, below the rows written before, so they need not read it.

  exact_shift(H.v, H.d0, H.d, H.dd, Q.v, Q.d0, Q.d, Q.dd, iq, qrows, qcols, neq, nexact, nbdirs, nbdirs0,
              sparing::Target::zeros, &hw_known, &qmat_known);
  NUMERIC_SHIFT(H.v, H.d0, H.d, H.dd, Q.v, Q.d0, Q.d, Q.dd, iq, qrows, qcols, neq, condn, nnumeric, nbdirs, nbdirs0,
                sparing::Target::zeros, &hw_known, &qmat_known);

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
  BUILD_A(H.v, H.d0, H.d, H.dd, qcols, neq, A.v, A.d0, A.d, A.dd, ia, js.data(), nbdirs, nbdirs0,
          sparing::Target::zeros, AmatReads::essential_block, HwAfter::not_read, &hw_known);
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
  COPY_W_DV(Q.v, Q.d0, Q.d, Q.dd, qrows, qcols, W.v, W.d0, W.d, W.dd, ia, iq, js.data(), nbdirs, nbdirs0, qmat_known);
  ag.release();  // the Schur step's storage is done with once qmat is complete
  wmat.release();

  if (qrows != nnumeric + nlarge + nexact) {
    no_unique_solution(neq, cofbd0, cofbd, cofbdd, k);
    return;
  }
  reduced_form_d(Q.v, Q.d0, Q.d, Q.dd, qrows, qcols, neq, cofb, cofbd0, cofbd, cofbdd, info, nbdirs, nbdirs0,
                 qmat_known);
  if (info != 0) diag_line(" **** problems in reduced_form ****");
}

}  // namespace

void ZEM_DV_DV(const double* hmat, const double* hmatd0, const double* hmatd, const double* hmatdd, int neq,
               int /*nlag*/, int /*nlead*/, double* cofb, double* cofbd0, double* cofbd, double* cofbdd, double condn,
               double uprbnd, int& info, int nbdirs, int nbdirs0) {
  solve({hmat, hmatd0, hmatd, hmatdd}, nullptr, neq, cofb, cofbd0, cofbd, cofbdd, condn, uprbnd, info, nbdirs, nbdirs0);
}

void ZEM_DV_DV(const double* hmat, const double* hmatd0, const double* hmatd, const double* hmatdd, int neq,
               int /*nlag*/, int /*nlead*/, double* cofb, double* cofbd0, double* cofbd, double* cofbdd, double condn,
               double uprbnd, int& info, int nbdirs, int nbdirs0, const dv::ZeroMask& hmat_known) {
  solve({hmat, hmatd0, hmatd, hmatdd}, &hmat_known, neq, cofb, cofbd0, cofbd, cofbdd, condn, uprbnd, info, nbdirs,
        nbdirs0);
}

// ---- Work storage of one call, as the routines above and those they call acquire it ----

namespace {

using work::Bytes;
using work::bytes_of;
using work::Extent;

// The two row blocks through which a round of a shift moves nz rows.
Bytes shift_blocks_bytes(std::size_t nz, std::size_t n, const Dirs& k) {
  return Bytes{2} * sparing::quad_storage_bytes(nz * 3 * n, k);
}

// Exact shifts: the flags and the lead-block copy, then per round the list of at most neq rows
// and their row blocks.
Bytes exact_shift_bytes(std::size_t n, const Dirs& k, Extent e) {
  const Bytes own = bytes_of<bool>(n) + bytes_of<double>(n * n);
  return e == Extent::least ? own : own + bytes_of<int>(n) + shift_blocks_bytes(n, n, k);
}

// The derivatives of the singular vectors of one decomposition of order n and rank r: the column
// lists, U_r, W and V_r·S_r⁻¹, the factors X and Y of both direction sets and one contraction of a
// set's directions, and with mixed directions what the pairs of one second-set direction take.
// Nothing when r = 0 or r = n.
Bytes svd_derivatives_bytes(std::size_t n, std::size_t r, const Dirs& k) {
  const std::size_t nz = n - r, b0 = k.nbdirs0, b = k.nbdirs;
  if (r == 0 || nz == 0) return {};
  const Bytes bn{n}, br{r}, bnz{nz};
  Bytes reals = Bytes{2} * bn * br + bn * bnz + Bytes{b0 + b} * bnz * (br + bn) + Bytes{std::max(b0, b)} * bnz * bn;
  if (k.mixed() > 0) reals = reals + bn * bn * Bytes{b0 + 1} + bnz * (br + bn) + Bytes{b0} * bnz * br;
  return bytes_of<int>(n) + bytes_of<double>(1) * reals;
}

// Numeric shifts: the lead-block decomposition (A, U, C for one panel of the rotation's columns
// and the flags of the panel's columns, S, VT, V, DGESVD's workspace, the flags), and the
// singular-vector derivatives of every decomposition, which take nothing with all singular values
// above the rank cut or none, and the most at some rank between. The first decomposition comes
// before any round; within a round of at most neq rows their list is held while the rotation takes
// U's mask and its products' scratch, and then with the row blocks while the next decomposition is
// made.
Bytes numeric_shift_bytes(std::size_t n, const Dirs& k, Extent e) {
  const std::size_t nn = n * n;
  const std::size_t panel = std::size_t(rotation_panel(int(n)));
  const Bytes svd = Bytes{2} * sparing::quad_storage_bytes(nn, k) + sparing::quad_storage_bytes(n * panel, k) +
                    bytes_of<double>(n) + bytes_of<double>(2 * nn) + bytes_of<double>(std::max<std::size_t>(1, 5 * n)) +
                    bytes_of<bool>(n) + bytes_of<unsigned char>(panel);
  if (e == Extent::least) return svd + bytes_of<int>(n);
  Bytes derivatives;
  for (std::size_t r = 1; r < n; ++r) derivatives = max(derivatives, svd_derivatives_bytes(n, r, k));
  // The rotation: U's mask, the scratch its products share, and what a product acquires when that
  // scratch cannot be had (in full or in part).
  const Bytes rotation =
      bytes_of<unsigned char>(nn) + dv::ProductScratch::bytes(int(n), k) + dv::kernel_scratch_bytes(int(n), k);
  return svd + bytes_of<int>(n) + max(shift_blocks_bytes(n, n, k) + derivatives, rotation);
}

// BUILD_A: X with the pivots while H_right is factored (where it stands in hw), X while the product
// forms C in the companion matrix; then, with X, the flags of the search and the rows and columns of
// the essential block, whose companions a second product forms.
Bytes build_a_bytes(std::size_t n, const Dirs& k, Extent e) {
  const Bytes solve = sparing::quad_storage_bytes(n * n, k) + bytes_of<int>(n);
  if (e == Extent::least) return solve;
  const Bytes product = dv::kernel_scratch_bytes(int(2 * n), k);
  const Bytes block = sparing::quad_storage_bytes(n * n, k) + bytes_of<bool>(std::max<std::size_t>(1, 2 * n)) +
                      bytes_of<unsigned char>(3 * n) + product;
  return max(solve + product, block);
}

// EIGENSYSTEM_D of order ia: the Schur form and DGEESX's workspace, then the subspace
// derivatives with s stable roots and m = ia − s others, whose Sylvester operator has order s·m:
// its matrices, X of every direction, the right-hand sides of a set or of every pair, one direction
// matrix (with pairs, the companions of the pairs of one second-set direction) and its product with
// W (the first s columns of it without pairs), and with pairs the companion, X, T12·X, A11 and A22
// of every direction and two arrays over every pair. Nothing when s = 0 or s = ia; the most over
// every split.
Bytes eigensystem_bytes(std::size_t ia, const Dirs& k) {
  const std::size_t nn = ia * ia, dirs = std::size_t(k.nbdirs0) + k.nbdirs, pairs = k.mixed();
  const Bytes schur = bytes_of<double>(nn) + bytes_of<double>(2 * ia) +
                      bytes_of<double>(std::max<std::size_t>({1, nn, 3 * ia})) +
                      bytes_of<int>(std::max<std::size_t>(1, nn)) + bytes_of<lapack_logical>(ia);
  const Bytes rhs_columns{std::max({std::size_t(k.nbdirs0), std::size_t(k.nbdirs), pairs})};
  Bytes subspace;
  for (std::size_t s = 1; s < ia; ++s) {
    const std::size_t m = ia - s, n2 = s * m;
    Bytes reals = Bytes{2 * (s * s + m * m)} + Bytes{3} * Bytes{n2} * Bytes{n2} +
                  Bytes{n2} * (Bytes{dirs} + rhs_columns) + Bytes{nn} * Bytes{pairs > 0 ? std::size_t(k.nbdirs0) : 1} +
                  Bytes{ia * (pairs > 0 ? ia : s)};
    if (pairs > 0) reals = reals + Bytes{nn + n2 + 2 * s * s + m * m} * Bytes{dirs} + Bytes{pairs} * Bytes{m * ia + n2};
    subspace = max(subspace, bytes_of<int>(n2) + bytes_of<double>(1) * reals);
  }
  return schur + subspace;
}

// reduced_form_d: the negated block of qmat, its pivots and the solve.
Bytes reduced_form_bytes(std::size_t n, const Dirs& k) {
  return sparing::quad_storage_bytes(n * n, k) + bytes_of<int>(n) + dv::kernel_scratch_bytes(int(n), k);
}

}  // namespace

std::size_t zem_dv_dv_work_bytes(int neq, int nbdirs, int nbdirs0, work::Extent e) {
  if (neq <= 0) return 0;
  const Dirs k(nbdirs, nbdirs0);
  const std::size_t n = std::size_t(neq), qcols = 2 * n;
  // Storage lives from its acquisition to its release, so the call holds at its peak the most of
  // what is alive at each step: hw and qmat through the shifts; with them the companion matrix and
  // js while BUILD_A runs; qmat, js and the companion matrix while its essential block is gathered
  // into Ag beside wmat; qmat, js, Ag and wmat through the Schur step and the copy of its vectors;
  // qmat and js through the reduced form (with the companion matrix still held when no column is
  // essential).
  const Bytes hw = sparing::quad_storage_bytes(3 * n * n, k), qmat = sparing::quad_storage_bytes(n * qcols, k);
  const Bytes amat = sparing::quad_storage_bytes(qcols * qcols, k), js = bytes_of<int>(qcols);
  const Bytes shifts = hw + qmat + max(exact_shift_bytes(n, k, e), numeric_shift_bytes(n, k, e));
  const Bytes companion = hw + qmat + amat + js + build_a_bytes(n, k, e);
  // Whatever the data, the shifts and the companion matrix come first; the order of the essential
  // block and the rows left for the Schur vectors are the data's.
  if (e == Extent::least) return max(shifts, companion).n;
  const std::size_t ia = qcols;  // no column found inessential, no row shifted
  const Bytes schur_pair = Bytes{2} * sparing::quad_storage_bytes(ia * ia, k);
  const Bytes gather = qmat + js + amat + schur_pair;
  const Bytes schur = qmat + js + schur_pair + max(eigensystem_bytes(ia, k), sparing::quad_storage_bytes(n * ia, k));
  const Bytes reduced = qmat + js + amat + reduced_form_bytes(n, k);
  return max(max(shifts, companion), max(max(gather, schur), reduced)).n;
}
