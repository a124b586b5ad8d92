#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "capture.h"
#include "finite_differences.h"
#include "quad.h"
#include "quad_testing.h"
#include "shifts.h"
#include "work_storage.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// ---- Small routines ----

TEST(FlagZeroRows, ThresholdIsInclusiveAndNaNIsNeverFlagged) {
  const double tol = 1.0E-10;
  struct Case {
    std::vector<double> row;
    bool flagged;
  };
  const Case cases[] = {
      {{1.0E-10, 0.0}, true}, {{-0.5E-10, 0.5E-10}, true}, {{std::nextafter(1.0E-10, 1.0), 0.0}, false},
      {{0.0, 0.0}, true},     {{kNaN, 0.0}, false},        {{0.0, -std::numeric_limits<double>::infinity()}, false},
  };
  const int m = int(std::size(cases)), n = 2;
  std::vector<double> x(m * n);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) x[i + m * j] = cases[i].row[j];
  bool flag[std::size(cases)];
  int count = -1, want = 0;
  FLAG_ZERO_ROWS(x.data(), m, n, tol, flag, count);
  for (int i = 0; i < m; ++i) {
    EXPECT_EQ(flag[i], cases[i].flagged) << "row " << i;
    want += cases[i].flagged;
  }
  EXPECT_EQ(count, want);
}

TEST(FlagZeroRows, EmptyShapes) {
  bool flag[3] = {false, false, true};
  int count = -1;
  FLAG_ZERO_ROWS(nullptr, 3, 0, 0.0, flag, count);  // empty rows sum to 0.0
  EXPECT_EQ(count, 3);
  EXPECT_TRUE(flag[0] && flag[1] && flag[2]);
  flag[0] = false;
  FLAG_ZERO_ROWS(nullptr, 0, 3, 1.0, flag, count);
  EXPECT_EQ(count, 0);
  EXPECT_FALSE(flag[0]);
}

TEST(FlagsAndIndices, AnyTrueAndTrueIndices) {
  const bool mask[] = {false, true, false, true, true};
  bool any = true;
  ANY_TRUE(mask, 0, any);
  EXPECT_FALSE(any);
  ANY_TRUE(mask, 1, any);
  EXPECT_FALSE(any);
  ANY_TRUE(mask, 2, any);
  EXPECT_TRUE(any);

  int idx[4] = {-1, -1, -1, -1};
  TRUE_INDICES(mask, 5, idx, 3);
  EXPECT_EQ(std::vector<int>(idx, idx + 4), (std::vector<int>{2, 4, 5, -1}));
  int room[3] = {-1, -1, -1};
  TRUE_INDICES(mask, 5, room, 2);  // never more than the room given
  EXPECT_EQ(std::vector<int>(room, room + 3), (std::vector<int>{2, 4, -1}));
}

TEST(ShiftRight, MovesEveryMemberAndFillsWithZeros) {
  const int nr = 2, nc = 4, nbdirs = 2, nbdirs0 = 3;
  std::mt19937 rng(3);
  TestQuad x(nr * nc, nbdirs, nbdirs0);
  x.randomize(rng);
  for (int s : {0, 1, 3, 4, 6, -1}) {
    // One spare element after Y shows that nothing is written past it.
    TestQuad y(nr * nc + 1, nbdirs, nbdirs0);
    y.fill(7.0);
    SHIFT_RIGHT_DV_DV(x.pv(), x.pd0(), x.pd(), x.pdd(), nr, nc, s, y.pv(), y.pd0(), y.pd(), y.pdd(), nbdirs, nbdirs0);
    auto expect_member = [&](const std::vector<double>& xm, const std::vector<double>& ym, int width) {
      for (int j = 0; j < nc; ++j)
        for (int i = 0; i < nr; ++i)
          for (int w = 0; w < width; ++w) {
            const double want = s < 0 ? 7.0 : j < s ? 0.0 : xm[(i + nr * (j - s)) * width + w];
            EXPECT_EQ(ym[(i + nr * j) * width + w], want) << "s=" << s << " i=" << i << " j=" << j << " w=" << w;
          }
      for (int w = 0; w < width; ++w) EXPECT_EQ(ym[nr * nc * width + w], 7.0);
    };
    expect_member(x.v, y.v, 1);
    expect_member(x.d0, y.d0, nbdirs0);
    expect_member(x.d, y.d, nbdirs);
    expect_member(x.dd, y.dd, nbdirs * nbdirs0);
  }
}

