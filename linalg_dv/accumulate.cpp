#include "accumulate.h"

bool dv::mark_zero_elements(const CQuad& x, int rows, int cols, int ld, const Dirs& k, ZeroMask& mask,
                            const Wanted& want, bool formed_finite) {
  std::vector<unsigned char>& zero = mask.zero;
  mask.finite = formed_finite;
  mask.unstored = false;
  if (rows <= 0 || cols <= 0) {
    zero.clear();
    mask.finite = true;
    return true;
  }
  if (!mask_storage(zero, std::size_t(rows) * cols)) return false;
  mask.unstored = !want.all();
  for (int c = 0; c < cols; ++c)
    for (int r = 0; r < rows; ++r)
      zero[r + index(rows) * c] = !want.at(r, c) || all_zero(x.at(r + index(ld) * c, k), k);
  return true;
}

bool dv::mark_zero_elements(const CQuad& x, int rows, int cols, int ld, const Dirs& k, ZeroMask& mask) {
  return mark_zero_elements(x, rows, cols, ld, k, mask, Wanted{});
}

void dv::note_finiteness(const CQuad& x, int rows, int cols, int ld, const Dirs& k, ZeroMask& mask) {
  bool finite = true;
  for (int c = 0; c < cols && finite; ++c)
    for (int r = 0; r < rows && finite; ++r)
      finite = mask.at(r + index(rows) * c) || all_finite(x.at(r + index(ld) * c, k), k);
  mask.finite = finite;
}

#ifdef DV_COUNT_TERMS
dv::TermCounts& dv::term_counts() {
  static TermCounts counts;
  return counts;
}
#endif

bool dv::wanted_rows(const Wanted& w, int n, std::vector<int>& rows) {
  if (!kernel_scratch(rows, std::size_t(n > 0 ? n : 0))) return false;
  int count = 0;
  for (int i = 0; i < n; ++i)
    if (w.row(i)) rows[count++] = i;
  rows.resize(count);
  return true;
}
