#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "build_a.h"
#include "capture.h"
#include "quad_testing.h"
#include "work_storage.h"

namespace {

struct Companion {
  TestQuad amat;
  int ia = -5;
  std::vector<int> js;
};

// hw is neq × 3·neq; columns beyond qcols + neq are not read. amat starts as NaN throughout, or as
// +0.0 when the call is told so.
Companion run_build_a(const TestQuad& hw, int neq, sparing::Target amat_target = sparing::Target::any,
                      AmatReads reads = AmatReads::all) {
  const int qcols = 2 * neq;
  Companion r{TestQuad(qcols * qcols, hw.nbdirs, hw.nbdirs0), -5, std::vector<int>(qcols, 99)};
  r.amat.fill(amat_target == sparing::Target::zeros ? 0.0 : std::nan(""));
  BUILD_A(hw.v.data(), hw.d0.data(), hw.d.data(), hw.dd.data(), qcols, neq, r.amat.pv(), r.amat.pd0(), r.amat.pd(),
          r.amat.pdd(), r.ia, r.js.data(), hw.nbdirs, hw.nbdirs0, amat_target, reads);
  return r;
}

TEST(BuildA, ColumnsAreMarkedPassByPassUntilAPassAddsNone) {
  TestQuad hw(12, 1, 1);
  hw.fill(0.0);
  hw.v = {0, 0, 1, 0, 0, 0, 2, 5, 1, 0, 0, 1};  // H_left = [[0, 1, 0, 2], [0, 0, 0, 5]], H_right = I
  const Companion r = run_build_a(hw, 2);
  EXPECT_EQ(r.amat.v, (std::vector<double>{0, 0, 0, 0, 0, 0, -1, 0, 1, 0, 0, 0, 0, 1, -2, -5}));
  EXPECT_EQ(r.ia, 1);
  EXPECT_EQ(r.js, (std::vector<int>{4, 99, 99, 99}));

  // The passes one by one: columns 1 and 3 (row 1 already out), then column 2, then nothing.
  bool flag[4] = {false, false, false, false};
  int count = 0;
  for (int expected : {2, 3, 3}) {
    MARK_ZERO_COLUMNS(r.amat.v.data(), 4, 4, 1.0E-9, flag, count);
    EXPECT_EQ(count, expected);
  }
  EXPECT_TRUE(flag[0] && flag[1] && flag[2] && !flag[3]);
}

TEST(BuildA, ToleranceAndNaNInOnePass) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    std::string name;
    double entry;
    bool row_flagged_before;  // the entry's row is already out of play
    bool flagged;
  } cases[] = {
      {"at_the_tolerance", 1.0E-9, false, true},
      {"just_above", 1.0000001E-9, false, false},
      {"one_ulp_above", std::nextafter(1.0E-9, 1.0), false, false},
      {"nan_in_play", nan, false, false},
      {"nan_out_of_play", nan, true, true},
      {"large_out_of_play", 5.0, true, true},
  };
  for (const Case& c : cases) {
    // 2 × 2, column 2 holds the entry in row 1; column 1 is kept essential by a 1.0 in row 2.
    const double a[4] = {0.0, 1.0, c.entry, 0.0};
    bool flag[2] = {c.row_flagged_before, false};
    int count = 0;
    MARK_ZERO_COLUMNS(a, 2, 2, 1.0E-9, flag, count);
    EXPECT_EQ(flag[1], c.flagged) << c.name;
    EXPECT_EQ(count, c.flagged ? 1 : 0) << c.name;
  }
}

TEST(BuildA, ZeroLeftBlockFlagsEverything) {
  TestQuad hw(12, 2, 2);
  std::mt19937 rng(2);
  hw.randomize(rng);
  for (int e = 0; e < 8; ++e) hw.v[e] = 0.0;  // H_left = 0 (its companions need not be)
  const Companion r = run_build_a(hw, 2);
  EXPECT_EQ(r.ia, 0);
  EXPECT_EQ(r.js, std::vector<int>(4, 99));
}

