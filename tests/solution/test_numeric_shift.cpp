#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "capture.h"
#include "finite_differences.h"
#include "fortran.h"
#include "matrix_utilities.h"
#include "quad_testing.h"
#include "reference_algebra.h"
#include "shifts.h"
#include "work_storage.h"

namespace {

const double kCondn = 1.0E-9;
const std::string kOverflowLines = " \r\n *****  problem in numeric_shift *****\r\n \r\n";
const std::string kAllocationLine = " **** IN NUMERIC_SHIFT():: COULD NOT ALLOCATE MEMORY ****\r\n";

using Rows = std::vector<std::vector<double>>;

// One NUMERIC_SHIFT problem: hw (neq × 3·neq) from rows, random companions, and a qmat of random
// contents (neq × 2·neq) whose changes show.
struct NumericShift {
  int neq, qrows, qcols, nbdirs, nbdirs0;
  TestQuad hw, qmat;
  int iq = 0, nnumeric = -1;
  std::string out;

  NumericShift(const Rows& rows, int nbdirs_ = 2, int nbdirs0_ = 1)
      : neq(int(rows.size())),
        qrows(neq),
        qcols(2 * neq),
        nbdirs(nbdirs_),
        nbdirs0(nbdirs0_),
        hw(3 * neq * neq, nbdirs, nbdirs0),
        qmat(qrows * qcols, nbdirs, nbdirs0) {
    std::mt19937 rng(neq);
    hw.randomize(rng);
    qmat.randomize(rng, 10, 20);
    for (int i = 0; i < neq; ++i)
      for (int j = 0; j < 3 * neq; ++j) hw.v[i + neq * j] = rows[i][j];
  }
  void run(double condn = kCondn, sparing::Target qmat_target = sparing::Target::any, dv::ZeroMask* hw_known = nullptr,
           dv::ZeroMask* qmat_known = nullptr) {
    OutputCapture captured_out;
    NUMERIC_SHIFT(hw.pv(), hw.pd0(), hw.pd(), hw.pdd(), qmat.pv(), qmat.pd0(), qmat.pd(), qmat.pdd(), iq, qrows, qcols,
                  neq, condn, nnumeric, nbdirs, nbdirs0, qmat_target, hw_known, qmat_known);
    out = captured_out.text();
  }
  // Values of row i (1-based) of hw over columns from..to (1-based).
  std::vector<double> hw_row(int i, int from = 1, int to = -1) const {
    return row(hw.v, neq, i, from, to < 0 ? 3 * neq : to);
  }
  std::vector<double> q_row(int i) const { return row(qmat.v, qrows, i, 1, qcols); }
  static std::vector<double> row(const std::vector<double>& a, int ld, int i, int from, int to) {
    std::vector<double> r;
    for (int j = from; j <= to; ++j) r.push_back(a[(i - 1) + ld * (j - 1)]);
    return r;
  }
};

// Uᵀ·hw for the U that DGESVD gives for the lead block of hw (values only, reference BLAS).
std::vector<double> rotated_by_dgesvd(const std::vector<double>& hw, int neq) {
  std::vector<double> a(hw.begin() + 2 * neq * neq, hw.end()), s(neq), u(neq * neq), vt(neq * neq), work(5 * neq);
  int lwork = 5 * neq, info = 0, ncols = 3 * neq;
  dgesvd_("A", "A", &neq, &neq, a.data(), &neq, s.data(), u.data(), &neq, vt.data(), &neq, work.data(), &lwork, &info,
          1, 1);
  std::vector<double> c(hw.size());
  const double one = 1.0, zero = 0.0;
  dgemm_("T", "N", &neq, &ncols, &neq, &one, u.data(), &neq, hw.data(), &neq, &zero, c.data(), &neq, 1, 1);
  return c;
}

// The third lead row is the sum of the first two.
const Rows kSumOfTwo = {
    {1, 0, 0, 0.5, 0.1, 0, 1, 2, 0}, {0, 1, 0, 0.2, 0.3, 0.1, 0, 1, 1}, {0, 0, 1, 0.1, 0.2, 0.3, 1, 3, 1}};
// A lead block of rank 1.
const Rows kRankOne = {
    {1, 0, 0, 0.5, 0.1, 0.2, 1, 2, 3}, {0, 1, 0, 0.3, 0.9, 0.1, 2, 4, 6}, {0, 0, 1, 0.2, 0.4, 0.7, -1, -2, -3}};

TEST(FlagSmallValues, ThresholdIsInclusiveOnTheMagnitudeAndNaNIsNeverFlagged) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double x[] = {kCondn, std::nextafter(kCondn, 1.0), -kCondn, 0.0, nan, 2.0};
  const bool want[] = {true, false, true, true, false, false};
  bool flag[std::size(x)];
  int count = -1;
  FLAG_SMALL_VALUES(x, int(std::size(x)), kCondn, flag, count);
  EXPECT_EQ(count, 3);
  for (std::size_t i = 0; i < std::size(x); ++i) EXPECT_EQ(flag[i], want[i]) << i;
  FLAG_SMALL_VALUES(x, 0, kCondn, flag, count);
  EXPECT_EQ(count, 0);
}

