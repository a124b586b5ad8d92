#include "xerbla.h"

#include <cstdio>

#include "fortran.h"

namespace {
thread_local IllegalArgumentObserver* installed_observer = nullptr;

std::string_view without_trailing_blanks(std::string_view name) {
  const std::size_t end = name.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : name.substr(0, end + 1);
}
}  // namespace

IllegalArgumentObserver* set_illegal_argument_observer(IllegalArgumentObserver* observer) {
  IllegalArgumentObserver* previous = installed_observer;
  installed_observer = observer;
  return previous;
}

void report_illegal_argument(std::string_view name, int position) {
  const std::string_view trimmed = without_trailing_blanks(name);
  // The reference writes the position with the Fortran edit descriptor I2: asterisks when it
  // does not fit in two characters.
  char digits[3] = "**";
  if (position >= -9 && position <= 99) std::snprintf(digits, sizeof digits, "%2d", position);
  std::printf(" ** On entry to %.*s parameter number %s had an illegal value\n", int(trimmed.size()), trimmed.data(),
              digits);
  std::fflush(stdout);
  if (installed_observer) installed_observer->illegal_argument(name, position);
}

// Kept in this file so that every program linking the kernels also takes this handler in place
// of the reference library's, which would stop the process.
extern "C" void xerbla_(const char* srname, const int* info, fortran_len len) {
  report_illegal_argument(std::string_view(srname, len), *info);
}