// C's members satisfy H_right·C + H_left = 0 to second order: checked in hyper-dual arithmetic,
// which needs no solver of its own. Rows 1..neq are [0 I] with zero companions.
TEST(BuildA, CompanionsSolveTheLeadEquation) {
  for (auto [neq, nbdirs, nbdirs0] : {std::tuple{3, 2, 3}, std::tuple{2, 0, 2}, std::tuple{4, 2, 0}}) {
    SCOPED_TRACE(neq);
    const int qcols = 2 * neq;
    std::mt19937 rng(neq);
    TestQuad hw(neq * 3 * neq, nbdirs, nbdirs0);
    hw.randomize(rng);
    for (int i = 0; i < neq; ++i) hw.v[i + neq * (qcols + i)] += 2.0;
    const Companion r = run_build_a(hw, neq);
    expect_companions(
        r.amat,
        [&](int q, int p) {
          const std::vector<HD> h = hw.hd_all(q, p), a = r.amat.hd_all(q, p);
          std::vector<HD> want = a;
          for (int j = 0; j < qcols; ++j) {
            for (int i = 0; i < neq; ++i) want[i + qcols * j] = HD(j == neq + i ? 1.0 : 0.0);
            for (int i = 0; i < neq; ++i) {
              HD residual = h[i + neq * j];
              for (int l = 0; l < neq; ++l) residual += h[i + neq * (qcols + l)] * a[neq + l + qcols * j];
              want[neq + i + qcols * j] = a[neq + i + qcols * j] - residual;
            }
          }
          return want;
        },
        1e-13);
  }
}

TEST(BuildA, SingularLeadBlockGivesMinusTheLeftBlockSilently) {
  TestQuad hw(12, 1, 1);
  hw.fill(0.0);
  hw.v = {1, 3, 2, 4, 5, 6, 7, 8, 1, 2, 2, 4};  // H_right = [[1, 2], [2, 4]]
  OutputCapture captured_out;
  const Companion r = run_build_a(hw, 2);
  EXPECT_EQ(captured_out.text(), "");
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 2; ++i) EXPECT_EQ(r.amat.v[2 + i + 4 * j], -hw.v[i + 2 * j]);
}

TEST(BuildA, StorageFailures) {
  TestQuad hw(12, 2, 2);
  std::mt19937 rng(4);
  hw.randomize(rng);
  for (int i = 0; i < 2; ++i) hw.v[i + 2 * (4 + i)] += 2.0;
  const Companion normal = run_build_a(hw, 2);

  // The first work arrays: amat and amatd untouched, amatd0 and amatdd zero, ia and js unwritten.
  work::fail_acquisition_in(1);
  OutputCapture captured_out;
  const Companion early = run_build_a(hw, 2);
  EXPECT_EQ(captured_out.text(), " **** COULD NOT ALLOCATE MEMORY ****\r\n");
  work::fail_acquisition_in(0);
  for (double x : early.amat.v) EXPECT_TRUE(std::isnan(x));
  for (double x : early.amat.d) EXPECT_TRUE(std::isnan(x));
  for (double x : early.amat.d0) EXPECT_EQ(x, 0.0);
  for (double x : early.amat.dd) EXPECT_EQ(x, 0.0);
  EXPECT_EQ(early.ia, -5);
  EXPECT_EQ(early.js, std::vector<int>(4, 99));

  // The flags, acquired after the kernels' own storage: amat complete, ia and js unwritten.
  const std::string flag_line = " **** IN BUILD_A():: COULD NOT ALLOCATE MEMORY ****\r\n";
  bool seen = false;
  for (int n = 2; n < 80 && !seen; ++n) {
    work::fail_acquisition_in(n);
    OutputCapture captured_out;
    const Companion late = run_build_a(hw, 2);
    seen = captured_out.text() == flag_line;
    work::fail_acquisition_in(0);
    if (!seen) continue;
    EXPECT_EQ(late.amat.v, normal.amat.v);
    EXPECT_EQ(late.amat.dd, normal.amat.dd);
    EXPECT_EQ(late.ia, -5);
    EXPECT_EQ(late.js, std::vector<int>(4, 99));
  }
  EXPECT_TRUE(seen);
}

