#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "capture.h"
#include "fortran.h"
#include "illegal_argument.h"
#include "xerbla.h"

namespace {

using fortran_xerbla = void (*)(const char*, const int*, fortran_len);

// What the handler of the system's shared reference LAPACK prints for (name, position). It stops
// the process that calls it, so it runs in a child whose standard output is a pipe. Empty when
// no reference handler can be loaded.
std::string reference_handler_line(const std::string& name, int position) {
  void* lapack = dlopen("liblapack.so.3", RTLD_NOW | RTLD_LOCAL);
  if (!lapack) return "";
  const auto handler = reinterpret_cast<fortran_xerbla>(dlsym(lapack, "xerbla_"));
  if (!handler) return "";
  int fds[2];
  if (pipe(fds) != 0) return "";
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    handler(name.data(), &position, name.size());
    _exit(0);
  }
  close(fds[1]);
  std::string out;
  char buffer[256];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, std::size_t(got));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return out;
}

// The line of the toolkit's handler equals that of the reference handler, for padded and unpadded
// names and for positions of one and two digits and beyond.
TEST(Xerbla, PrintsTheLineOfTheReferenceHandler) {
  struct Case {
    std::string name;
    int position;
  };
  const Case cases[] = {{"DGEMM ", 8}, {"DGER  ", 9},   {"DGESV ", 1},   {"DTRSM ", 11},
                        {"DGETRF", 4}, {"DGEQRT3", 13}, {"DGEMM ", 100}, {"DGEMM ", -3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.position));
    const std::string want = reference_handler_line(c.name, c.position);
    if (want.empty()) GTEST_SKIP() << "no reference BLAS handler to compare with";
    const std::string got = stdout_of([&] { xerbla_(c.name.data(), &c.position, c.name.size()); });
    EXPECT_EQ(got, want);
    if (c.position >= 1 && c.position <= 99) {
      EXPECT_EQ(got, reference_report_line(c.name, c.position));
    }
  }
}

TEST(Xerbla, LapackReportsReachTheInstalledObserverAndReturn) {
  const int n = -1, nrhs = 1, ld = 1;
  int ipiv = 0, info = 0;
  double a = 1, b = 1;
  expect_illegal_argument("DGESV ", 1, [&] { dgesv_(&n, &nrhs, &a, &ld, &ipiv, &b, &ld, &info); });
  EXPECT_EQ(info, -1);
}

// Without an observer a report is printed and kept nowhere; an observer sees only the reports
// made while it is installed, and the one it replaced is back when it goes.
TEST(Xerbla, ReportsGoOnlyToTheObserverInstalledAtTheTime) {
  EXPECT_EQ(set_illegal_argument_observer(nullptr), nullptr);
  EXPECT_EQ(stdout_of([] { report_illegal_argument("DGER  ", 5); }),
            " ** On entry to DGER parameter number  5 had an illegal value\n");
  ReportRecorder outer;
  {
    ReportRecorder inner;
    (void)stdout_of([] { report_illegal_argument("DTRSM ", 3); });
    ASSERT_EQ(inner.reports.size(), 1u);
    EXPECT_EQ(inner.reports[0].name, "DTRSM ");
    EXPECT_EQ(inner.reports[0].position, 3);
  }
  EXPECT_TRUE(outer.reports.empty());
  (void)stdout_of([] { report_illegal_argument("DGETRS", 8); });
  ASSERT_EQ(outer.reports.size(), 1u);
  EXPECT_EQ(outer.reports[0].name, "DGETRS");
}

}  // namespace
