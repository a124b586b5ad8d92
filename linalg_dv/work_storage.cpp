#include "work_storage.h"

namespace {
// Null by default: no acquisition fails unless a test arms a seam.
int countdown[2] = {0, 0};
}

void work::fail_acquisition_in(int n) { countdown[int(Seam::routine)] = n; }

void work::fail_kernel_acquisition_in(int n) { countdown[int(Seam::kernel)] = n; }

bool work::acquisition_refused(Seam seam) {
  int& left = countdown[int(seam)];
  if (left <= 0) return false;
  return --left == 0;
}