// Told that amat holds +0.0 throughout, BUILD_A leaves what it leaves on such an amat without being
// told, bit for bit, whichever acquisition fails (0: none).
TEST(BuildA, AnAmatKnownZeroGivesThePlainResult) {
  const std::pair<int, int> directions[] = {{2, 2}, {3, 1}, {0, 0}};
  for (const auto& [nbdirs, nbdirs0] : directions) {
    TestQuad hw(27, nbdirs, nbdirs0);
    std::mt19937 rng(9);
    hw.randomize(rng);
    for (int i = 0; i < 3; ++i) hw.v[i + 3 * (6 + i)] += 2.0;
    hw.zero_element(0 + 3 * 1);  // column 2 of H_left zero: an inessential lag
    hw.zero_element(1 + 3 * 1);
    hw.zero_element(2 + 3 * 1);
    int fail_at = 0;
    for (bool failed = true; failed && fail_at < 80; ++fail_at) {
      SCOPED_TRACE("nbdirs " + std::to_string(nbdirs) + ", fail at " + std::to_string(fail_at));
      TestQuad zeros(36, nbdirs, nbdirs0);
      Companion plain{zeros, -5, std::vector<int>(6, 99)};
      std::string plain_text;
      {
        OutputCapture plain_out;
        work::fail_acquisition_in(fail_at);
        BUILD_A(hw.v.data(), hw.d0.data(), hw.d.data(), hw.dd.data(), 6, 3, plain.amat.pv(), plain.amat.pd0(),
                plain.amat.pd(), plain.amat.pdd(), plain.ia, plain.js.data(), nbdirs, nbdirs0);
        plain_text = plain_out.text();
      }
      OutputCapture known_out;
      work::fail_acquisition_in(fail_at);
      const Companion known = run_build_a(hw, 3, sparing::Target::zeros);
      work::fail_acquisition_in(0);
      failed = fail_at == 0 || !plain_text.empty();
      EXPECT_EQ(known_out.text(), plain_text);
      expect_same_quad(known.amat, plain.amat);
      EXPECT_EQ(known.ia, plain.ia);
      EXPECT_EQ(known.js, plain.js);
    }
    EXPECT_GT(fail_at, 3);
  }
}

// Asked for the essential block's companions only, BUILD_A gives every value, ia and js, and the
// companions of amat(js, js), as the plain call does, bit for bit; the other companions keep the +0.0
// they came with.
TEST(BuildA, TheEssentialBlockAloneHasThePlainCompanions) {
  const std::pair<int, int> directions[] = {{2, 2}, {3, 1}};
  for (const auto& [nbdirs, nbdirs0] : directions) {
    SCOPED_TRACE("nbdirs " + std::to_string(nbdirs) + ", nbdirs0 " + std::to_string(nbdirs0));
    const int neq = 4, qcols = 8;
    TestQuad hw(neq * 3 * neq, nbdirs, nbdirs0);
    std::mt19937 rng(21);
    hw.randomize(rng);
    for (int i = 0; i < neq; ++i) hw.v[i + neq * (qcols + i)] += 3.0;
    // Zero columns of H_left: 1 and 5 make lag 2 and current value 2 inessential (and row 6 of
    // amat with them); 6 alone does not.
    for (int col : {1, 5, 6})
      for (int i = 0; i < neq; ++i) hw.zero_element(i + neq * col);
    const Companion plain = run_build_a(hw, neq, sparing::Target::zeros);
    const Companion block = run_build_a(hw, neq, sparing::Target::zeros, AmatReads::essential_block);
    ASSERT_EQ(plain.ia, 6);
    EXPECT_EQ(block.ia, plain.ia);
    EXPECT_EQ(block.js, plain.js);
    std::vector<bool> essential(qcols, false);
    for (int j = 0; j < plain.ia; ++j) essential[plain.js[j] - 1] = true;
    const int n0 = nbdirs0, n1 = nbdirs;
    for (int e = 0; e < qcols * qcols; ++e) {
      const bool in_block = essential[e % qcols] && essential[e / qcols];
      EXPECT_TRUE(same_bits(block.amat.v[e], plain.amat.v[e])) << e;
      auto expect_member = [&](const std::vector<double>& got, const std::vector<double>& want, int per) {
        for (int x = 0; x < per; ++x) {
          const double g = got[std::size_t(per) * e + x], w = want[std::size_t(per) * e + x];
          if (in_block)
            EXPECT_TRUE(same_bits(g, w)) << "element " << e << ", companion " << x;
          else
            EXPECT_TRUE(same_bits(g, 0.0)) << "element " << e << ", companion " << x;
        }
      };
      expect_member(block.amat.d0, plain.amat.d0, n0);
      expect_member(block.amat.d, plain.amat.d, n1);
      expect_member(block.amat.dd, plain.amat.dd, n0 * n1);
    }
  }
}