TEST(NumericShift, RotatesAllRowsAndShiftsTheSingularDirections) {
  struct Case {
    Rows rows;
    std::vector<int> shifted;  // ascending, as appended
  };
  for (const Case& c : {Case{kSumOfTwo, {3}}, Case{kRankOne, {2, 3}}}) {
    NumericShift t(c.rows);
    const std::vector<double> rotated = rotated_by_dgesvd(t.hw.v, t.neq);
    t.run();
    EXPECT_EQ(t.out, "");
    const int nz = int(c.shifted.size());
    EXPECT_EQ(t.iq, nz);  // a second pass would have appended more
    EXPECT_EQ(t.nnumeric, nz);
    for (int i = 1; i <= t.neq; ++i) {
      const std::vector<double> want = NumericShift::row(rotated, t.neq, i, 1, 3 * t.neq);
      const auto k = std::find(c.shifted.begin(), c.shifted.end(), i);
      if (k == c.shifted.end()) {
        EXPECT_EQ(t.hw_row(i), want) << "unshifted row " << i;
        continue;
      }
      EXPECT_EQ(t.q_row(1 + int(k - c.shifted.begin())), std::vector<double>(want.begin(), want.begin() + 2 * t.neq));
      std::vector<double> shifted(t.neq, 0.0);
      shifted.insert(shifted.end(), want.begin(), want.begin() + 2 * t.neq);
      EXPECT_EQ(t.hw_row(i), shifted) << "shifted row " << i;
    }
  }
  // The singular direction of kSumOfTwo is (1, 1, −1)/√3, up to its sign.
  NumericShift t(kSumOfTwo);
  t.run();
  const double sign = t.q_row(1)[0] > 0 ? 1.0 : -1.0;
  for (int j = 0; j < t.qcols; ++j) {
    const double want = (kSumOfTwo[0][j] + kSumOfTwo[1][j] - kSumOfTwo[2][j]) / std::sqrt(3.0);
    EXPECT_NEAR(t.q_row(1)[j], sign * want, 1e-15);
  }
}

