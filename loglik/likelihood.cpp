/*
 * Turns the coefficient matrix hmat into a log-likelihood with its derivatives. Both Likelihood
 * overloads go through likelihood(), which checks the names, has ZEM_DV_DV solve for cofb, splits
 * cofb with STATE_SPACE_BLOCKS into the transition F and the shock impact B, builds Z from the
 * observed names and runs the filter. The split must come before Z, because it also compacts the
 * name list to the states, and Z's rows are looked up in that list. A broken name rule or a failed
 * acquisition here ends the call with LIKEL_FAIL. likelihood_work_bytes follows the same sequence
 * of acquisitions and has to change with it.
 */
#include "likelihood.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "accumulate.h"
#include "dgemm_dv_dv.h"
#include "diagnostics.h"
#include "kalman_filter.h"
#include "quad.h"
#include "quad_ops.h"
#include "sparing_storage.h"
#include "stage_clock.h"
#include "work_storage.h"
#include "zem_dv_dv.h"

using dv::Dirs;

namespace {

constexpr const char* kNoStorage = "***In Likelihood: Could not allocate memeory***";
constexpr const char* kNoStorageQ = "***In Likelihood: Could not allocate memeory for Q***";
constexpr const char* kNoStorageZ = "***In Likelihood: Could not allocate memeory for Z, xi10***";

// Name lists are flat arrays with NAME_LENGTH characters per name, padded with blanks and without
// terminators, so name i is found by its offset alone.
const char* name_at(const char* list, int i) { return list + dv::index(NAME_LENGTH) * i; }
char* name_at(char* list, int i) { return list + dv::index(NAME_LENGTH) * i; }

// Only trailing blanks are dropped: leading ones count, and an all-blank name has length 0.
int trimmed_length(const char* name) {
  int n = NAME_LENGTH;
  while (n > 0 && name[n - 1] == ' ') --n;
  return n;
}

// Each of the n names occurs in list (nlist names).
bool all_names_in(const char* names, int n, const char* list, int nlist) {
  // An empty list of names passes, so a model without shocks keeps the rules on them.
  for (int i = 0; i < n; ++i)
    if (NAME_INDEX(name_at(names, i), list, nlist) == -1) return false;
  return true;
}

// None of the n names occurs in list.
bool no_name_in(const char* names, int n, const char* list, int nlist) {
  for (int i = 0; i < n; ++i)
    if (NAME_INDEX(name_at(names, i), list, nlist) != -1) return false;
  return true;
}

void storage_line(const char* text) {
  diag_empty_line();
  diag_line(text);
}

}  // namespace

// The result is the 1-based position of the first match, or -1, so callers subtract 1 before
// indexing. Comparing the trimmed lengths first keeps a name from matching a longer one that
// begins with it: "Y" does not match "YD".
int NAME_INDEX(const char* name, const char* list, int n) {
  const int length = trimmed_length(name);
  for (int i = 0; i < n; ++i) {
    const char* entry = name_at(list, i);
    if (trimmed_length(entry) == length && std::memcmp(entry, name, std::size_t(length)) == 0) return i + 1;
  }
  return -1;
}

// Looks each name up among the i names before it only, so a name is never compared with itself;
// lists of one name or none are distinct.
bool names_distinct(const char* names, int n) {
  for (int i = 1; i < n; ++i)
    if (NAME_INDEX(name_at(names, i), names, i) != -1) return false;
  return true;
}

// Reports the first rule broken, and later tests lean on earlier ones. Once the shocks are known
// to be distinct and all in endog, neq - nerr is exactly the number of states, which is also the
// count STATE_SPACE_BLOCKS checks its split against.
NameRule first_broken_name_rule(const char* endog, int neq, const char* errlist, int nerr, const char* observed,
                                int nobs) {
  if (!names_distinct(endog, neq)) return NameRule::endogenous_repeated;
  if (!names_distinct(errlist, nerr)) return NameRule::shock_repeated;
  if (!all_names_in(errlist, nerr, endog, neq)) return NameRule::shock_not_endogenous;
  if (neq - nerr < 1) return NameRule::no_state;
  if (nobs < 1) return NameRule::no_observed;
  if (!all_names_in(observed, nobs, endog, neq)) return NameRule::observed_not_endogenous;
  if (!no_name_in(observed, nobs, errlist, nerr)) return NameRule::observed_is_shock;
  return NameRule::kept;
}

