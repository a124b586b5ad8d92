// A test module: calls a derivative kernel with an illegal leading dimension inside the host and
// returns what an observer installed for the call saw ([number of reports, last position, C(1, 1)]).
#include "dgemm_dv_dv.h"
#include "mex.h"
#include "xerbla.h"

namespace {
struct Counter : IllegalArgumentObserver {
  int reports = 0, last_position = 0;
  void illegal_argument(std::string_view, int position) override {
    ++reports;
    last_position = position;
  }
};
}  // namespace

void mexFunction(int nlhs, mxArray* plhs[], int, const mxArray*[]) {
  Counter counter;
  IllegalArgumentObserver* previous = set_illegal_argument_observer(&counter);
  double a[4] = {1, 2, 3, 4}, c[4] = {0, 0, 0, 0};
  DGEMM_DV_DV("N", "N", 2, 2, 2, 1.0, a, nullptr, nullptr, nullptr, 1, a, nullptr, nullptr, nullptr, 2, 0.0, c, nullptr,
              nullptr, nullptr, 2, 0, 0);
  set_illegal_argument_observer(previous);
  if (nlhs < 1) return;
  plhs[0] = mxCreateDoubleMatrix(1, 3, mxREAL);
  double* out = mxGetPr(plhs[0]);
  out[0] = counter.reports;
  out[1] = counter.last_position;
  out[2] = c[0];
}
