/*
 * Fills the rows of a column-major matrix below row iq from the transposed trailing columns of
 * another, then solves a linear system built from two neq-wide column blocks of such a matrix.
 * Every value moves together with its derivative companions. The public overloads forward to two
 * shared workers, passing a null mask when nothing is known about zeros. One mask can link both
 * steps: the first clears the marks of elements it writes, and the second trusts the remaining
 * marks instead of reading those elements.
 */
#include "reduced_form.h"

#include <algorithm>
#include <vector>

#include "diagnostics.h"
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

// COPY_W_DV, clearing qmat's marks when `known` is given.
void copy_w(double* qmat, double* qmatd0, double* qmatd, double* qmatdd, int qrows, const double* wmat,
            const double* wmatd0, const double* wmatd, const double* wmatdd, int ia, int iq, const int* js, int nbdirs,
            int nbdirs0, dv::ZeroMask* known) {
  DV_STAGE("reduced form (COPY_W_DV, reduced_form_d)");
  const Dirs k(nbdirs, nbdirs0);
  const int nbig = qrows - iq;
  sparing::QuadStorage wbig;
  // Both counts are clamped at 0 because this runs before the range check below; a negative int
  // converted to size_t would become a huge request.
  if (!wbig.acquire(std::size_t(std::max(nbig, 0)) * std::max(ia, 0), k)) {
    diag_line("**** IN COPY_W_DV():: COULD NOT ALLOCATE MEMORY ****");
    return;
  }
  // With nbig > ia the column offset ia − nbig used next would be negative and point before wmat.
  if (nbig <= 0 || ia <= 0 || nbig > ia) return;

  // The last nbig columns of wmat are contiguous in every member.
  const CQuad last = CQuad{wmat, wmatd0, wmatd, wmatdd}.sub(index(ia) * (ia - nbig), k);
  const Quad w = wbig.quad();
  dv::transpose(last, ia, nbig, w, k);
  const Quad q{qmat, qmatd0, qmatd, qmatdd};
  const CQuad wt = wbig.cquad();
  const bool marked = known && !known->zero.empty();
  for (int j = 0; j < ia; ++j)
    for (int i = 0; i < nbig; ++i) {
      // js holds 1-based column numbers, iq counts the rows already filled. With qrows = 4, iq =
      // 1, i = 2 and js[j] = 3, e = 3 + 4·2 = 11, the last row of the third column.
      const index e = (iq + i) + index(qrows) * (js[j] - 1);
      dv::copy(q.at(e, k), wt.at(i + index(nbig) * j, k), k);
      // The mark goes whatever value was written. A stale one would make reduced_form take the
      // element as zero without reading it.
      if (marked) known->zero[e] = 0;
    }
}

// reduced_form_d, with what is known of qmat's zeros when `known` is given.
void reduced_form(const double* qmat, const double* qmatd0, const double* qmatd, const double* qmatdd, int qrows,
                  int neq, double* cofb, double* cofbd0, double* cofbd, double* cofbdd, int& info, int nbdirs,
                  int nbdirs0, const dv::ZeroMask* known) {
  DV_STAGE("reduced form (COPY_W_DV, reduced_form_d)");
  const Dirs k(nbdirs, nbdirs0);
  const index elems = index(std::max(neq, 0)) * std::max(neq, 0);
  sparing::QuadStorage qrneg;
  std::vector<int> ipiv;
  if (!(qrneg.acquire(elems, k) && acquire(ipiv, std::max(neq, 0)))) {
    diag_empty_line();
    diag_line("***In reduced_form_d: Could not allocate memeory***");
    info = -1;
    // Of the four result members only cofbdd is written on this path, so callers must test info
    // before using the others.
    dv::zero_fill(cofbdd, elems * k.mixed());
    return;
  }
  // An empty model has an empty reduced form.
  info = 0;
  if (neq <= 0) return;

  const CQuad q{qmat, qmatd0, qmatd, qmatdd};
  const Quad b{cofb, cofbd0, cofbd, cofbdd}, r = qrneg.quad();
  // An empty mask means nothing is known, and it must not be indexed.
  const bool marked = known && !known->zero.empty();
  // An element known to hold +0.0 throughout is copied as +0.0 and negated to −0.0, without reading it.
  auto is_zero = [&](index e) { return marked && known->zero[e]; };
  for (int j = 0; j < neq; ++j)
    for (int i = 0; i < neq; ++i) {
      // Only the first neq rows are used, though columns are qrows apart. With qrows = neq = 3, i
      // = 1 and j = 2, left = 7 and right = 1 + 3·5 = 16.
      const index left = i + index(qrows) * j, right = i + index(qrows) * (neq + j);
      if (is_zero(left))
        dv::set_zero(b.at(i + index(neq) * j, k), k);
      else
        dv::copy(b.at(i + index(neq) * j, k), q.at(left, k), k);
      const dv::Elem e = r.at(i + index(neq) * j, k);
      if (is_zero(right))
        dv::set_zero(e, k);
      else
        dv::copy(e, q.at(right, k), k);
      dv::scale(e, -1.0, k);
    }
  // Solves (−QR)·X = QL in place: b enters as QL and leaves as the reduced form, so the sign is
  // already right and needs no later negation.
  dv::solve(neq, neq, r, neq, ipiv.data(), b, neq, info, k);
}

}  // namespace

void COPY_W_DV(double* qmat, double* qmatd0, double* qmatd, double* qmatdd, int qrows, int /*qcols*/,
               const double* wmat, const double* wmatd0, const double* wmatd, const double* wmatdd, int ia, int iq,
               const int* js, int nbdirs, int nbdirs0) {
  copy_w(qmat, qmatd0, qmatd, qmatdd, qrows, wmat, wmatd0, wmatd, wmatdd, ia, iq, js, nbdirs, nbdirs0, nullptr);
}

void COPY_W_DV(double* qmat, double* qmatd0, double* qmatd, double* qmatdd, int qrows, int /*qcols*/,
               const double* wmat, const double* wmatd0, const double* wmatd, const double* wmatdd, int ia, int iq,
               const int* js, int nbdirs, int nbdirs0, dv::ZeroMask& qmat_known) {
  copy_w(qmat, qmatd0, qmatd, qmatdd, qrows, wmat, wmatd0, wmatd, wmatdd, ia, iq, js, nbdirs, nbdirs0, &qmat_known);
}

void reduced_form_d(const double* qmat, const double* qmatd0, const double* qmatd, const double* qmatdd, int qrows,
                    int /*qcols*/, int neq, double* cofb, double* cofbd0, double* cofbd, double* cofbdd, int& info,
                    int nbdirs, int nbdirs0) {
  reduced_form(qmat, qmatd0, qmatd, qmatdd, qrows, neq, cofb, cofbd0, cofbd, cofbdd, info, nbdirs, nbdirs0, nullptr);
}

// Each mark must be true of qmat at the time of the call, since a marked element is replaced by
// zero with no check of its value.
void reduced_form_d(const double* qmat, const double* qmatd0, const double* qmatd, const double* qmatdd, int qrows,
                    int /*qcols*/, int neq, double* cofb, double* cofbd0, double* cofbd, double* cofbdd, int& info,
                    int nbdirs, int nbdirs0, const dv::ZeroMask& qmat_known) {
  reduced_form(qmat, qmatd0, qmatd, qmatdd, qrows, neq, cofb, cofbd0, cofbd, cofbdd, info, nbdirs, nbdirs0,
               &qmat_known);
}