// Without a promise that the blocks hold zeros, Target::any has them written by gather_block, and
// no mask of F is kept.
void STATE_SPACE_BLOCKS(const double* cofb, const double* cofbd0, const double* cofbd, const double* cofbdd,
                        char* endog, int& neq, const char* errlist, int nerr, double* fmat, double* fmatd0,
                        double* fmatd, double* fmatdd, double* bmat, double* bmatd0, double* bmatd, double* bmatdd,
                        int nbdirs, int nbdirs0) {
  STATE_SPACE_BLOCKS(cofb, cofbd0, cofbd, cofbdd, endog, neq, errlist, nerr, fmat, fmatd0, fmatd, fmatdd, bmat, bmatd0,
                     bmatd, bmatdd, nbdirs, nbdirs0, sparing::Target::any);
}

// Splits the neq × neq solution by name: F takes the state rows and state columns, B the state
// rows and shock columns. With endog = A, e, B and errlist = e, the states are at 0 and 2 and the
// shock at 1, so F is 2 × 2, B is 2 × 1, endog becomes A, B and a blank name, and neq becomes 2.
// The columns of B follow the order of the shocks in endog, not in errlist.
void STATE_SPACE_BLOCKS(const double* cofb, const double* cofbd0, const double* cofbd, const double* cofbdd,
                        char* endog, int& neq, const char* errlist, int nerr, double* fmat, double* fmatd0,
                        double* fmatd, double* fmatdd, double* bmat, double* bmatd0, double* bmatd, double* bmatdd,
                        int nbdirs, int nbdirs0, sparing::Target blocks_target, dv::ZeroMask* fmat_known) {
  DV_STAGE("state-space blocks");
  // The filter accepts a mask whose size is ns × ns, so one left from an earlier call could pass
  // for F's. Cleared here, it stays empty when the split fails or its storage cannot be had, and
  // the filter then examines F itself.
  if (fmat_known) *fmat_known = dv::ZeroMask{};
  const Dirs k(nbdirs, nbdirs0);
  const int n = std::max(neq, 0), ns = neq - nerr;
  const int nrows = std::max(ns, 0), nshocks = std::max(nerr, 0);
  const dv::Quad f{fmat, fmatd0, fmatd, fmatdd}, b{bmat, bmatd0, bmatd, bmatdd};

  // 0-based positions in endog of the states and of the shocks, ascending.
  std::vector<int> istate, ishock;
  // If the position arrays cannot be acquired, both counts stay 0, and the name loop below then
  // blanks every name without reading istate.
  int nstate = 0, nshock = 0;
  if (acquire(istate, std::size_t(n)) && acquire(ishock, std::size_t(n))) {
    for (int i = 0; i < n; ++i) {
      if (NAME_INDEX(name_at(endog, i), errlist, nerr) == -1)
        istate[nstate++] = i;
      else
        ishock[nshock++] = i;
    }
  }
  // The counts can differ from ns and nerr when errlist repeats a name or holds one that is not in
  // endog; the blocks are then zeroed instead of gathered.
  if (nstate == ns && nshock == nerr) {
    const dv::CQuad c{cofb, cofbd0, cofbd, cofbdd};
    // F's zeros and finiteness, found from the elements of cofb as they are gathered (their bits are
    // F's), while each is in cache.
    dv::ZeroMask* known =
        fmat_known && dv::kernel_scratch(fmat_known->zero, std::size_t(nrows) * nrows) ? fmat_known : nullptr;
    bool finite = true;
    // to(a, b) := c(rows[a], cols[b]), every member; with `mark`, each element noted in F's mask.
    auto gather = [&](const dv::Quad& to, const int* rows, int nr, const int* cols, int nc, bool mark) {
      // Target::zeros relies on the destination already holding zeros, and copies element by
      // element. Any other target is filled by gather_block, and the loop then runs only to mark
      // F.
      const bool into_zeros = blocks_target == sparing::Target::zeros;
      if (!into_zeros) dv::gather_block(c, n, rows, nr, cols, nc, to, k);
      if (!into_zeros && !mark) return;
      for (int bb = 0; bb < nc; ++bb)
        for (int a = 0; a < nr; ++a) {
          const dv::index e = a + dv::index(nr) * bb;
          // Storage is by columns: with n = 3, row 2 and column 1 of cofb is element 2 + 3·1 = 5.
          const dv::CElem from = c.at(rows[a] + dv::index(n) * cols[bb], k);
          if (into_zeros) sparing::copy_into_zeros(to.at(e, k), from, k);
          // mark_element stands to the left of && so that it runs for every element; the other way
          // round, the first non-finite element would stop the marking and leave the rest of the
          // mask unset.
          if (mark) finite = dv::mark_element(*known, e, from, k) && finite;
        }
    };
    gather(f, istate.data(), nrows, istate.data(), nrows, known != nullptr);
    if (known) known->finite = finite;
    gather(b, istate.data(), nrows, ishock.data(), nshocks, false);
  } else {
    dv::zero_members(f, dv::index(nrows) * nrows, k);
    dv::zero_members(b, dv::index(nrows) * nshocks, k);
  }

  // istate[i] ≥ i, so no name is overwritten before it is read.
  for (int i = 0; i < n; ++i) {
    char* to = name_at(endog, i);
    // memmove is needed because istate[i] may equal i, which makes source and destination the
    // same. The test on nstate keeps the read within the positions found.
    if (i < ns && i < nstate)
      std::memmove(to, name_at(endog, istate[i]), NAME_LENGTH);
    else
      std::memset(to, ' ', NAME_LENGTH);
  }
  neq = ns;
}

