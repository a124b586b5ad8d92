// MEXFUNCTION of phival: r = phival(which, p, x, mean, sd) solves p = Φ((x − mean)/sd) for the
// unknown that `which` names (1 p, 2 x, 3 mean, 4 sd) with NORMAL_CDF_SOLVE. Rejected input is
// reported as a line in the command window and gives no output; wrong argument counts and input
// that is not a real, full, nonempty double array are host errors.
#include <climits>
#include <cmath>
#include <string>

#include "mex.h"
#include "normal_distribution.h"
#include "solver_report.h"

namespace {

constexpr int input_count = 5;

void check_argument_counts(int nlhs, int nrhs) {
  if (nrhs < input_count) mexErrMsgTxt("Not enough input arguments\r");
  if (nrhs > input_count) mexErrMsgTxt("Too many input arguments\r");
  if (nlhs < 0) mexErrMsgTxt("Too few output arguments\r");
  if (nlhs > 1) mexErrMsgTxt("Too many output arguments\r");
}

// The first element of an input; anything without one real double element ends the call.
double first_element(const mxArray* input) {
  if (!mxIsDouble(input) || mxIsComplex(input) || mxIsSparse(input) || mxIsEmpty(input))
    mexErrMsgTxt("Input arguments must be real, full, nonempty double arrays\r");
  return mxGetPr(input)[0];
}

// Truncation toward zero; values beyond the int range saturate and NaN gives 0, all of which the
// solver rejects as outside 1..4.
int truncated_which(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0) return INT_MAX;
  if (value <= -2147483649.0) return INT_MIN;
  return int(value);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
  check_argument_counts(nlhs, nrhs);

  double in[input_count];
  for (int k = 0; k < input_count; ++k) in[k] = first_element(prhs[k]);
  const int which = truncated_which(in[0]);
  double p = in[1];
  double q = 1.0 - p;
  double x = in[2], mean = in[3], sd = in[4];

  int status = 0;
  double bound = 0.0;
  NORMAL_CDF_SOLVE(which, p, q, x, mean, sd, status, bound);

  if (status != 0) {
    const std::string line = solver_error_line(status, bound);
    mexPrintf("%s", line.c_str());
    return;
  }
  if (nlhs == 1) {
    const double result = which == 1 ? p : which == 2 ? x : which == 3 ? mean : sd;
    plhs[0] = mxCreateDoubleMatrix(1, 1, mxREAL);
    mxGetPr(plhs[0])[0] = result;
  }
}