// A column of hw that holds +0.0 in every member rotates to +0.0; one whose only nonzero bits are a
// −0.0 rotates to +0.0 as well (Uᵀ·hw takes its sums from +0.0); facing companions of U that are
// not finite, a zero column takes their NaNs.
TEST(NumericShift, ZeroColumnsRotateToPlusZeroAndTakeTheNaNsOfU) {
  const int zero_column = 1, negative_zero_column = 4;  // of the lag and the current block
  for (bool finite_u : {true, false}) {
    NumericShift t(kSumOfTwo);
    for (int col : {zero_column, negative_zero_column})
      for (int i = 0; i < t.neq; ++i) t.hw.zero_element(i + t.neq * col);
    t.hw.dd[std::size_t(t.nbdirs0) * t.nbdirs * (1 + t.neq * negative_zero_column) + 1] = -0.0;
    if (!finite_u) t.hw.d0[std::size_t(t.nbdirs0) * (0 + t.neq * 6)] = std::numeric_limits<double>::infinity();
    t.run();
    ASSERT_EQ(t.nnumeric, 1);
    // Row 3 is shifted: its rotated lag and current blocks are the first row of qmat.
    for (int col : {zero_column, negative_zero_column}) {
      std::vector<std::vector<double>> members;
      for (int i = 0; i < 2; ++i) {  // the unshifted rows of hw
        const std::size_t e = i + std::size_t(t.neq) * col;
        members.push_back({t.hw.v[e]});
        members.back().insert(members.back().end(), t.hw.d0.begin() + t.nbdirs0 * e,
                              t.hw.d0.begin() + t.nbdirs0 * (e + 1));
        members.back().insert(members.back().end(), t.hw.dd.begin() + std::size_t(t.nbdirs0) * t.nbdirs * e,
                              t.hw.dd.begin() + std::size_t(t.nbdirs0) * t.nbdirs * (e + 1));
      }
      const std::size_t q = std::size_t(t.qrows) * col;
      members.push_back({t.qmat.v[q]});
      members.back().insert(members.back().end(), t.qmat.dd.begin() + std::size_t(t.nbdirs0) * t.nbdirs * q,
                            t.qmat.dd.begin() + std::size_t(t.nbdirs0) * t.nbdirs * (q + 1));
      bool any_nan = false;
      for (const auto& m : members)
        for (double x : m) {
          if (finite_u) {
            EXPECT_TRUE(same_bits(x, 0.0)) << "column " << col << ": " << x;
          }
          any_nan = any_nan || std::isnan(x);
        }
      if (!finite_u) {
        EXPECT_TRUE(any_nan) << "column " << col;
      }
    }
  }
}

TEST(NumericShift, SingularValueThreshold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double third;  // the lead block is diag(2, 1, third), its singular values exact
    int nnumeric;
  };
  const Case cases[] = {{kCondn, 1}, {std::nextafter(kCondn, 1.0), 0}, {1.0, 0}, {nan, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.third);
    NumericShift t(
        {{1, 0, 0, 0.5, 0.1, 0, 2, 0, 0}, {0, 1, 0, 0.2, 0.3, 0.1, 0, 1, 0}, {0, 0, 1, 0.3, 0.2, 1, 0, 0, c.third}});
    const NumericShift before = t;
    t.run();
    EXPECT_EQ(t.out, "");  // also for the NaN, whose first decomposition fails
    EXPECT_EQ(t.nnumeric, c.nnumeric);
    EXPECT_EQ(t.iq, c.nnumeric);
    if (c.nnumeric == 0) {
      for (auto [got, want] : {std::pair{&t.hw, &before.hw}, std::pair{&t.qmat, &before.qmat}})
        for (auto m : {&TestQuad::v, &TestQuad::d0, &TestQuad::d, &TestQuad::dd}) {
          const std::vector<double>&g = got->*m, &w = want->*m;
          ASSERT_EQ(g.size(), w.size());
          for (std::size_t e = 0; e < g.size(); ++e) EXPECT_TRUE(same_bits(g[e], w[e])) << e;
        }
    }
  }
}

TEST(NumericShift, FlaggedRowsThatDoNotFitLeaveHwRotated) {
  struct Case {
    Rows rows;
    int iq;
  };
  for (const Case& c : {Case{kSumOfTwo, 3}, Case{kRankOne, 2}}) {
    NumericShift t(c.rows);
    t.iq = c.iq;
    const TestQuad q0 = t.qmat;
    const std::vector<double> rotated = rotated_by_dgesvd(t.hw.v, t.neq);
    t.run();
    EXPECT_EQ(t.out, kOverflowLines);
    EXPECT_EQ(t.iq, c.iq);
    EXPECT_EQ(t.nnumeric, 0);
    EXPECT_EQ(t.hw.v, rotated);
    EXPECT_EQ(t.qmat.v, q0.v);
    EXPECT_EQ(t.qmat.d0, q0.d0);
    EXPECT_EQ(t.qmat.d, q0.d);
    EXPECT_EQ(t.qmat.dd, q0.dd);
  }
}

