// Reporting of illegal arguments to the derivative kernels.
//
// The line is the one the reference LAPACK error handler writes, but the call returns instead of
// stopping the process: inside MATLAB or Octave, stopping would end the user's whole session.
#pragma once

#include <string_view>

// Receives the reports made on its thread while it is installed. Nothing else keeps a report:
// with no observer installed a report is printed and forgotten.
class IllegalArgumentObserver {
 public:
  virtual void illegal_argument(std::string_view name, int position) = 0;

 protected:
  ~IllegalArgumentObserver() = default;
};

// Installs `observer` (nullptr: none) for the reports made on the calling thread; returns the
// observer it replaces.
IllegalArgumentObserver* set_illegal_argument_observer(IllegalArgumentObserver* observer);

// Writes " ** On entry to <name> parameter number <pos> had an illegal value" to standard output,
// the name without its trailing blanks and the position in two digits, tells the installed
// observer and returns. `name` is the routine name as the reference passes it, blank-padded to
// six characters ("DGEMM ").
void report_illegal_argument(std::string_view name, int position);
