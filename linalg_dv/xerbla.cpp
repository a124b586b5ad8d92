#include "xerbla.h"

#include <cstdio>
#include <cstring>

#include "fortran.h"

namespace {
std::vector<xerbla_log::Report>& log_storage() {
  static std::vector<xerbla_log::Report> log;
  return log;
}
}  // namespace

void report_illegal_argument(const char* name, int position) {
  char padded[7] = "      ";
  std::memcpy(padded, name, std::min<std::size_t>(6, std::strlen(name)));
  std::printf(" ** On entry to %s parameter number %2d had an illegal value\n", padded, position);
  std::fflush(stdout);
  log_storage().push_back({padded, position});
}

const std::vector<xerbla_log::Report>& xerbla_log::reports() { return log_storage(); }
void xerbla_log::clear() { log_storage().clear(); }

// Kept in this file so that every program linking the kernels also takes this handler in place
// of the reference library's, which would stop the process.
extern "C" void xerbla_(const char* srname, const int* info, fortran_len len) {
  char name[7] = "      ";
  std::memcpy(name, srname, std::min<fortran_len>(6, len));
  report_illegal_argument(name, *info);
}