TEST(NumericShift, FailedDecompositionAfterAShiftIsReportedAndTheCallGoesOn) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The shift brings the NaN of the current block into the lead block.
  NumericShift t({{1, 0, 0.5, 0.1, 1, 0}, {0, 1, 0.2, nan, 0, 0}});
  t.run();
  EXPECT_EQ(t.out, " \r\n **** IN NUMERIC_SHIFT_D():: Call to dgesvd() returned info != 0\r\n");
  EXPECT_EQ(t.iq, 1);
  EXPECT_EQ(t.nnumeric, 1);
}

// ---- Companions against finite differences ----

// A smooth hw(θ): its lag and current blocks bilinear in the directions, its lead block L(θ)·R(θ)
// with L, R bilinear and inner dimension neq − nz, so that the lead block keeps its rank and the
// singular directions move smoothly. The companions of hw are the derivatives at θ = 0.
struct SmoothHw {
  int neq, nz, nbdirs, nbdirs0;
  TestQuad hw, l, r;
  SmoothHw(int neq_, int nz_, int nbdirs_, int nbdirs0_)
      : neq(neq_),
        nz(nz_),
        nbdirs(nbdirs_),
        nbdirs0(nbdirs0_),
        hw(3 * neq * neq, nbdirs, nbdirs0),
        l(neq * (neq - nz), nbdirs, nbdirs0),
        r((neq - nz) * neq, nbdirs, nbdirs0) {
    std::mt19937 rng(17 * neq + nz);
    hw.randomize(rng);
    l.randomize(rng);
    r.randomize(rng);
    // The lead block is the last neq² elements of hw, in the same order as a neq × neq matrix.
    const int lead = 2 * neq * neq, inner = neq - nz;
    MATMUL_DV_DV(l.pv(), l.pd0(), l.pd(), l.pdd(), neq, inner, r.pv(), r.pd0(), r.pd(), r.pdd(), neq, hw.pv() + lead,
                 hw.pd0() + lead * nbdirs0, hw.pd() + lead * nbdirs, hw.pdd() + lead * nbdirs * nbdirs0, nbdirs,
                 nbdirs0);
  }
  // hw at s along first-set direction q and t along second-set direction p (−1: none).
  std::vector<double> at(int q, double s, int p, double t) const {
    auto point = [&](const TestQuad& x) {
      std::vector<double> out(x.elems);
      for (int e = 0; e < x.elems; ++e) out[e] = x.bilinear_at(e, q, s, p, t);
      return out;
    };
    std::vector<double> out = point(hw);
    const int lead = 2 * neq * neq, inner = neq - nz;
    const std::vector<double> product = ref::matmul(point(l), point(r), neq, inner, neq);
    std::copy(product.begin(), product.end(), out.begin() + lead);
    return out;
  }
};

// The orthogonal projector Yᵀ·(Y·Yᵀ)⁻¹·Y (m × m) onto the row space of the k × m matrix Y: it
// does not depend on which basis of that space the rows are, so it can be compared across the
// different rotations that separate decompositions choose.
template <class T>
std::vector<T> row_space_projector(const std::vector<T>& y, int k, int m) {
  const std::vector<T> gram_inverse = ref::gauss_jordan_inverse(ref::matmul(y, y, k, m, k, false, true), k);
  return ref::matmul(y, ref::matmul(gram_inverse, y, k, k, m), m, k, m, true);
}