namespace {

// Likelihood, with what is known of H's zeros when `known` is given.
void likelihood(double& likel, double* likelgrd, double* likelgrdd, const char* endog, int neq, const char* errlist,
                int nerr, const char* observed, int nobs, const double* zdata, int nper, const dv::CQuad& hmat,
                const dv::ZeroMask* known, int nlead, int nlag, int neq_solution, int npresample, int nbdirs,
                int nbdirs0) {
  DV_STAGE("likelihood (Likelihood)");
  using namespace likelihood_constants;
  const Dirs k(nbdirs, nbdirs0);
  // nerr < 0 is tested first because neq - nerr would otherwise pass the no_state rule with too
  // few variables. Past this point neq, ns and nobs are at least 1, so the size_t conversions
  // below cannot wrap.
  if (neq != neq_solution || nerr < 0 ||
      first_broken_name_rule(endog, neq, errlist, nerr, observed, nobs) != NameRule::kept) {
    dv::set_constant(likel, likelgrd, likelgrdd, LIKEL_FAIL, k);
    return;
  }

  std::vector<char> states;  // working copy of endog, compacted to the state names
  if (!acquire(states, std::size_t(neq) * NAME_LENGTH)) {
    storage_line(kNoStorage);
    dv::set_constant(likel, likelgrd, likelgrdd, LIKEL_FAIL, k);
    return;
  }
  std::memcpy(states.data(), endog, states.size());
  // STATE_SPACE_BLOCKS overwrites its count argument with ns, so it gets a copy and neq keeps its
  // value.
  int state_count = neq;
  const int ns = neq - nerr;

  // Acquired storage reads as zeros: cofb starts as zeros, which the solution leaves in place
  // when the model has no unique stable solution. It is handed over zeroed by the system, so the
  // pages of companions that stay zero are never written.
  sparing::QuadStorage cofb, fmat, bmat;
  if (!(cofb.acquire(std::size_t(neq) * neq, k) && fmat.acquire(std::size_t(ns) * ns, k) &&
        bmat.acquire(std::size_t(ns) * nerr, k))) {
    storage_line(kNoStorage);
    dv::set_constant(likel, likelgrd, likelgrdd, LIKEL_FAIL, k);
    return;
  }
  // Nothing branches on info. If cofb stays zero, so do F, B and Q; Ω is then zero in every
  // period, its determinant is not above the filter's floor, and each period whose term is wanted
  // fails.
  int info = 0;
  if (known)
    ZEM_DV_DV(hmat.v, hmat.d0, hmat.d, hmat.dd, neq_solution, nlag, nlead, cofb.v.data(), cofb.d0.data(), cofb.d.data(),
              cofb.dd.data(), condn, uprbnd, info, nbdirs, nbdirs0, *known);
  else
    ZEM_DV_DV(hmat.v, hmat.d0, hmat.d, hmat.dd, neq_solution, nlag, nlead, cofb.v.data(), cofb.d0.data(), cofb.d.data(),
              cofb.dd.data(), condn, uprbnd, info, nbdirs, nbdirs0);
  dv::ZeroMask fmat_known;  // found as F is gathered: the filter need not read F to find it
  STATE_SPACE_BLOCKS(cofb.v.data(), cofb.d0.data(), cofb.d.data(), cofb.dd.data(), states.data(), state_count, errlist,
                     nerr, fmat.v.data(), fmat.d0.data(), fmat.d.data(), fmat.dd.data(), bmat.v.data(), bmat.d0.data(),
                     bmat.d.data(), bmat.dd.data(), nbdirs, nbdirs0, sparing::Target::zeros, &fmat_known);
  // Only F and B are needed from here on; releasing cofb before Q is acquired keeps the two from
  // adding to the peak.
  cofb.release();

  // Q has to be +0.0 in every member on entry to the filter, which may form only the part it
  // reads.
  sparing::QuadStorage q;
  if (!q.acquire(std::size_t(ns) * ns, k)) {
    storage_line(kNoStorageQ);
    dv::set_constant(likel, likelgrd, likelgrdd, LIKEL_FAIL, k);
    return;
  }

  // xi10 is left at the zeros it is acquired with, so the filter starts from x(1|1) = 0.
  std::vector<double> z, xi10;
  if (!(acquire(z, std::size_t(ns) * nobs) && acquire(xi10, std::size_t(ns)))) {
    storage_line(kNoStorageZ);
    dv::set_constant(likel, likelgrd, likelgrdd, LIKEL_FAIL, k);
    return;
  }
  // Each observed variable is one state read directly, so column j of Z holds a single 1. With
  // states A, B and observed B, row is 2 and z[1] is set.
  for (int j = 0; j < nobs; ++j) {
    const int row = NAME_INDEX(name_at(observed, j), states.data(), ns);
    if (row > 0) z[(row - 1) + dv::index(ns) * j] = 1.0;
  }
  // Q = B·Bᵀ, formed by the filter where it reads it.
  kalman_filter_of_impact(fmat.v.data(), fmat.d0.data(), fmat.d.data(), fmat.dd.data(), ns, z.data(), nobs, zdata, nper,
                          xi10.data(), bmat.v.data(), bmat.d0.data(), bmat.d.data(), bmat.dd.data(), nerr, q.v.data(),
                          q.d0.data(), q.d.data(), q.dd.data(), npresample, likel, likelgrd, likelgrdd, minimize_flag,
                          nbdirs, nbdirs0, &fmat_known);
}

}  // namespace

