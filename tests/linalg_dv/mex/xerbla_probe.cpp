// A test module: calls a derivative kernel with an illegal leading dimension inside the host and
// returns what the toolkit's handler recorded ([number of reports, last position]).
#include "mex.h"

#include "dgemm_dv_dv.h"
#include "xerbla.h"

void mexFunction(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
  xerbla_log::clear();
  double a[4] = {1, 2, 3, 4}, c[4] = {0, 0, 0, 0};
  DGEMM_DV_DV("N", "N", 2, 2, 2, 1.0, a, nullptr, nullptr, nullptr, 1, a, nullptr, nullptr, nullptr, 2, 0.0, c,
              nullptr, nullptr, nullptr, 2, 0, 0);
  if (nlhs < 1) return;
  plhs[0] = mxCreateDoubleMatrix(1, 3, mxREAL);
  double* out = mxGetPr(plhs[0]);
  out[0] = double(xerbla_log::reports().size());
  out[1] = xerbla_log::reports().empty() ? 0.0 : xerbla_log::reports().back().position;
  out[2] = c[0];
}
