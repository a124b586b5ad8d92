// MATLAB entry of the gateway module:
//   [likel, likelgrd, likelgrdd] = gateway(pval, pvald0, pvald, data, endog, observed, errlist,
//                                          neq, nlag, nlead, npresample)
// Minus the log-likelihood of the built-in model at pval, with its derivatives along the rows of
// pvald (likelgrd) and the mixed second derivatives along the rows of pvald0 and pvald
// (likelgrdd). The name matrices hold one name per column. Every message ends with a carriage
// return; every error ends the call through the host.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "compute_hmat_dv_dv.h"
#include "kalman_filter.h"
#include "likelihood.h"
#include "machine_memory.h"
#include "mex.h"
#include "quad.h"
#include "work_storage.h"

namespace {

constexpr int kModelNeq = 96;             // equations of the built-in model
constexpr std::size_t kParameters = 16;   // its parameters
constexpr std::size_t kNameChars = 2000;  // characters one name matrix may hold

enum Input { PVAL, PVALD0, PVALD, DATA, ENDOG, OBSERVED, ERRLIST, NEQ, NLAG, NLEAD, NPRESAMPLE, NINPUTS };
const char* const kInputNames[NINPUTS] = {"pval",           "pvald0",      "pvald", "data", "endogenous names",
                                          "observed names", "shock names", "neq",   "nlag", "nlead",
                                          "npresample"};

// The host's copy routines of its Fortran interface, which its C interface lacks.
void mxCopyPtrToReal8(const double* from, double* to, std::size_t n) { std::copy_n(from, n, to); }
void mxCopyReal8ToPtr(const double* from, double* to, std::size_t n) { std::copy_n(from, n, to); }

std::string about(int input, const char* what) {
  char text[160];
  std::snprintf(text, sizeof text, "In MEXFUNCTION: input %d (%s) %s\r", input + 1, kInputNames[input], what);
  return text;
}

// The argument counts, in the order the caller learns of them.
const char* count_error(int nlhs, int nrhs) {
  if (nrhs < NINPUTS) return "Not enough input arguments\r";
  if (nrhs > NINPUTS) return "Too many input arguments\r";
  if (nlhs < 1) return "Not enough output arguments\r";
  if (nlhs > 3) return "Too many output arguments\r";
  return nullptr;
}

bool is_real_double(const mxArray* a) { return mxIsDouble(a) && !mxIsComplex(a) && !mxIsSparse(a); }

std::string type_error(const mxArray* prhs[]) {
  for (int i = 0; i < NINPUTS; ++i) {
    const bool names = i == ENDOG || i == OBSERVED || i == ERRLIST;
    if (names && !mxIsChar(prhs[i])) return about(i, "must be a character array");
    if (!names && !is_real_double(prhs[i])) return about(i, "must be a real double array");
  }
  return {};
}

// The first value of a scalar input, truncated toward zero.
std::string scalar_error(const mxArray* prhs[], int (&scalars)[NINPUTS]) {
  for (int i = NEQ; i <= NPRESAMPLE; ++i) {
    if (mxIsEmpty(prhs[i])) return about(i, "is empty");
    double v;
    mxCopyPtrToReal8(mxGetPr(prhs[i]), &v, 1);
    if (!(std::fabs(v) < 2147483648.0)) return about(i, "must be a finite number within the integer range");
    scalars[i] = int(std::trunc(v));
  }
  if (scalars[NEQ] != kModelNeq) return "In MEXFUNCTION: neq must be 96, the size of the built-in model\r";
  return {};
}

std::string size_error(const std::size_t (&m)[NINPUTS], const std::size_t (&n)[NINPUTS]) {
  if (m[PVAL] * n[PVAL] < kParameters) return about(PVAL, "must hold at least 16 values");
  if (n[PVALD0] < kParameters) return about(PVALD0, "must have at least 16 columns");
  if (n[PVALD] < kParameters) return about(PVALD, "must have at least 16 columns");
  if (m[PVALD] != m[PVALD0])
    return "In MEXFUNCTION: inputs 2 and 3 (pvald0, pvald) must have the same number of rows\r";
  if (m[PVALD0] > INT_MAX) return about(PVALD0, "has too many rows");
  if (m[DATA] < 1) return "In MEXFUNCTION: there must be at least one observed variable (a row of the data)\r";
  if (m[DATA] > INT_MAX || n[DATA] > INT_MAX) return about(DATA, "is too large");
  return {};
}

// A name matrix in column order: its characters must fit the buffer of 2000.
const char* buffer_error(int input, const std::size_t (&m)[NINPUTS], const std::size_t (&n)[NINPUTS]) {
  const bool fits = m[input] == 0 || n[input] <= kNameChars / m[input];
  if (fits) return nullptr;
  if (input == ENDOG) return "In MEXFUNCTION: increase size for character buffer endogtmp in gateway\r";
  if (input == OBSERVED) return "In MEXFUNCTION: increase size for character buffer observedtmp in gateway\r";
  return "In MEXFUNCTION: increase size for character buffer errlisttmp in gateway\r";
}

// Name k is column k of the column-order text, kept to its first 20 characters or padded with
// blanks to 20.
void cut_names(const char* text, std::size_t rows, std::size_t count, char* names) {
  const std::size_t kept = std::min<std::size_t>(rows, NAME_LENGTH);
  for (std::size_t k = 0; k < count; ++k) {
    char* to = names + NAME_LENGTH * k;
    std::memset(to, ' ', NAME_LENGTH);
    std::memcpy(to, text + rows * k, kept);
  }
}

// The first naming rule of the state-space form that the names break, then the entry's own rule
// that no variable is observed twice.
const char* name_error(const std::vector<char>& endog, int neq, const std::vector<char>& observed, int nobs,
                       const std::vector<char>& errlist, int nerr) {
  switch (first_broken_name_rule(endog.data(), neq, errlist.data(), nerr, observed.data(), nobs)) {
    case NameRule::kept: break;
    case NameRule::endogenous_repeated: return "In MEXFUNCTION: the endogenous names must be distinct\r";
    case NameRule::shock_repeated: return "In MEXFUNCTION: the shock names must be distinct\r";
    case NameRule::shock_not_endogenous: return "In MEXFUNCTION: every shock name must be an endogenous name\r";
    case NameRule::no_state:
      return "In MEXFUNCTION: there must be at least one state (an endogenous name that is no shock)\r";
    case NameRule::no_observed:
      return "In MEXFUNCTION: there must be at least one observed variable (a row of the data)\r";
    case NameRule::observed_not_endogenous: return "In MEXFUNCTION: every observed name must be an endogenous name\r";
    case NameRule::observed_is_shock: return "In MEXFUNCTION: an observed name must not be a shock name\r";
  }
  if (!names_distinct(observed.data(), nobs)) return "In MEXFUNCTION: the observed names must be distinct\r";
  return nullptr;
}

// Host storage of count doubles, zero-filled; an empty request needs no storage.
bool host_zeros(std::size_t count, double*& storage) {
  storage = count > 0 ? static_cast<double*>(mxCalloc(count, sizeof(double))) : nullptr;
  return count == 0 || storage != nullptr;
}

bool times(std::size_t a, std::size_t b, std::size_t& product) { return !__builtin_mul_overflow(a, b, &product); }

// The storage every call with these sizes holds at once after its checks: the name lists, the data,
// the H quadruple and the likelihood's work storage (when the coefficients are defined) with the
// derivative arrays, then the outputs. H and the solution's companion matrix and its construction
// take about 1.5 MB for each of the k² seed pairs; what the data decide comes on top.
std::size_t call_bytes(bool admissible, int neq, int nerr, int nobs, int nper, int nbdirs, int nbdirs0) {
  using work::Bytes;
  using work::bytes_of;
  const dv::Dirs k(nbdirs, nbdirs0);
  const Bytes derivatives = bytes_of<double>(std::size_t(k.nbdirs) + std::size_t(k.mixed()));
  const Bytes outputs = bytes_of<double>(1) + derivatives;
  const Bytes inputs =
      bytes_of<char>((std::size_t(neq) + nobs + nerr) * NAME_LENGTH) + bytes_of<double>(std::size_t(nobs) * nper);
  if (!admissible) return (inputs + derivatives + outputs).n;
  const Bytes likelihood{likelihood_work_bytes(neq, nerr, nobs, nbdirs, nbdirs0, work::Extent::least)};
  return (inputs + dv::quad_bytes(std::size_t(neq) * 3 * neq, k) + derivatives + max(likelihood, outputs)).n;
}

std::string memory_error(std::size_t needed, std::size_t available) {
  char text[200];
  std::snprintf(text, sizeof text,
                "In MEXFUNCTION: inputs 2 and 3 (pvald0, pvald) have too many rows for this machine: the call needs "
                "at least %zu bytes and %zu are available\r",
                needed, available);
  return text;
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  if (const char* e = count_error(nlhs, nrhs)) return mexErrMsgTxt(e);
  if (const std::string e = type_error(prhs); !e.empty()) return mexErrMsgTxt(e.c_str());

  std::size_t m[NINPUTS], n[NINPUTS];
  const double* pr[NINPUTS];
  for (int i = 0; i < NINPUTS; ++i) {
    m[i] = mxGetM(prhs[i]);
    n[i] = mxGetN(prhs[i]);
    pr[i] = i == ENDOG || i == OBSERVED || i == ERRLIST ? nullptr : mxGetPr(prhs[i]);
  }
  int scalars[NINPUTS] = {};
  if (const std::string e = scalar_error(prhs, scalars); !e.empty()) return mexErrMsgTxt(e.c_str());
  if (const std::string e = size_error(m, n); !e.empty()) return mexErrMsgTxt(e.c_str());
  const int neq = scalars[NEQ], nlag = scalars[NLAG], nlead = scalars[NLEAD], npresample = scalars[NPRESAMPLE];
  const int ncols = 3 * neq;
  const int nobs = int(m[DATA]), nper = int(n[DATA]);
  const int nbdirs = int(m[PVALD0]), nbdirs0 = int(m[PVALD0]);
  const int np = int(std::min<std::size_t>(m[PVAL], INT_MAX));
  // Coefficients that divide by zero give the failure value without an evaluation.
  const bool admissible = hmat_parameters_admissible(pr[PVAL]);

  // Seed matrices too large for the machine end the call before anything is acquired. A call
  // with more shock or observed names than endogenous ones ends at the name checks, before the
  // storage that grows with them.
  const int planned_nerr = int(std::min<std::size_t>(n[ERRLIST], std::size_t(neq)));
  const int planned_nobs = std::min(nobs, neq);
  const std::size_t needed = call_bytes(admissible, neq, planned_nerr, planned_nobs, nper, nbdirs, nbdirs0);
  if (const std::size_t available = available_memory_bytes(); needed > available)
    return mexErrMsgTxt(memory_error(needed, available).c_str());

  // Names: endogenous, observed, shocks, each cut into 20-character fields.
  char endogtmp[kNameChars + 1] = {}, observedtmp[kNameChars + 1] = {}, errlisttmp[kNameChars + 1] = {};
  std::vector<char> endog, observed, errlist;
  if (!acquire(endog, std::size_t(neq) * NAME_LENGTH))
    return mexErrMsgTxt("In MEXFUNCTION: Could not allocate memory for endog\r");
  if (const char* e = buffer_error(ENDOG, m, n)) return mexErrMsgTxt(e);
  if (n[ENDOG] != std::size_t(neq))
    return mexErrMsgTxt(about(ENDOG, "must have neq columns, one name per column").c_str());
  mxGetString(prhs[ENDOG], endogtmp, sizeof endogtmp);
  cut_names(endogtmp, m[ENDOG], n[ENDOG], endog.data());

  if (!acquire(observed, std::size_t(nobs) * NAME_LENGTH))
    return mexErrMsgTxt("In MEXFUNCTION: Could not allocate memory for observed\r");
  if (const char* e = buffer_error(OBSERVED, m, n)) return mexErrMsgTxt(e);
  if (n[OBSERVED] != std::size_t(nobs))
    return mexErrMsgTxt(about(OBSERVED, "must have one column per row of the data").c_str());
  mxGetString(prhs[OBSERVED], observedtmp, sizeof observedtmp);
  cut_names(observedtmp, m[OBSERVED], n[OBSERVED], observed.data());

  if (const char* e = buffer_error(ERRLIST, m, n)) return mexErrMsgTxt(e);
  const int nerr = int(n[ERRLIST]);
  if (!acquire(errlist, std::size_t(nerr) * NAME_LENGTH))
    return mexErrMsgTxt("In MEXFUNCTION: Could not allocate memory for errlist\r");
  mxGetString(prhs[ERRLIST], errlisttmp, sizeof errlisttmp);
  cut_names(errlisttmp, m[ERRLIST], n[ERRLIST], errlist.data());
  if (const char* e = name_error(endog, neq, observed, nobs, errlist, nerr)) return mexErrMsgTxt(e);

  std::vector<double> zdata;
  if (!acquire(zdata, std::size_t(nobs) * nper))
    return mexErrMsgTxt("In MEXFUNCTION: Could not allocate memory for zdata\r");
  mxCopyPtrToReal8(pr[DATA], zdata.data(), zdata.size());

  double *hmat = nullptr, *hmatd = nullptr, *hmatd0 = nullptr, *hmatdd = nullptr;
  dv::ZeroMask hmat_known;  // the elements of H that the model leaves zero
  if (admissible) {
    const std::size_t elems = std::size_t(neq) * ncols;
    std::size_t count_d, count_d0, count_dd;
    if (!host_zeros(elems, hmat)) return mexErrMsgTxt("In MEXFUNCTION: Could not allocate memory for hmat\r");
    if (!times(elems, nbdirs, count_d) || !host_zeros(count_d, hmatd))
      return mexErrMsgTxt("In MEXFUNCTION: Could not allocate memory for hmatd\r");
    if (!times(elems, nbdirs0, count_d0) || !host_zeros(count_d0, hmatd0))
      return mexErrMsgTxt("In MEXFUNCTION: Could not allocate memory for hmatd0\r");
    if (!times(count_d0, nbdirs, count_dd) || !host_zeros(count_dd, hmatdd))
      return mexErrMsgTxt("In MEXFUNCTION: Could not allocate memory for hmatdd\r");
    // The host hands H over zeroed.
    COMPUTE_HMAT_DV_DV(hmat, hmatd0, hmatd, hmatdd, neq, ncols, pr[PVAL], pr[PVALD0], pr[PVALD], np, nbdirs, nbdirs0,
                       sparing::Target::zeros, &hmat_known);
  }

  std::vector<double> likelgrd, likelgrdd;
  if (!acquire(likelgrd, std::size_t(nbdirs)) || !acquire(likelgrdd, std::size_t(nbdirs0) * nbdirs))
    return mexErrMsgTxt("In MEXFUNCTION: Could not allocate memory for likelgrd and likelgrdd\r");
  double likel = 0.0;
  if (admissible)
    Likelihood(likel, likelgrd.data(), likelgrdd.data(), endog.data(), neq, errlist.data(), nerr, observed.data(), nobs,
               zdata.data(), nper, hmat, hmatd0, hmatd, hmatdd, neq, ncols, nlead, nlag, neq, npresample, nbdirs,
               nbdirs0, hmat_known);
  else
    likel = LIKEL_FAIL;
  mexPrintf("likel\r");

  if (nlhs >= 1) {
    plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
    mxCopyReal8ToPtr(&likel, mxGetPr(plhs[0]), 1);
  }
  if (nlhs >= 2) {
    plhs[1] = mxCreateDoubleMatrix(nbdirs, 1, mxREAL);
    mxCopyReal8ToPtr(likelgrd.data(), mxGetPr(plhs[1]), likelgrd.size());
  }
  if (nlhs == 3) {
    plhs[2] = mxCreateDoubleMatrix(nbdirs0, nbdirs, mxREAL);
    mxCopyReal8ToPtr(likelgrdd.data(), mxGetPr(plhs[2]), likelgrdd.size());
  }
}