// H_right factored where it stands in hw gives what its copy gives, bit for bit; only the H_right
// block of hw changes.
TEST(BuildA, HRightFactoredInPlaceGivesThePlainResult) {
  const int neq = 4, qcols = 8;
  TestQuad hw(neq * 3 * neq, 2, 3);
  std::mt19937 rng(5);
  hw.randomize(rng);
  for (int i = 0; i < neq; ++i) hw.v[i + neq * (qcols + i)] += 3.0;
  const Companion plain = run_build_a(hw, neq, sparing::Target::zeros, AmatReads::essential_block);
  TestQuad in_place = hw;
  Companion r{TestQuad(qcols * qcols, 2, 3), -5, std::vector<int>(qcols, 99)};
  r.amat.fill(0.0);
  BUILD_A(in_place.pv(), in_place.pd0(), in_place.pd(), in_place.pdd(), qcols, neq, r.amat.pv(), r.amat.pd0(),
          r.amat.pd(), r.amat.pdd(), r.ia, r.js.data(), 2, 3, sparing::Target::zeros, AmatReads::essential_block,
          HwAfter::not_read);
  expect_same_quad(r.amat, plain.amat);
  EXPECT_EQ(r.ia, plain.ia);
  EXPECT_EQ(r.js, plain.js);
  bool right_changed = false;
  for (int e = 0; e < neq * 3 * neq; ++e) {
    const bool same = same_bits(in_place.v[e], hw.v[e]);
    if (e < neq * qcols)
      EXPECT_TRUE(same) << e;
    else
      right_changed = right_changed || !same;
  }
  EXPECT_TRUE(right_changed);
}

// Told which elements of hw hold +0.0 in every member (all of them, or some), BUILD_A forms what it
// forms without being told, bit for bit: with the companion matrix read in full or in its essential
// block, and with a NaN among H_right's companions, which reaches C through the zeros of H_left.
TEST(BuildA, AnHwOfKnownZerosGivesThePlainResult) {
  const int neq = 4, qcols = 8;
  for (bool nan_in_right : {false, true})
    for (AmatReads reads : {AmatReads::all, AmatReads::essential_block})
      for (int every : {1, 2}) {
        SCOPED_TRACE(std::string(nan_in_right ? "NaN, " : "") + "every " + std::to_string(every));
        TestQuad hw(neq * 3 * neq, 2, 3);
        std::mt19937 rng(7);
        hw.randomize(rng);
        for (int i = 0; i < neq; ++i) hw.v[i + neq * (qcols + i)] += 3.0;
        // H_left: columns 2 and 5 zero throughout (inessential), and zeros scattered elsewhere.
        for (int e = 0; e < neq * qcols; ++e)
          if (e / neq == 2 || e / neq == 5 || e % 3 == 0) hw.zero_element(e);
        hw.v[1] = -0.0;  // an element of zeros that is no +0.0 element
        if (nan_in_right) hw.dd[std::size_t(2 * 3) * (neq * qcols + 5) + 4] = std::nan("");
        const Companion plain = run_build_a(hw, neq, sparing::Target::zeros, reads);
        const dv::ZeroMask mask = plus_zero_mask(hw, every);
        ASSERT_TRUE(mask.any_zero());
        TestQuad known_hw = hw;
        Companion r{TestQuad(qcols * qcols, 2, 3), -5, std::vector<int>(qcols, 99)};
        r.amat.fill(0.0);
        BUILD_A(known_hw.pv(), known_hw.pd0(), known_hw.pd(), known_hw.pdd(), qcols, neq, r.amat.pv(), r.amat.pd0(),
                r.amat.pd(), r.amat.pdd(), r.ia, r.js.data(), 2, 3, sparing::Target::zeros, reads, HwAfter::kept,
                &mask);
        expect_same_quad(r.amat, plain.amat);
        EXPECT_EQ(r.ia, plain.ia);
        EXPECT_EQ(r.js, plain.js);
        EXPECT_LT(plain.ia, qcols);
      }
}

}  // namespace