// The three row spaces that the shift defines: the appended qmat rows, the rows of hw left in
// place and the shifted rows of hw; their projectors, one after the other.
template <class T>
std::vector<T> shift_projectors(const std::vector<T>& hw, const std::vector<T>& qmat, int neq, int nz) {
  auto rows = [neq](const std::vector<T>& a, int first, int count, int cols) {
    return ref::block(a, neq, first, 0, count, cols);
  };
  const int r = neq - nz;
  std::vector<T> all = row_space_projector(rows(qmat, 0, nz, 2 * neq), nz, 2 * neq);
  for (const auto& p : {row_space_projector(rows(hw, 0, r, 3 * neq), r, 3 * neq),
                        row_space_projector(rows(hw, r, nz, 3 * neq), nz, 3 * neq)})
    all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The shift of one pass is carried out on a smooth hw(θ); the routine's companions, pushed through
// the projectors in hyper-dual arithmetic, are compared with differences of value-only runs.
// With h = 1e-3 the extrapolated truncation error is O(h⁴) times fifth derivatives of the
// projectors, and rounding is about ε/h (first order) and ε/h² (mixed) times the conditioning of
// the decompositions; the errors seen are below 2e-10 and 1.2e-8, so 1e-7 and 1e-5 leave a wide
// margin while a wrong companion term (of order 1) fails at once.
TEST(NumericShift, CompanionsAreTheDerivativesOfTheShiftedRowSpaces) {
  const int nbdirs = 1, nbdirs0 = 2;
  // With neq = 7 the rotation forms its 21 columns in two panels, the second one short.
  for (auto [neq, nz] : {std::pair{3, 1}, std::pair{4, 2}, std::pair{7, 2}}) {
    SCOPED_TRACE(testing::Message() << "neq=" << neq << " nz=" << nz);
    const SmoothHw smooth(neq, nz, nbdirs, nbdirs0);
    NumericShift t(Rows(neq, std::vector<double>(3 * neq)), nbdirs, nbdirs0);
    t.hw = smooth.hw;
    t.run();
    ASSERT_EQ(t.nnumeric, nz);

    auto projectors_at = [&](int q, double s, int p, double tt) {
      NumericShift f(Rows(neq, std::vector<double>(3 * neq)), 0, 0);
      f.hw.v = smooth.at(q, s, p, tt);
      f.run();
      EXPECT_EQ(f.nnumeric, nz);
      return shift_projectors(f.hw.v, f.qmat.v, neq, nz);
    };
    auto projectors_hd = [&](int q, int p) {
      return shift_projectors(t.hw.hd_all(q, p), t.qmat.hd_all(q, p), neq, nz);
    };
    expect_companions_match_differences(nbdirs, nbdirs0, projectors_hd, projectors_at, 1e-3, 1e-7, 1e-5);
  }
}

// Every acquisition in turn fails once, until the call acquires no more. Each failure writes
// exactly one line. A failure to get the storage of the derivatives of U lets the pass go on
// with the same values; any other leaves qmat untouched and counts nothing. The first
// acquisition past the last is the call without failure.
TEST(NumericShift, EveryAcquisitionFailureIsReportedOnce) {
  const std::string svd_line = " ERROR in svd_vask_analytical_2deriv(): Could not allocate memory\r\n";
  NumericShift clean(kSumOfTwo);
  clean.run();
  ASSERT_EQ(clean.out, "");
  int allocation_failures = 0, svd_failures = 0;
  bool past_the_last = false;
  for (int n = 1; n < 200 && !past_the_last; ++n) {
    SCOPED_TRACE(n);
    NumericShift t(kSumOfTwo);
    const NumericShift before = t;
    work::fail_acquisition_in(n);
    t.run();
    work::fail_acquisition_in(0);
    if (t.out.empty()) {
      past_the_last = true;
      EXPECT_EQ(t.iq, clean.iq);
      EXPECT_EQ(t.nnumeric, clean.nnumeric);
      expect_same_quad(t.qmat, clean.qmat);
      expect_same_quad(t.hw, clean.hw);
    } else if (t.out == svd_line) {
      ++svd_failures;
      EXPECT_EQ(t.iq, clean.iq);
      EXPECT_EQ(t.nnumeric, clean.nnumeric);
      EXPECT_EQ(t.qmat.v, clean.qmat.v);
      EXPECT_EQ(t.hw.v, clean.hw.v);
    } else {
      ++allocation_failures;
      EXPECT_EQ(t.out, kAllocationLine);
      EXPECT_EQ(t.iq, 0);
      EXPECT_EQ(t.nnumeric, 0);
      expect_same_quad(t.qmat, before.qmat);
      if (n == 1) expect_same_quad(t.hw, before.hw);
    }
  }
  EXPECT_TRUE(past_the_last);
  EXPECT_GT(svd_failures, 0);
  EXPECT_GT(allocation_failures, 0);
}

// Flagged rows that take exactly the rows of qmat still free are appended and shifted as usual,
// leaving qmat full; the rows filled before keep every member.
TEST(NumericShift, FlaggedRowsThatExactlyFillQmatAreShifted) {
  struct Case {
    Rows rows;
    int iq;
    std::vector<int> shifted;  // ascending, as appended
  };
  for (const Case& c : {Case{kSumOfTwo, 2, {3}}, Case{kRankOne, 1, {2, 3}}}) {
    SCOPED_TRACE(c.iq);
    NumericShift t(c.rows);
    t.iq = c.iq;
    const TestQuad q0 = t.qmat;
    const std::vector<double> rotated = rotated_by_dgesvd(t.hw.v, t.neq);
    t.run();
    EXPECT_EQ(t.out, "");
    EXPECT_EQ(t.iq, t.qrows);
    EXPECT_EQ(t.nnumeric, int(c.shifted.size()));
    for (int e = 0; e < t.qrows * t.qcols; ++e) {
      if (e % t.qrows < c.iq) {
        EXPECT_TRUE(same_element(t.qmat, q0, e)) << e;
      }
    }
    for (std::size_t k = 0; k < c.shifted.size(); ++k) {
      const int row = c.shifted[k], qrow = c.iq + 1 + int(k);
      const std::vector<double> want = NumericShift::row(rotated, t.neq, row, 1, 2 * t.neq);
      EXPECT_EQ(t.q_row(qrow), want);
      EXPECT_EQ(t.hw_row(row, 1, t.neq), std::vector<double>(t.neq, 0.0));
      EXPECT_EQ(t.hw_row(row, t.neq + 1), want);
      // The appended row carries the companions of the rotated row, which the shift moved right.
      for (int j = 0; j < t.qcols; ++j) {
        const int eq = (qrow - 1) + t.qrows * j, eh = (row - 1) + t.neq * (t.neq + j);
        for (int q = -1; q < t.nbdirs0; ++q)
          for (int p = -1; p < t.nbdirs; ++p) {
            const HD a = t.qmat.hd(eq, q, p), b = t.hw.hd(eh, q, p);
            EXPECT_TRUE(same_bits(a.e1, b.e1) && same_bits(a.e2, b.e2) && same_bits(a.e12, b.e12))
                << "row " << qrow << " column " << j + 1 << " q=" << q << " p=" << p;
          }
      }
    }
  }
}

}  // namespace

