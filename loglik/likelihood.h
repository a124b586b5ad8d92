// Minus the Gaussian log-likelihood of the data for one structural matrix H, with its first and
// mixed second derivatives: the model is solved for its reduced form, split by the name lists
// into a state-space form and handed to the Kalman filter.
//
// Names are 20-character fields, blank padded; a list of n names is n·20 consecutive bytes.
// Two names are equal when they agree byte by byte, case-sensitive, once trailing blanks are
// removed from both. The endogenous names that occur in errlist are the shocks, all others
// the states, both in the order of endog.
#pragma once

#include <cstddef>

#include "operand.h"
#include "sparing_storage.h"
#include "work_storage.h"

inline constexpr int NAME_LENGTH = 20;

// The tolerances handed to the model solution, and the filter's sign convention.
namespace likelihood_constants {
inline constexpr double condn = 1.0E-9;
inline constexpr double uprbnd = 1.0000001;
inline constexpr int minimize_flag = 1;
}  // namespace likelihood_constants

// Position (1..n) of the first entry of list equal to name, or −1 (also for n ≤ 0).
int NAME_INDEX(const char* name, const char* list, int n);

// True when no two of the n names are equal.
bool names_distinct(const char* names, int n);

// The naming rules that make the state-space form well defined, in the order they are tested:
// the endogenous names are distinct, the shock names are distinct and all endogenous, at least
// one endogenous name is no shock (a state), there is an observed name, and every observed name
// is a state. first_broken_name_rule gives the first rule the lists break, NameRule::kept when
// they keep all; nerr is at least 0. Likelihood fails on any broken rule; the gateway's entry
// names the rule in its message.
enum class NameRule {
  kept,
  endogenous_repeated,
  shock_repeated,
  shock_not_endogenous,
  no_state,
  no_observed,
  observed_not_endogenous,
  observed_is_shock,
};
NameRule first_broken_name_rule(const char* endog, int neq, const char* errlist, int nerr, const char* observed,
                                int nobs);

// fmat (ns × ns) and bmat (ns × nerr), with companions, from the rows and columns of cofb
// (neq × neq) that belong to the states and the shocks. endog is rewritten to the ns state
// names followed by nerr blank names, and neq becomes ns = neq − nerr. When the names do not
// give exactly nerr shocks, fmat and bmat are set to zero.
void STATE_SPACE_BLOCKS(const double* cofb, const double* cofbd0, const double* cofbd, const double* cofbdd,
                        char* endog, int& neq, const char* errlist, int nerr, double* fmat, double* fmatd0,
                        double* fmatd, double* fmatdd, double* bmat, double* bmatd0, double* bmatd, double* bmatdd,
                        int nbdirs, int nbdirs0);
// The same for a caller whose fmat and bmat hold +0.0 in every member (storage just acquired, as
// the likelihood's is): what is +0.0 in cofb is then not stored, so pages that only ever hold zeros
// are never brought into memory.
// With fmat_known, F's zeros (exactly 0.0 in every member) and finiteness are marked there as
// mark_zero_elements and note_finiteness would find them in fmat (left empty when the names do not
// give exactly nerr shocks, or when its flags cannot be had).
void STATE_SPACE_BLOCKS(const double* cofb, const double* cofbd0, const double* cofbd, const double* cofbdd,
                        char* endog, int& neq, const char* errlist, int nerr, double* fmat, double* fmatd0,
                        double* fmatd, double* fmatdd, double* bmat, double* bmatd0, double* bmatd, double* bmatdd,
                        int nbdirs, int nbdirs0, sparing::Target blocks_target, dv::ZeroMask* fmat_known = nullptr);

// likelgrd is (nbdirs), likelgrdd (nbdirs0, nbdirs); zdata is nobs × nper; hmat is neq × 3·neq
// with its companions. hmat_rows and hmat_cols are not read; neq_solution must equal neq.
// The caller's names and H are not changed. Inputs that break the naming rules above (repeated
// names, a shock or observed name that is no endogenous name, an observed shock, no state or no
// observed variable) give the failure value LIKEL_FAIL with zero derivatives.
void Likelihood(double& likel, double* likelgrd, double* likelgrdd, const char* endog, int neq, const char* errlist,
                int nerr, const char* observed, int nobs, const double* zdata, int nper, const double* hmat,
                const double* hmatd0, const double* hmatd, const double* hmatdd, int hmat_rows, int hmat_cols,
                int nlead, int nlag, int neq_solution, int npresample, int nbdirs, int nbdirs0);

// The same for a caller that knows which elements of H hold +0.0 in every member (the gateway, from
// COMPUTE_HMAT_DV_DV): those that hmat_known marks as zeros (neq × 3·neq flags; an empty mask marks
// none) are not read. The results are those of the call above, bit for bit.
void Likelihood(double& likel, double* likelgrd, double* likelgrdd, const char* endog, int neq, const char* errlist,
                int nerr, const char* observed, int nobs, const double* zdata, int nper, const double* hmat,
                const double* hmatd0, const double* hmatd, const double* hmatdd, int hmat_rows, int hmat_cols,
                int nlead, int nlag, int neq_solution, int npresample, int nbdirs, int nbdirs0,
                const dv::ZeroMask& hmat_known);

// The work storage one Likelihood call holds at once, in bytes, for neq equations of which nerr
// are shocks, nobs observed variables and these direction counts: its own arrays, and what the
// model solution, the product for Q and the filter hold while they run; the most any data can make
// it hold, or with Extent::least what every call whose names define a state-space form holds.
std::size_t likelihood_work_bytes(int neq, int nerr, int nobs, int nbdirs, int nbdirs0,
                                  work::Extent e = work::Extent::most);
