/*
 * Sets the floating-point status flags aside while a watch runs and merges them back afterwards.
 */
#include "accumulate.h"

#ifdef DV_COUNT_TERMS
dv::TermCounts& dv::term_counts() {
  static TermCounts counts;
  return counts;
}
#endif

void dv::OverflowWatch::begin() {
  std::fegetexceptflag(&saved_, FE_ALL_EXCEPT);
  std::feclearexcept(FE_OVERFLOW | FE_INVALID);
}

void dv::OverflowWatch::end() {
  const int raised = std::fetestexcept(FE_ALL_EXCEPT);
  std::fexcept_t now;
  std::fegetexceptflag(&now, raised);
  std::fesetexceptflag(&saved_, FE_ALL_EXCEPT);
  // Touches only the flags in raised, so the others restored from saved_ survive.
  std::fesetexceptflag(&now, raised);
}
