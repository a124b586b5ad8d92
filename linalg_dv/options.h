// Option letters of the kernels: only the first character counts, in either case.
#pragma once

#include "fortran.h"

namespace dv {
inline bool option_is(const char* option, char letter) {
  const char l[1] = {letter};
  return lsame_(option, l, 1, 1) != 0;
}
}  // namespace dv
