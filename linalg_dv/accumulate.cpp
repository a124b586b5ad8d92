#include "accumulate.h"

bool dv::mark_zero_elements(const CQuad& x, int rows, int cols, int ld, const Dirs& k, ZeroMask& mask) {
  std::vector<unsigned char>& zero = mask.zero;
  if (rows <= 0 || cols <= 0) return true;
  if (!kernel_scratch(zero, std::size_t(rows) * cols)) return false;
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r) zero[r + index(rows) * c] = all_zero(x.at(r + index(ld) * c, k), k);
  return true;
}

dv::TermCounts& dv::term_counts() {
  static TermCounts counts;
  return counts;
}