// The row shift of both shift routines against its plain composition: the listed rows copied out,
// shifted one block right by SHIFT_RIGHT_DV_DV into zero-filled storage and copied back, bit for
// bit. The rows hold elements zero in every member, elements with some members zero, −0.0, NaN and
// ordinary numbers; the rows not listed stay as they were.
TEST(RowShift, LeavesTheRowsThePlainShiftLeaves) {
  struct Case {
    int neq, nbdirs, nbdirs0;
    std::vector<int> list;  // 1-based, ascending
  };
  const Case cases[] = {{3, 2, 1, {1, 3}}, {4, 3, 2, {2}}, {4, 0, 0, {1, 2, 4}}, {2, 1, 4, {1, 2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("neq " + std::to_string(c.neq) + ", nbdirs " + std::to_string(c.nbdirs));
    const int neq = c.neq, ncols = 3 * neq, nz = int(c.list.size());
    const dv::Dirs k(c.nbdirs, c.nbdirs0);
    TestQuad hw(neq * ncols, c.nbdirs, c.nbdirs0);
    std::mt19937 rng(11);
    hw.randomize(rng);
    for (int e = 0; e < neq * ncols; ++e) {
      if (e % 3 == 0) hw.zero_element(e);
      if (e % 5 == 1 && c.nbdirs0 > 0) std::fill_n(hw.d0.begin() + c.nbdirs0 * e, c.nbdirs0, 0.0);
      if (e % 7 == 2) hw.v[e] = -0.0;
      if (e % 11 == 4 && c.nbdirs * c.nbdirs0 > 0) hw.dd[c.nbdirs * c.nbdirs0 * e] = std::nan("");
      if (e % 4 == 3) hw.scale_element(e, -0.0);  // −0.0 in every member
    }
    TestQuad want = hw, x(nz * ncols, c.nbdirs, c.nbdirs0), y(nz * ncols, c.nbdirs, c.nbdirs0);
    x.fill(0.0);
    y.fill(0.0);
    for (int j = 0; j < ncols; ++j)
      for (int r = 0; r < nz; ++r) dv::copy(x.quad().at(r + nz * j, k), want.cquad().at(c.list[r] - 1 + neq * j, k), k);
    SHIFT_RIGHT_DV_DV(x.pv(), x.pd0(), x.pd(), x.pdd(), nz, ncols, neq, y.pv(), y.pd0(), y.pd(), y.pdd(), c.nbdirs,
                      c.nbdirs0);
    for (int j = 0; j < ncols; ++j)
      for (int r = 0; r < nz; ++r) dv::copy(want.quad().at(c.list[r] - 1 + neq * j, k), y.cquad().at(r + nz * j, k), k);

    shift_rows::RowShift shift;
    ASSERT_TRUE(shift.acquire(nz, neq, k));
    shift.apply(hw.quad(), neq, c.list.data(), nz, k);
    expect_same_quad(hw, want);
  }
}

// ---- exact_shift ----

// One exact_shift problem: hw (neq × 3·neq) and qmat (qrows × 2·neq) with their companions. qmat
// is followed by one spare column of sentinels, so a write past its last row would show.
struct ExactShift {
  int neq, qrows, qcols, nbdirs, nbdirs0;
  TestQuad hw, qmat;
  int iq = 0, nexact = -1;
  std::string out;

  ExactShift(const std::vector<std::vector<double>>& rows, int qrows_, int nbdirs_ = 2, int nbdirs0_ = 1,
             unsigned seed = 1)
      : neq(int(rows.size())),
        qrows(qrows_),
        qcols(2 * neq),
        nbdirs(nbdirs_),
        nbdirs0(nbdirs0_),
        hw(3 * neq * neq, nbdirs, nbdirs0),
        qmat(qrows * (qcols + 1), nbdirs, nbdirs0) {
    std::mt19937 rng(seed);
    hw.randomize(rng);
    qmat.randomize(rng, 10, 20);
    for (int i = 0; i < neq; ++i)
      for (int j = 0; j < 3 * neq; ++j) hw.v[i + neq * j] = rows[i][j];
  }
  double& h(int i, int j) { return hw.v[(i - 1) + neq * (j - 1)]; }
  double& q(int i, int j) { return qmat.v[(i - 1) + qrows * (j - 1)]; }
  std::vector<double> hw_row(int i) const {
    std::vector<double> r;
    for (int j = 0; j < 3 * neq; ++j) r.push_back(hw.v[(i - 1) + neq * j]);
    return r;
  }
  std::vector<double> q_row(int i) const {
    std::vector<double> r;
    for (int j = 0; j < qcols; ++j) r.push_back(qmat.v[(i - 1) + qrows * j]);
    return r;
  }
  void run() {
    OutputCapture captured_out;
    exact_shift(hw.pv(), hw.pd0(), hw.pd(), hw.pdd(), qmat.pv(), qmat.pd0(), qmat.pd(), qmat.pdd(), iq, qrows, qcols,
                neq, nexact, nbdirs, nbdirs0);
    out = captured_out.text();
  }
  // The entry of a caller that knows qmat holds +0.0 throughout (Target::zeros), or knows zeros of
  // hw (hw_known).
  void run_into_zeros(sparing::Target target = sparing::Target::zeros, dv::ZeroMask* hw_known = nullptr,
                      dv::ZeroMask* qmat_known = nullptr) {
    OutputCapture captured_out;
    exact_shift(hw.pv(), hw.pd0(), hw.pd(), hw.pdd(), qmat.pv(), qmat.pd0(), qmat.pd(), qmat.pdd(), iq, qrows, qcols,
                neq, nexact, nbdirs, nbdirs0, target, hw_known, qmat_known);
    out = captured_out.text();
  }
  // Elements of value 0.0 that hold +0.0 in every member: every other one, and one that holds −0.0
  // (so that it is no +0.0 element).
  void clear_zero_elements() {
    bool negative = false;
    for (int e = 0; e < 3 * neq * neq; ++e)
      if (hw.v[e] == 0.0 && e % 2 == 0) {
        hw.zero_element(e);
        if (!negative) hw.v[e] = -0.0;
        negative = true;
      }
  }
};

using Rows = std::vector<std::vector<double>>;
// Rows 1 and 2 have zero lead blocks, row 2 a zero current block as well.
const Rows kTwoPasses = {
    {1, 2, 3, 4, 5, 6, 0, 0, 0}, {7, 8, 9, 0, 0, 0, 0, 0, 0}, {1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7, 8, 9.5}};

bool all_zero(const std::vector<double>& a, std::size_t from = 0, std::size_t to = std::string::npos) {
  for (std::size_t i = from; i < std::min(to, a.size()); ++i)
    if (a[i] != 0.0) return false;
  return true;
}

TEST(ExactShift, RowWithZeroLeadAndCurrentBlocksIsShiftedInASecondPass) {
  ExactShift t(kTwoPasses, 3);
  t.run();
  EXPECT_EQ(t.out, "");
  EXPECT_EQ(t.iq, 3);
  EXPECT_EQ(t.nexact, 3);
  EXPECT_EQ(t.q_row(1), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(t.q_row(2), (std::vector<double>{7, 8, 9, 0, 0, 0}));
  EXPECT_EQ(t.q_row(3), (std::vector<double>{0, 0, 0, 7, 8, 9}));
  EXPECT_EQ(t.hw_row(1), (std::vector<double>{0, 0, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(t.hw_row(2), (std::vector<double>{0, 0, 0, 0, 0, 0, 7, 8, 9}));
  EXPECT_EQ(t.hw_row(3), kTwoPasses[2]);
}

// Companions of the outputs against central differences of value-only runs on the bilinear
// family of hw whose derivatives at 0 are its companions. Exact zeros of hw are kept in the
// family, so the same rows are flagged at every point; the outputs, copies of family values, are
// then bilinear in (s, t) and the differences exact up to the rounding of forming the family (a
// few ulps of 1 divided by h).
void expect_companions_travel(const Rows& rows, int qrows, int nbdirs, int nbdirs0) {
  ExactShift t(rows, qrows, nbdirs, nbdirs0, 11);
  for (int e = 0; e < t.hw.elems; ++e)
    if (t.hw.v[e] == 0.0) t.hw.zero_element(e);
  const TestQuad hw0 = t.hw, q0 = t.qmat;
  t.run();
  const std::size_t qelems = std::size_t(qrows) * t.qcols;

  auto outputs_at = [&](int q, double s, int p, double tt) {
    ExactShift f(rows, qrows, 0, 0);
    for (int e = 0; e < hw0.elems; ++e) f.hw.v[e] = hw0.bilinear_at(e, q, s, p, tt);
    f.qmat.v = q0.v;
    f.run();
    EXPECT_EQ(f.iq, t.iq);
    Values all = f.hw.v;
    all.insert(all.end(), f.qmat.v.begin(), f.qmat.v.begin() + qelems);
    return all;
  };
  auto exact = [&](int q, int p) {
    std::vector<HD> all = t.hw.hd_all(q, p);
    const std::vector<HD> filled = t.qmat.hd_all(q, p);
    all.insert(all.end(), filled.begin(), filled.begin() + qelems);
    return all;
  };
  expect_companions_match_differences(nbdirs, nbdirs0, exact, outputs_at, 0.25, 1e-13, 1e-13);
}

TEST(ExactShift, CompanionsTravelWithTheValues) {
  expect_companions_travel(kTwoPasses, 3, 2, 1);
  expect_companions_travel(kTwoPasses, 3, 1, 3);
  // Rows that do not fit stay in hw with their companions; the qmat rows not filled keep zero companions.
  expect_companions_travel({{1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0}}, 2, 2, 2);
  expect_companions_travel({{1, 2, 3, 4, 0, 0}, {5, 6, 7, 8, 9, 1}}, 2, 2, 1);
}

TEST(ExactShift, ZeroThresholdAndNaNLeadBlocks) {
  const double above = std::nextafter(1.0E-10, 1.0);
  ExactShift t({{1, 2, 3, 4, 5, 6, 1.0E-10, 0, 0}, {1, 1, 1, 1, 1, 1, 0, above, 0}, {2, 2, 2, 2, 2, 2, 0, 0, kNaN}}, 3);
  t.run();
  EXPECT_EQ(t.nexact, 1);
  EXPECT_EQ(t.iq, 1);
  EXPECT_EQ(t.q_row(1), (std::vector<double>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(t.hw_row(1), (std::vector<double>{0, 0, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(t.hw_row(2)[7], above);
  EXPECT_TRUE(std::isnan(t.h(3, 9)));
}

TEST(ExactShift, NoZeroLeadRowLeavesValuesAndZeroesCompanions) {
  ExactShift t({{1, 2, 3, 4, 5, 6, 0, 0, 1}, {1, 1, 1, 1, 1, 1, 1, 0, 0}, {2, 2, 2, 2, 2, 2, 0, 2, 0}}, 3);
  t.iq = 1;
  const TestQuad hw0 = t.hw, q0 = t.qmat;
  t.run();
  EXPECT_EQ(t.nexact, 0);
  EXPECT_EQ(t.iq, 1);
  EXPECT_EQ(t.hw.v, hw0.v);
  EXPECT_EQ(t.hw.d0, hw0.d0);
  EXPECT_EQ(t.hw.d, hw0.d);
  EXPECT_EQ(t.hw.dd, hw0.dd);
  EXPECT_EQ(t.qmat.v, q0.v);
  const std::size_t qelems = std::size_t(t.qrows) * t.qcols;
  EXPECT_TRUE(all_zero(t.qmat.d0, 0, qelems * t.nbdirs0));
  EXPECT_TRUE(all_zero(t.qmat.d, 0, qelems * t.nbdirs));
  EXPECT_TRUE(all_zero(t.qmat.dd, 0, qelems * t.nbdirs * t.nbdirs0));
  EXPECT_EQ(t.qmat.d0[qelems * t.nbdirs0], q0.d0[qelems * t.nbdirs0]);  // the sentinel column
}

TEST(ExactShift, OneZeroRowFillsOnlyTheFirstQmatRow) {
  ExactShift t({{1, 2, 3, 4, 5, 6, 1, 1, 1}, {7, 8, 9, 1, 2, 3, 0, 0, 0}, {2, 2, 2, 2, 2, 2, 0, 2, 0}}, 3);
  const TestQuad q0 = t.qmat, hw0 = t.hw;
  t.run();
  EXPECT_EQ(t.nexact, 1);
  EXPECT_EQ(t.q_row(1), (std::vector<double>{7, 8, 9, 1, 2, 3}));
  for (int i = 2; i <= 3; ++i)
    for (int j = 1; j <= t.qcols; ++j) EXPECT_EQ(t.q(i, j), q0.v[(i - 1) + 3 * (j - 1)]);
  // Companion rows 2 and 3 are zero, row 1 holds those of hw row 2.
  for (int j = 0; j < t.qcols; ++j) {
    for (int i = 0; i < 3; ++i) {
      const HD got = t.qmat.hd(i + 3 * j, 0, 1), want = i == 0 ? hw0.hd(1 + 3 * j, 0, 1) : HD(0.0);
      EXPECT_EQ(got.e1, want.e1);
      EXPECT_EQ(got.e2, want.e2);
      EXPECT_EQ(got.e12, want.e12);
    }
  }
}

TEST(ExactShift, RowsThatDoNotFitAreNeitherAppendedNorShifted) {
  struct Case {
    Rows rows;
    int qrows, iq_in, iq_out;
  };
  const Case cases[] = {
      // A row zero throughout is flagged after every shift; the loop ends when qmat is full.
      {{{1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0}}, 2, 0, 2},
      {{{1, 2, 3, 4, 5, 6}, {0, 0, 0, 0, 0, 0}}, 2, 2, 2},
      // Two zero lead rows with room for one.
      {{{1, 2, 3, 4, 0, 0}, {5, 6, 7, 8, 0, 0}}, 2, 1, 1},
  };
  for (const Case& c : cases) {
    ExactShift t(c.rows, c.qrows);
    t.iq = c.iq_in;
    const TestQuad q0 = t.qmat;
    const std::vector<double> row1 = t.hw_row(1);
    t.run();
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.iq, c.iq_out);
    EXPECT_EQ(t.nexact, c.iq_out - c.iq_in);
    if (c.iq_out == c.iq_in) {
      EXPECT_EQ(t.qmat.v, q0.v);
    }
    EXPECT_EQ(t.hw_row(1), row1);
    const std::size_t sentinels = std::size_t(t.qrows) * t.qcols;
    EXPECT_EQ(std::vector<double>(t.qmat.v.begin() + sentinels, t.qmat.v.end()),
              std::vector<double>(q0.v.begin() + sentinels, q0.v.end()));
  }
}

TEST(ExactShift, AcquisitionFailures) {
  // Acquisitions in order: flags (1), lead-block copy (2); each pass its index list, then X and Y
  // with four members each (3..11 in the first pass, 12..20 in the second).
  struct Case {
    int fail_at, iq;
    std::vector<double> hw_row2;
  };
  const std::vector<double> row2_in = kTwoPasses[1], row2_once = {0, 0, 0, 7, 8, 9, 0, 0, 0};
  const Case cases[] = {{1, 0, row2_in},  {2, 0, row2_in},    {3, 0, row2_in},   {4, 2, row2_in},
                        {11, 2, row2_in}, {12, 2, row2_once}, {13, 3, row2_once}};
  for (const Case& c : cases) {
    ExactShift t(kTwoPasses, 3);
    const TestQuad q0 = t.qmat;
    work::fail_acquisition_in(c.fail_at);
    t.run();
    work::fail_acquisition_in(0);
    SCOPED_TRACE(c.fail_at);
    EXPECT_EQ(t.out, " In exact_shift: Could not allocate memory \r\n");
    EXPECT_EQ(t.iq, c.iq);
    EXPECT_EQ(t.nexact, c.iq);
    EXPECT_EQ(t.hw_row(2), c.hw_row2);
    for (int i = c.iq; i < t.qrows; ++i)
      for (int j = 0; j < t.qcols; ++j) {
        const int e = i + t.qrows * j;
        EXPECT_EQ(t.qmat.v[e], q0.v[e]);
        for (int qq = -1; qq < t.nbdirs0; ++qq)
          for (int p = -1; p < t.nbdirs; ++p) {
            if (qq < 0 && p < 0) continue;
            const HD g = t.qmat.hd(e, qq, p);
            // Without the flag vector the second-set companion is left as it came in.
            const double want_d = c.fail_at <= 2 ? q0.hd(e, qq, p).e2 : 0.0;
            EXPECT_EQ(g.e1, 0.0);
            EXPECT_EQ(g.e2, want_d);
            EXPECT_EQ(g.e12, 0.0);
          }
      }
  }
}

}  // namespace

namespace {

// One problem of the tests below: hw's rows, qmat's row count, the rows already in qmat, and the
// direction counts.
struct ShiftCase {
  Rows rows;
  int qrows, iq, nbdirs, nbdirs0;
};

// Told that qmat holds +0.0 throughout, exact_shift leaves what it leaves without being told, bit
// for bit, whichever acquisition fails (0: none): the same rows of zero lead blocks flagged over
// one or two passes, rows that do not fit, every direction count.
TEST(ExactShift, AQmatKnownZeroGivesThePlainResult) {
  const ShiftCase cases[] = {
      {kTwoPasses, 3, 0, 2, 1},
      {kTwoPasses, 3, 0, 3, 4},
      {kTwoPasses, 3, 0, 0, 0},
      {{{1, 2, 3, 4, 0, 0}, {5, 6, 7, 8, 0, 0}}, 2, 1, 2, 2},
      {{{1, 2, 3, 4, 5, 6, 1, 1, 1}, {7, 8, 9, 1, 2, 3, 0, 0, 0}, {2, 2, 2, 2, 2, 2, 0, 2, 0}}, 3, 0, 1, 2},
  };
  for (const ShiftCase& c : cases)
    for (int fail_at = 0; fail_at <= 22; ++fail_at) {
      SCOPED_TRACE(std::to_string(c.rows.size()) + " rows, nbdirs " + std::to_string(c.nbdirs) + ", fail at " +
                   std::to_string(fail_at));
      ExactShift plain(c.rows, c.qrows, c.nbdirs, c.nbdirs0), known(c.rows, c.qrows, c.nbdirs, c.nbdirs0);
      plain.qmat.fill(0.0);
      known.qmat.fill(0.0);
      plain.iq = known.iq = c.iq;
      work::fail_acquisition_in(fail_at);
      plain.run();
      work::fail_acquisition_in(fail_at);
      known.run_into_zeros();
      work::fail_acquisition_in(0);
      EXPECT_EQ(known.out, plain.out);
      EXPECT_EQ(known.iq, plain.iq);
      EXPECT_EQ(known.nexact, plain.nexact);
      expect_same_quad(known.qmat, plain.qmat);
      expect_same_quad(known.hw, plain.hw);
    }
}

// Told which elements of hw hold +0.0 in every member (all of them, or some), exact_shift leaves what
// it leaves without being told, bit for bit, into qmat of either kind, and every mark still holds
// for hw as the shifts left it.
TEST(ExactShift, AnHwOfKnownZerosGivesThePlainResult) {
  const ShiftCase cases[] = {
      {kTwoPasses, 3, 0, 2, 1},
      {kTwoPasses, 3, 0, 0, 0},
      {{{1, 2, 3, 4, 0, 0}, {5, 0, 7, 8, 0, 0}}, 2, 0, 2, 2},
      {{{1, 2, 0, 4, 5, 0, 1, 1, 1}, {0, 8, 9, 1, 0, 3, 0, 0, 0}, {2, 0, 2, 0, 2, 2, 0, 2, 0}}, 3, 0, 1, 2},
  };
  for (const ShiftCase& c : cases)
    for (sparing::Target target : {sparing::Target::any, sparing::Target::zeros})
      for (int every : {1, 2}) {
        SCOPED_TRACE(std::to_string(c.rows.size()) + " rows, nbdirs " + std::to_string(c.nbdirs) + ", every " +
                     std::to_string(every) + (target == sparing::Target::zeros ? ", qmat zero" : ""));
        ExactShift plain(c.rows, c.qrows, c.nbdirs, c.nbdirs0), known(c.rows, c.qrows, c.nbdirs, c.nbdirs0);
        for (ExactShift* s : {&plain, &known}) {
          s->clear_zero_elements();
          if (target == sparing::Target::zeros) s->qmat.fill(0.0);
          s->iq = c.iq;
        }
        dv::ZeroMask mask = plus_zero_mask(known.hw, every);
        ASSERT_TRUE(mask.any_zero());
        dv::ZeroMask qmat_mask = marks_as_acquired(known.qmat.v.size(), target == sparing::Target::zeros);
        plain.run_into_zeros(target);
        known.run_into_zeros(target, &mask, &qmat_mask);
        EXPECT_EQ(known.out, plain.out);
        EXPECT_EQ(known.nexact, plain.nexact);
        EXPECT_GT(known.nexact, 0);
        expect_told_zeros_change_nothing(known.hw, plain.hw, known.qmat, plain.qmat, mask, qmat_mask);
      }
}

}  // namespace
