// A test module: H = builtin_hmat(pval) returns the built-in model's structural matrix (96 × 288,
// blocks lag, current, lead) at the 16 parameters of pval, with no derivative directions. It lets
// a host script solve the model by its own means and compare with the gateway.
#include "compute_hmat_dv_dv.h"
#include "mex.h"

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  constexpr int neq = 96, ncols = 3 * neq, nparameters = 16;
  if (nrhs != 1 || nlhs > 1) mexErrMsgTxt("usage: H = builtin_hmat(pval)");
  if (!mxIsDouble(prhs[0]) || mxIsComplex(prhs[0]) || mxGetNumberOfElements(prhs[0]) < nparameters)
    mexErrMsgTxt("builtin_hmat: pval must hold at least 16 real values");
  plhs[0] = mxCreateDoubleMatrix(neq, ncols, mxREAL);
  COMPUTE_HMAT_DV_DV(mxGetPr(plhs[0]), nullptr, nullptr, nullptr, neq, ncols, mxGetPr(prhs[0]), nullptr, nullptr,
                     nparameters, 0, 0);
}
