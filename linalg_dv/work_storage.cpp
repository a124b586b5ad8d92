#include "work_storage.h"

namespace {
int countdown = 0;
}

void work::fail_acquisition_in(int n) { countdown = n; }

bool work::acquisition_refused() {
  if (countdown <= 0) return false;
  return --countdown == 0;
}
