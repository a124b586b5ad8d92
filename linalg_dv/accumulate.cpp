#include "accumulate.h"

bool dv::mark_zero_elements(const CQuad& x, int rows, int cols, int ld, const Dirs& k, ZeroMask& mask,
                             const Wanted& want) {
  std::vector<unsigned char>& zero = mask.zero;
  if (rows <= 0 || cols <= 0) return true;
  if (!kernel_scratch(zero, std::size_t(rows) * cols)) return false;
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r)
      zero[r + index(rows) * c] = !want.at(r, c) || all_zero(x.at(r + index(ld) * c, k), k);
  return true;
}

bool dv::mark_zero_elements(const CQuad& x, int rows, int cols, int ld, const Dirs& k, ZeroMask& mask) {
  return mark_zero_elements(x, rows, cols, ld, k, mask, Wanted{});
}

dv::TermCounts& dv::term_counts() {
  static TermCounts counts;
  return counts;
}

bool dv::wanted_rows(const Wanted& w, int n, std::vector<int>& rows) {
  if (!kernel_scratch(rows, std::size_t(n > 0 ? n : 0))) return false;
  int count = 0;
  for (int i = 0; i < n; ++i)
    if (w.row(i)) rows[count++] = i;
  rows.resize(count);
  return true;
}