namespace {

// Told that the rows of qmat below iq hold +0.0, NUMERIC_SHIFT leaves what it leaves without being
// told, bit for bit, whichever acquisition fails (0: none); the rows above iq hold other numbers.
TEST(NumericShift, QmatRowsKnownZeroGiveThePlainResult) {
  struct Case {
    Rows rows;
    int iq, nbdirs, nbdirs0;
  };
  const Case cases[] = {{kSumOfTwo, 0, 2, 1}, {kSumOfTwo, 2, 3, 2}, {kRankOne, 0, 1, 3}, {kRankOne, 1, 0, 0}};
  for (const Case& c : cases) {
    int fail_at = 0;
    for (bool failed = true; failed && fail_at < 200; ++fail_at) {
      SCOPED_TRACE("iq " + std::to_string(c.iq) + ", nbdirs " + std::to_string(c.nbdirs) + ", fail at " +
                   std::to_string(fail_at));
      NumericShift plain(c.rows, c.nbdirs, c.nbdirs0);
      for (int e = 0; e < plain.qrows * plain.qcols; ++e)
        if (e % plain.qrows >= c.iq) plain.qmat.zero_element(e);
      plain.iq = c.iq;
      NumericShift known = plain;
      work::fail_acquisition_in(fail_at);
      plain.run();
      work::fail_acquisition_in(fail_at);
      known.run(kCondn, sparing::Target::zeros);
      work::fail_acquisition_in(0);
      failed = fail_at == 0 || !plain.out.empty();
      EXPECT_EQ(known.out, plain.out);
      EXPECT_EQ(known.iq, plain.iq);
      EXPECT_EQ(known.nnumeric, plain.nnumeric);
      expect_same_quad(known.qmat, plain.qmat);
      expect_same_quad(known.hw, plain.hw);
    }
    EXPECT_GT(fail_at, 5);
  }
}

// Told which elements of hw hold +0.0 in every member (all of them, or some), NUMERIC_SHIFT leaves
// what it leaves without being told, bit for bit, into qmat of either kind, and every mark still holds
// for hw as the rotations and shifts left it: with whole columns of zeros that are not rotated, and
// with a NaN among the lead block's companions, which every column takes, and over two rounds, the
// second decomposing a lead block that a known zero entered with the shift.
TEST(NumericShift, AnHwOfKnownZerosGivesThePlainResult) {
  const Rows zero_columns = {
      {1, 0, 0, 0.5, 0, 0, 1, 2, 0}, {0, 1, 0, 0.2, 0, 0, 0, 1, 1}, {0, 0, 1, 0.1, 0, 0, 1, 3, 1}};
  // Row 3 is the sum of rows 1 and 2 in the current and lead blocks, whose third columns are zero
  // and nonzero: the row shifted in the first round brings a known zero into the lead block.
  const Rows two_rounds = {
      {1, 0, 0, 0.5, 0.1, 0, 1, 2, 0}, {0, 1, 0, 0.2, 0.3, 0, 0, 1, 1}, {0, 0, 1, 0.7, 0.4, 0, 1, 3, 1}};
  struct Case {
    Rows rows;
    int nbdirs, nbdirs0;
    bool nan_in_lead;
  };
  const Case cases[] = {{kSumOfTwo, 2, 1, false},   {kRankOne, 1, 3, false},     {zero_columns, 2, 2, false},
                        {zero_columns, 2, 2, true}, {zero_columns, 0, 0, false}, {two_rounds, 2, 1, false}};
  for (const Case& c : cases)
    for (sparing::Target target : {sparing::Target::any, sparing::Target::zeros})
      for (int every : {1, 3}) {
        SCOPED_TRACE("nbdirs " + std::to_string(c.nbdirs) + ", every " + std::to_string(every) +
                     (c.nan_in_lead ? ", NaN" : "") + (target == sparing::Target::zeros ? ", qmat zero" : ""));
        NumericShift plain(c.rows, c.nbdirs, c.nbdirs0);
        const int elems = 3 * plain.neq * plain.neq;
        for (int e = 0; e < elems; ++e)
          if (plain.hw.v[e] == 0.0 && (e >= plain.neq * plain.neq || e % 4 != 1)) plain.hw.zero_element(e);
        if (c.nan_in_lead) plain.hw.d[std::size_t(c.nbdirs) * (elems - 1)] = std::nan("");
        if (target == sparing::Target::zeros) plain.qmat.fill(0.0);
        NumericShift known = plain;
        dv::ZeroMask mask = plus_zero_mask(known.hw, every);
        ASSERT_TRUE(mask.any_zero());
        dv::ZeroMask qmat_mask = marks_as_acquired(known.qmat.v.size(), target == sparing::Target::zeros);
        plain.run(kCondn, target);
        known.run(kCondn, target, &mask, &qmat_mask);
        EXPECT_EQ(known.out, plain.out);
        EXPECT_EQ(known.nnumeric, plain.nnumeric);
        EXPECT_GT(known.nnumeric, 0);
        expect_told_zeros_change_nothing(known.hw, plain.hw, known.qmat, plain.qmat, mask, qmat_mask);
      }
}

}  // namespace
