#include "accumulate.h"

#ifdef DV_COUNT_TERMS
dv::TermCounts& dv::term_counts() {
  static TermCounts counts;
  return counts;
}
#endif
