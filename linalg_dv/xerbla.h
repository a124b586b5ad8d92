// Reporting of illegal arguments to the derivative kernels.
//
// The line is the one the reference LAPACK error handler writes, but the call returns instead of
// stopping the process: inside MATLAB or Octave, stopping would end the user's whole session.
#pragma once

#include <string>
#include <vector>

// Writes " ** On entry to <name> parameter number <pos> had an illegal value" to standard output
// and returns. `name` is the six-character routine name, blank-padded ("DGEMM ").
void report_illegal_argument(const char* name, int position);

// Test support: every report is recorded here, so tests can see which check fired.
namespace xerbla_log {
struct Report {
  std::string name;
  int position;
};
const std::vector<Report>& reports();
void clear();
}  // namespace xerbla_log