void Likelihood(double& likel, double* likelgrd, double* likelgrdd, const char* endog, int neq, const char* errlist,
                int nerr, const char* observed, int nobs, const double* zdata, int nper, const double* hmat,
                const double* hmatd0, const double* hmatd, const double* hmatdd, int /*hmat_rows*/, int /*hmat_cols*/,
                int nlead, int nlag, int neq_solution, int npresample, int nbdirs, int nbdirs0) {
  likelihood(likel, likelgrd, likelgrdd, endog, neq, errlist, nerr, observed, nobs, zdata, nper,
             {hmat, hmatd0, hmatd, hmatdd}, nullptr, nlead, nlag, neq_solution, npresample, nbdirs, nbdirs0);
}

// hmat_known must describe this same hmat, since it is passed on to the solver in place of a
// search for the zeros.
void Likelihood(double& likel, double* likelgrd, double* likelgrdd, const char* endog, int neq, const char* errlist,
                int nerr, const char* observed, int nobs, const double* zdata, int nper, const double* hmat,
                const double* hmatd0, const double* hmatd, const double* hmatdd, int /*hmat_rows*/, int /*hmat_cols*/,
                int nlead, int nlag, int neq_solution, int npresample, int nbdirs, int nbdirs0,
                const dv::ZeroMask& hmat_known) {
  likelihood(likel, likelgrd, likelgrdd, endog, neq, errlist, nerr, observed, nobs, zdata, nper,
             {hmat, hmatd0, hmatd, hmatdd}, &hmat_known, nlead, nlag, neq_solution, npresample, nbdirs, nbdirs0);
}

// Gives the peak, not the sum, of what one call holds. Negative counts are taken as 0 so that the
// conversions to size_t do not wrap.
std::size_t likelihood_work_bytes(int neq, int nerr, int nobs, int nbdirs, int nbdirs0, work::Extent e) {
  using work::Bytes;
  using work::bytes_of;
  const Dirs k(nbdirs, nbdirs0);
  const bool most = e == work::Extent::most;
  const std::size_t n = std::size_t(std::max(neq, 0)), shocks = std::size_t(std::max(nerr, 0));
  const std::size_t s = std::size_t(std::max(neq - nerr, 0)), o = std::size_t(std::max(nobs, 0));
  const Bytes states = bytes_of<char>(n * NAME_LENGTH), fmat = sparing::quad_storage_bytes(s * s, k);
  const Bytes bmat = sparing::quad_storage_bytes(s * shocks, k), q = sparing::quad_storage_bytes(s * s, k);
  // cofb and the solution, then STATE_SPACE_BLOCKS' positions of the states and shocks.
  const Bytes solution{zem_dv_dv_work_bytes(neq, nbdirs, nbdirs0, e)};
  // The solver's work is gone before the position arrays are acquired, so the larger of the two
  // counts. The 2·n ints are istate and ishock, n each.
  const Bytes solve =
      sparing::quad_storage_bytes(n * n, k) + bmat + (most ? max(solution, bytes_of<int>(2 * n)) : solution);
  // Then B, Q, Z and xi10 through the filter, which forms Q with the scratch it lends its products.
  const Bytes filter =
      bmat + q + bytes_of<double>(s * o + s) + Bytes{kalman_filter_work_bytes(neq - nerr, nobs, nbdirs, nbdirs0, e)};
  // The names and F live through both phases and are added once. B also does, but is counted
  // inside each phase, of which only the larger is taken.
  return (states + fmat + max(solve, filter)).n;
}
