// The kernels' own scratch (temporaries, zero flags, lists of terms) is acquired with a status: when
// one acquisition fails, a kernel either takes its plain path to the same results or runs no step
// that needs the storage and leaves its output as it came. Nothing throws and nothing is printed.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

#include "dgemm_dv_dv.h"
#include "dger_dv_dv.h"
#include "dtrsm_dv_dv.h"
#include "lu_dv_dv.h"
#include "matrix_utilities.h"
#include "quad_testing.h"
#include "work_storage.h"

namespace {

// Runs `call` on a fresh copy of `start` with the n-th kernel acquisition failing, for n = 1..runs
// (beyond the acquisitions of a call the seam changes nothing); each output is either the normal one
// or `start`, bit for bit. Returns how many runs left the output as it came.
int runs_left_unchanged(const TestQuad& start, const std::function<void(TestQuad&)>& call, const std::string& what,
                        int runs = 12) {
  TestQuad normal = start;
  call(normal);
  EXPECT_FALSE(same_quads(normal, start)) << what << ": the call changes its output";
  int unchanged = 0;
  for (int n = 1; n <= runs; ++n) {
    TestQuad out = start;
    work::fail_kernel_acquisition_in(n);
    testing::internal::CaptureStdout();
    call(out);
    const std::string printed = testing::internal::GetCapturedStdout();
    work::fail_kernel_acquisition_in(0);
    EXPECT_EQ(printed, "") << what << " n " << n;
    const bool same_as_start = same_quads(out, start);
    EXPECT_TRUE(same_as_start || same_quads(out, normal)) << what << ": acquisition " << n;
    unchanged += same_as_start;
  }
  return unchanged;
}

TEST(KernelStorage, AFailedAcquisitionGivesTheNormalResultOrLeavesTheOutputAsItCame) {
  // 17 directions in each set: the scalar temporaries no longer fit their fixed storage.
  for (auto [nbdirs, nbdirs0] : {std::pair{2, 3}, std::pair{17, 17}}) {
    std::mt19937 rng(nbdirs);
    const int n = 5;
    TestQuad a(n * n, nbdirs, nbdirs0), b(n * n, nbdirs, nbdirs0), c(n * n, nbdirs, nbdirs0);
    a.randomize(rng);
    b.randomize(rng);
    c.randomize(rng);
    for (int i = 0; i < n; ++i) a.v[i + n * i] += 4.0;
    a.zero_element(3);
    b.zero_element(7);
    const std::string dirs = " dirs " + std::to_string(nbdirs) + "," + std::to_string(nbdirs0);

    for (const char* t : {"N", "T"}) {
      const int unchanged = runs_left_unchanged(
          c,
          [&](TestQuad& out) {
            DGEMM_DV_DV(t, "N", n, n, n, 0.5, a.pv(), a.pd0(), a.pd(), a.pdd(), n, b.pv(), b.pd0(), b.pd(), b.pdd(), n,
                        1.0, out.pv(), out.pd0(), out.pd(), out.pdd(), n, nbdirs, nbdirs0);
          },
          std::string("DGEMM_DV_DV ") + t + dirs);
      EXPECT_GT(unchanged, 0) << "the temporaries of DGEMM_DV_DV " << t << dirs;
    }
    runs_left_unchanged(
        c,
        [&](TestQuad& out) {
          MATMUL_DV_DV(a.pv(), a.pd0(), a.pd(), a.pdd(), n, n, b.pv(), b.pd0(), b.pd(), b.pdd(), n, out.pv(), out.pd0(),
                       out.pd(), out.pdd(), nbdirs, nbdirs0);
        },
        "MATMUL_DV_DV" + dirs);
    const std::vector<double> alphad(nbdirs, 0.25);
    const int ger_unchanged = runs_left_unchanged(
        c,
        [&](TestQuad& out) {
          DGER_DV_DV(n, n, -1.0, alphad.data(), a.pv(), a.pd0(), a.pd(), a.pdd(), 1, b.pv(), b.pd0(), b.pd(), b.pdd(),
                     n, out.pv(), out.pd0(), out.pd(), out.pdd(), n, nbdirs, nbdirs0);
        },
        "DGER_DV_DV" + dirs);
    EXPECT_EQ(ger_unchanged, nbdirs == 17 ? 1 : 0) << "the temporary of DGER_DV_DV" << dirs;
    for (const char* side : {"L", "R"}) {
      const int trsm_unchanged = runs_left_unchanged(
          c,
          [&](TestQuad& out) {
            DTRSM_DV_DV(side, "U", "N", "N", n, n, 1.0, a.pv(), a.pd0(), a.pd(), a.pdd(), n, out.pv(), out.pd0(),
                        out.pd(), out.pdd(), n, nbdirs, nbdirs0);
          },
          std::string("DTRSM_DV_DV ") + side + dirs);
      EXPECT_EQ(trsm_unchanged, nbdirs == 17 ? 1 : 0) << "the temporary of DTRSM_DV_DV" << dirs;
    }
    std::vector<int> ipiv(n);
    const int lu_unchanged = runs_left_unchanged(
        a,
        [&](TestQuad& out) {
          int info = -7;
          DGETF2_DV_DV(n, n, out.pv(), out.pd0(), out.pd(), out.pdd(), n, ipiv.data(), info, nbdirs, nbdirs0);
          EXPECT_EQ(info, 0);
        },
        "DGETF2_DV_DV" + dirs, 2);  // its own two temporaries; those of DGER_DV_DV are its own
    EXPECT_EQ(lu_unchanged, nbdirs == 17 ? 2 : 0) << "the temporaries of DGETF2_DV_DV" << dirs;
  }
}

}  // namespace
