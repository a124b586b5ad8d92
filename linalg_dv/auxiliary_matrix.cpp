#include "auxiliary_matrix.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "diagnostics.h"
#include "fortran.h"
#include "work_storage.h"

namespace {

using offset = std::ptrdiff_t;

// Single-precision constants of the listing and of the cut-off, widened to double.
constexpr double kSingularValueCutoff = 9.999999960041972e-12;
constexpr double kListingThreshold = 1.0000000036274937e-15;
constexpr int kFileNameWidth = 100;

void pseudoinv_message(const char* text) {
  diag_empty_line();
  diag_line(text);
}

// An integer right-justified in 4 characters; asterisks when it does not fit.
std::string integer_field(int v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%4d", v);
  return std::strlen(buf) > 4 ? std::string(4, '*') : std::string(buf);
}

// One nonzero digit, 15 decimals and a two-digit exponent E±dd; beyond ±99 the E is dropped
// and the exponent written with three digits. Right-justified in 30 characters.
std::string real_field(double v) {
  char buf[64];
  if (std::isinf(v)) {
    std::snprintf(buf, sizeof buf, "%30s", v < 0 ? "-Infinity" : "Infinity");
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%.15E", v);
  std::string s = buf;
  const std::size_t e = s.find('E');
  if (e != std::string::npos && s.size() - e - 2 > 2) s.erase(e, 1);  // three exponent digits
  if (s.size() < 30) s.insert(0, 30 - s.size(), ' ');
  return s;
}

std::string trimmed_file_name(const char* field) {
  std::size_t len = 0;
  while (len < std::size_t(kFileNameWidth) && field[len] != '\0') ++len;
  while (len > 0 && field[len - 1] == ' ') --len;
  return std::string(field, len);
}

}  // namespace

void SKEW_AUGMENT(const double* a, int m, int n, double* s) {
  if (m < 0) m = 0;
  if (n < 0) n = 0;
  const offset order = offset(n) + m;
  std::fill(s, s + order * order, 0.0);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) s[(n + i) + order * j] = a[i + offset(m) * j];
  for (int k = 0; k < m; ++k)
    for (int l = 0; l < n; ++l) s[l + order * (n + k)] = -a[k + offset(m) * l];
}

void PSEUDOINV(double* a, int n, double* ainv) {
  if (n <= 0) return;
  const std::size_t nn = std::size_t(n) * n;
  std::fill(ainv, ainv + nn, 0.0);

  const int lwork = std::max(1, 5 * n);
  std::vector<double> u, vt, splus, s, work, w;
  // In acquisition order; the first failure stops the sequence.
  const bool acquired = acquire(u, nn) && acquire(vt, nn) && acquire(splus, nn) && acquire(s, std::size_t(n)) &&
                        acquire(work, std::size_t(lwork)) && acquire(w, nn);
  if (!acquired) {
    pseudoinv_message("**** IN PSEUDOINV(): COULD NOT ALLOCATE MEMORY ****");
    return;
  }

  // The reference decomposition does not return for most matrices with an infinity or a NaN, so
  // such a matrix counts as a failed decomposition that left its (zero) outputs untouched.
  int info = 0;
  if (std::all_of(a, a + nn, [](double x) { return std::isfinite(x); }))
    dgesvd_("A", "A", &n, &n, a, &n, s.data(), u.data(), &n, vt.data(), &n, work.data(), &lwork, &info, 1, 1);
  else
    info = 1;
  if (info != 0) pseudoinv_message("**** IN PSEUDOINV():: Call to dgesvd() returned info != 0");

  for (int i = 0; i < n; ++i)
    if (std::fabs(s[i]) > kSingularValueCutoff) splus[i + offset(n) * i] = 1.0 / s[i];

  auto at = [n](const std::vector<double>& x, int i, int j) { return x[i + offset(n) * j]; };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double sum = 0.0;
      for (int k = 0; k < n; ++k) sum = sum + at(vt, k, i) * at(splus, k, j);
      w[i + offset(n) * j] = sum;
    }
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      double sum = 0.0;
      for (int k = 0; k < n; ++k) sum = sum + at(w, i, k) * at(u, j, k);
      ainv[i + offset(n) * j] = sum;
    }
}

void WRITE_MATRIX_FILE(const double* a, int lda, int /*unused_extent*/, int ilo, int ihi, int jlo, int jhi,
                       const char* filename) {
  const std::string name = trimmed_file_name(filename);
  if (name.empty()) return;
  std::FILE* f = std::fopen(name.c_str(), "w");
  if (f == nullptr) return;
  for (int j = jlo; j <= jhi; ++j)
    for (int i = ilo; i <= ihi; ++i) {
      const double v = a[(i - 1) + offset(lda) * (j - 1)];
      if (!(std::fabs(v) > kListingThreshold)) continue;
      const std::string line = "mat(" + integer_field(i) + "," + integer_field(j) + ")=" + real_field(v) + ";\n";
      std::fputs(line.c_str(), f);
    }
  std::fclose(f);
}
