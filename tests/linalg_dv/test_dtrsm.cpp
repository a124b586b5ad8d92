#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <tuple>

#include "dtrsm_dv_dv.h"
#include "fortran.h"
#include "illegal_argument.h"
#include "quad_testing.h"
#include "reference_algebra.h"
#include "work_storage.h"

namespace {

bool letter_is(const char* option, char c) { return (option[0] | 0x20) == (c | 0x20); }

// One triangular solve with its arrays; A random with a dominant diagonal, B random.
struct TrsmSetup {
  const char *side, *uplo, *transa, *diag;
  int m, n, nbdirs, nbdirs0;
  double alpha;
  int ka, lda, ldb;
  TestQuad a, b;

  TrsmSetup(const char* side_, const char* uplo_, const char* transa_, const char* diag_, int m_, int n_, double alpha_,
            unsigned seed, int nbdirs_ = 2, int nbdirs0_ = 3)
      : side(side_),
        uplo(uplo_),
        transa(transa_),
        diag(diag_),
        m(m_),
        n(n_),
        nbdirs(nbdirs_),
        nbdirs0(nbdirs0_),
        alpha(alpha_) {
    ka = letter_is(side, 'L') ? m : n;
    lda = ka + 2;
    ldb = m + 3;
    a = TestQuad(lda * std::max(ka, 1), nbdirs, nbdirs0);
    b = TestQuad(ldb * std::max(n, 1), nbdirs, nbdirs0);
    std::mt19937 rng(seed);
    a.randomize(rng);
    b.randomize(rng);
    // Off-diagonal values of order 1/ka keep even the unit-diagonal systems well conditioned.
    std::uniform_real_distribution<double> u(2.0, 3.0);
    for (int j = 0; j < ka; ++j)
      for (int i = 0; i < ka; ++i) a.v[i + lda * j] = i == j ? (i % 2 ? -1 : 1) * u(rng) : a.v[i + lda * j] * 2.0 / ka;
  }
  void run() {
    DTRSM_DV_DV(side, uplo, transa, diag, m, n, alpha, a.pv(), a.pd0(), a.pd(), a.pdd(), lda, b.pv(), b.pd0(), b.pd(),
                b.pdd(), ldb, nbdirs, nbdirs0);
  }
  std::vector<double> reference_values(const TestQuad& b0) const {
    std::vector<double> out = b0.v;
    dtrsm_(side, uplo, transa, diag, &m, &n, &alpha, a.v.data(), &lda, out.data(), &ldb, 1, 1, 1, 1);
    return out;
  }
  // op(A) as a dense hyper-dual matrix of order ka: only the named triangle, unit diagonal exact.
  std::vector<HD> op_a(int q, int p) const {
    const bool upper = letter_is(uplo, 'U'), trans = !letter_is(transa, 'N'), unit = letter_is(diag, 'U');
    std::vector<HD> t(std::size_t(ka) * ka, HD(0.0));
    for (int j = 0; j < ka; ++j)
      for (int i = 0; i < ka; ++i) {
        const bool in_triangle = upper ? i <= j : i >= j;
        if (!in_triangle) continue;
        const HD x = (i == j && unit) ? HD(1.0) : a.hd(i + lda * j, q, p);
        (trans ? t[j + ka * i] : t[i + ka * j]) = x;
      }
    return t;
  }
  // X solving op(A)·X = ALPHA·B or X·op(A) = ALPHA·B (that is op(A)ᵀ·Xᵀ = ALPHA·Bᵀ) by the
  // reference dense solve on hyper-duals; the rows of B beyond M are left as they are.
  std::vector<HD> reference(const TestQuad& b0, int q, int p) const {
    const std::vector<HD> t = op_a(q, p);
    std::vector<HD> out = b0.hd_all(q, p), rhs = ref::block(out, ldb, 0, 0, m, n);
    for (HD& x : rhs) x = HD(alpha) * x;
    const std::vector<HD> x =
        letter_is(side, 'L')
            ? ref::solve(t, rhs, ka, n)
            : ref::transpose(ref::solve(ref::transpose(t, ka, ka), ref::transpose(rhs, m, n), ka, m), n, m);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) out[i + ldb * j] = x[i + m * j];
    return out;
  }
};

void expect_rows_beyond_m_unchanged(const TrsmSetup& s, const TestQuad& b0) {
  for (int j = 0; j < s.n; ++j)
    for (int i = s.m; i < s.ldb; ++i)
      for (int q = 0; q < s.nbdirs0; ++q)
        for (int p = 0; p < s.nbdirs; ++p) {
          const HD got = s.b.hd(i + s.ldb * j, q, p), want = b0.hd(i + s.ldb * j, q, p);
          ASSERT_TRUE(same_bits(got.v, want.v) && same_bits(got.e1, want.e1) && same_bits(got.e2, want.e2) &&
                      same_bits(got.e12, want.e12));
        }
}

void expect_values_equal(const std::vector<double>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t e = 0; e < got.size(); ++e) ASSERT_TRUE(same_bits(got[e], want[e])) << "element " << e;
}

// Runs the solve: values bit for bit as the reference dtrsm_, rows beyond M untouched, companions
// the hyper-dual derivatives.
void run_and_check(TrsmSetup& s) {
  const TestQuad b0 = s.b;
  s.run();
  expect_values_equal(s.b.v, s.reference_values(b0));
  expect_rows_beyond_m_unchanged(s, b0);
  expect_companions(
      s.b, [&](int q, int p) { return s.reference(b0, q, p); }, 1e-12);
}

using TrsmParam = std::tuple<const char*, const char*, const char*, const char*>;
class DtrsmCases : public ::testing::TestWithParam<TrsmParam> {};

TEST_P(DtrsmCases, ValuesBitForBitAndCompanionsAreDerivatives) {
  const auto [side, uplo, transa, diag] = GetParam();
  struct Run {
    int m, n;
    double alpha;
    int nbdirs, nbdirs0;
  };
  for (const Run r : {Run{5, 4, 1.0, 2, 3}, Run{4, 6, -0.75, 2, 3}, Run{1, 3, 2.0, 3, 2}, Run{6, 2, 1.0, 0, 3},
                      Run{3, 5, 1.5, 2, 0}}) {
    TrsmSetup s(side, uplo, transa, diag, r.m, r.n, r.alpha, 11 + r.m * 7 + r.n, r.nbdirs, r.nbdirs0);
    run_and_check(s);
  }
}

INSTANTIATE_TEST_SUITE_P(AllSixteen, DtrsmCases,
                         ::testing::Combine(::testing::Values("L", "r"), ::testing::Values("U", "lower"),
                                            ::testing::Values("N", "t", "Conjugate transpose"),
                                            ::testing::Values("Non-unit", "u")));

TEST(Dtrsm, LargerSystemsOnTheLuPaths) {
  for (auto [uplo, transa, diag] :
       {std::tuple{"L", "N", "U"}, std::tuple{"U", "N", "N"}, std::tuple{"U", "T", "N"}, std::tuple{"L", "T", "U"}}) {
    TrsmSetup s("L", uplo, transa, diag, 40, 30, 1.0, 5, 2, 3);
    const TestQuad b0 = s.b;
    s.run();
    expect_values_equal(s.b.v, s.reference_values(b0));
    expect_companions(
        s.b, [&](int q, int p) { return s.reference(b0, q, p); }, 1e-12);
  }
}

// With many directions a column of B outgrows the cache, and the left solves without transpose run
// in blocks of rows within tiles of columns (43 rows and 19 columns: partial blocks and tiles too).
TEST(Dtrsm, BlockedLeftSolvesAreDerivatives) {
  for (auto [uplo, diag] : {std::pair{"L", "U"}, std::pair{"U", "N"}, std::pair{"L", "N"}, std::pair{"U", "U"}}) {
    TrsmSetup s("L", uplo, "N", diag, 43, 19, -0.5, 8, 17, 13);
    run_and_check(s);
  }
}

// The blocked left solve gives every element the operations of the column-by-column solve in the
// same order, so the two agree bit for bit, also on the exceptional steps: steps passed over (B
// exactly zero facing finite A), steps on companions only (B with a zero value), a division whose
// value underflows to 0.0 after a nonzero guard (its value is still subtracted), and a zero element
// facing a NaN (carried out). The column-by-column solve is what the kernel runs when the storage
// of its blocking cannot be had: the second kernel acquisition of the call, after the flags of the
// steps that may be passed over. Signed zeros show which steps ran: x − 0·a turns −0.0 into +0.0
// for a negative a.
TEST(Dtrsm, BlockedLeftSolvesMatchTheColumnByColumnSolveBitForBit) {
  for (auto [nbdirs, nbdirs0] : {std::pair{16, 16}, std::pair{17, 13}})
    for (const char* uplo : {"L", "U"})
      for (const char* diag : {"N", "U"}) {
        const bool upper = letter_is(uplo, 'U'), unit = letter_is(diag, 'U');
        TrsmSetup s("L", uplo, "N", diag, 43, 19, 1.5, 21, nbdirs, nbdirs0);
        const int ldb = s.ldb, lda = s.lda;
        const std::size_t mixed = std::size_t(nbdirs0) * nbdirs;
        auto row = [&](int step) { return upper ? s.m - 1 - step : step; };
        auto a_at = [&](int step_i, int step_k) { return row(step_i) + lda * row(step_k); };
        auto b_at = [&](int step, int j) { return row(step) + ldb * j; };
        // Column 0: steps 0..11 passed over; step 12's element keeps a −0.0 (unit diagonal).
        for (int step = 0; step < 12; ++step) s.b.zero_element(b_at(step, 0));
        s.b.d0[std::size_t(nbdirs0) * b_at(12, 0)] = -0.0;
        s.b.zero_element(b_at(30, 18));
        s.b.v[b_at(17, 9)] = 0.0;
        // Column 12: step 0 divides 1.5e−320 by 1e10 (non-unit) to 0.0, steps 1..8 have zero values,
        // and the −0.0 value of step 9 meets step 0's value through a negative element of A.
        s.a.v[a_at(0, 0)] = 1e10;
        s.b.v[b_at(0, 12)] = 1e-320;
        for (int step = 1; step < 9; ++step) s.b.v[b_at(step, 12)] = 0.0;
        s.b.v[b_at(9, 12)] = -0.0;
        s.a.v[a_at(9, 0)] = -0.5;
        // Step 20 of column 3 is exactly zero, and the column of A it reads holds a NaN.
        s.b.zero_element(b_at(20, 3));
        s.a.dd[mixed * a_at(25, 20) + 7] = std::nan("");

        TestQuad blocked = s.b;
        s.run();
        std::swap(blocked, s.b);
        work::fail_kernel_acquisition_in(2);
        s.run();
        work::fail_kernel_acquisition_in(0);
        const std::string what = std::string(uplo) + diag + " dirs " + std::to_string(nbdirs);
        EXPECT_TRUE(same_quads(blocked, s.b)) << what;
        EXPECT_FALSE(std::signbit(blocked.v[b_at(9, 12)])) << what;
        if (unit) {
          EXPECT_TRUE(std::signbit(blocked.d0[std::size_t(nbdirs0) * b_at(12, 0)])) << what;
        }
        EXPECT_TRUE(std::isnan(blocked.dd[mixed * b_at(25, 3) + 7])) << what;
      }
}

// With A mostly zero the solve passes over the terms of its zero elements, which adds ±0.0 only, where
// that leaves every bit as it is: the results equal those of the solve that runs every term (its
// flags refused), blocked and column by column, bit for bit. The case holds elements of B with a
// −0.0 that such terms turn into +0.0 (in the value and in a companion), a step whose element is a
// NaN (its zero terms carry the NaN), and an infinity in A.
TEST(Dtrsm, SolvesPassOverTheZerosOfAMostlyZeroTriangle) {
  for (auto [nbdirs, nbdirs0] : {std::pair{16, 16}, std::pair{3, 2}})
    for (const char* uplo : {"L", "U"})
      for (const char* diag : {"N", "U"}) {
        const bool upper = letter_is(uplo, 'U');
        TrsmSetup s("L", uplo, "N", diag, 37, 11, 1.0, 23, nbdirs, nbdirs0);
        const int ldb = s.ldb, lda = s.lda, m = s.m;
        const std::size_t mixed = std::size_t(nbdirs0) * nbdirs;
        std::mt19937 rng(4);
        for (int j = 0; j < m; ++j)
          for (int i = 0; i < m; ++i)
            if (i != j && rng() % 10 < 7) s.a.zero_element(i + lda * j);
        auto row = [&](int step) { return upper ? m - 1 - step : step; };
        // Row of step 5, column 2: a −0.0 value facing the zero terms of every earlier step; the
        // same in a mixed companion of column 4.
        for (int st = 0; st < 5; ++st) {
          s.a.zero_element(row(5) + lda * row(st));
          s.a.v[row(st) + lda * row(st)] = -2.0;  // negative pivots: u·0 = −0.0 for u > 0
        }
        s.b.v[row(5) + ldb * 2] = -0.0;
        s.b.dd[mixed * (row(5) + ldb * 4) + 1] = -0.0;
        s.b.v[row(2) + ldb * 7] = std::nan("");  // step 2 of column 7
        s.a.d[std::size_t(nbdirs) * (row(30) + lda * row(12))] = std::numeric_limits<double>::infinity();
        const TestQuad b0 = s.b;
        s.run();
        const TestQuad passing = s.b;
        for (int refused : {3, 2}) {  // the flags of the zeros of A; the blocking's
          s.b = b0;
          work::fail_kernel_acquisition_in(refused);
          s.run();
          work::fail_kernel_acquisition_in(0);
          EXPECT_TRUE(same_quads(passing, s.b)) << uplo << diag << " dirs " << nbdirs << " refused " << refused;
        }
        EXPECT_FALSE(std::signbit(passing.v[row(5) + ldb * 2])) << uplo << diag;
      }
}

// A guarding element that is exactly 0.0 skips the value work only; its companions still enter.
TEST(Dtrsm, ExactZeroGuardsSkipValuesOnly) {
  struct Case {
    const char *side, *uplo, *transa;
    int i, j;  // the zero element: of B for SIDE "L", of A for SIDE "R"
  };
  const Case cases[] = {
      {"L", "L", "N", 0, 1},  // first row of a forward substitution
      {"L", "U", "N", 3, 2},  // last row of a backward substitution
      {"R", "U", "N", 0, 2},  // A(k, j) above the diagonal
      {"R", "L", "N", 3, 1},  // A(k, j) below the diagonal
      {"R", "U", "T", 1, 3},  // A(j, k) above the diagonal
      {"R", "L", "T", 2, 0},  // A(j, k) below the diagonal
  };
  for (const Case& c : cases)
    for (const char* diag : {"N", "U"}) {
      TrsmSetup s(c.side, c.uplo, c.transa, diag, 4, 4, 1.0, 3);
      TestQuad& z = letter_is(c.side, 'L') ? s.b : s.a;
      const int ld = letter_is(c.side, 'L') ? s.ldb : s.lda;
      z.v[c.i + ld * c.j] = 0.0;
      const TestQuad b0 = s.b;
      s.run();
      expect_values_equal(s.b.v, s.reference_values(b0));
      expect_companions(
          s.b, [&](int q, int p) { return s.reference(b0, q, p); }, 1e-12);
    }
}

// Forward substitution where an intermediate value cancels to exactly 0.0: with
// A = [2 0 0; 1 2 0; 0.5 1 4] and b = (2, 1, 3), x1 = 1 and b2 − 1·1 = 0 before the division.
// Companions: b2d0 = 1, A(2,1)d = 0.5, A(3,2)d0 = 1, the others 0. By hand:
// x2d0 = 1/2, x2d = −0.5/2, x3d0 = −x2d0/4, x3d = −x2d/4, x3dd = −A(3,2)d0·x2d/4.
TEST(Dtrsm, IntermediateExactZeroKeepsItsCompanions) {
  TestQuad a(9, 1, 1), b(3, 1, 1);
  a.v = {2.0, 1.0, 0.5, 0.0, 2.0, 1.0, 0.0, 0.0, 4.0};
  a.d[1] = 0.5;
  a.d0[5] = 1.0;
  b.v = {2.0, 1.0, 3.0};
  b.d0[1] = 1.0;
  DTRSM_DV_DV("L", "L", "N", "N", 3, 1, 1.0, a.pv(), a.pd0(), a.pd(), a.pdd(), 3, b.pv(), b.pd0(), b.pd(), b.pdd(), 3,
              1, 1);
  EXPECT_EQ(b.v, (std::vector<double>{1.0, 0.0, 0.625}));
  EXPECT_EQ(b.d0, (std::vector<double>{0.0, 0.5, -0.125}));
  EXPECT_EQ(b.d, (std::vector<double>{0.0, -0.25, 0.0625}));
  EXPECT_EQ(b.dd, (std::vector<double>{0.0, 0.0, 0.0625}));
}

// A zero guarding element with zero companions skips the value step, as the reference does, but
// facing a NaN that the step reads it is multiplied like any other value: the NaN reaches the
// companions of the rows (left) or the column (right) that the step updates, and those formed from
// them, and nothing else.
TEST(Dtrsm, FullyZeroGuardFacingANaNCarriesItIntoTheCompanions) {
  for (const char* side : {"L", "R"}) {
    const bool left = letter_is(side, 'L');
    TrsmSetup s(side, "L", "N", "N", 3, left ? 1 : 3, 1.0, 9);
    TestQuad& z = left ? s.b : s.a;
    const int e = left ? 0 : 2 + s.lda * 1;  // B(1, 1), or A(3, 2)
    z.v[e] = 0.0;
    for (int x = 0; x < 3; ++x) z.d0[3 * e + x] = 0.0;
    for (int x = 0; x < 2; ++x) z.d[2 * e + x] = 0.0;
    for (int x = 0; x < 6; ++x) z.dd[6 * e + x] = 0.0;
    // What only the guarded step would read: A(2, 1), or the companions of column 3 of B.
    if (left)
      s.a.v[1] = std::nan("");
    else
      for (int i = 0; i < s.m; ++i) s.b.d0[3 * (i + s.ldb * 2)] = std::nan("");
    const int col = left ? 0 : 1;
    const TestQuad b0 = s.b;
    s.run();
    expect_values_equal(s.b.v, s.reference_values(b0));
    for (int i = 0; i < 3; ++i)
      EXPECT_EQ(std::isnan(s.b.d0[3 * (i + s.ldb * col)]), !left || i > 0) << side << " row " << i;
  }
}

TEST(Dtrsm, AlphaZeroClearsTheBlockWithoutReadingA) {
  for (const char* side : {"L", "R"}) {
    TrsmSetup s(side, "U", "N", "N", 3, 4, 0.0, 4);
    s.a.fill(std::nan(""));
    const TestQuad b0 = s.b;
    s.run();
    for (int j = 0; j < s.n; ++j)
      for (int i = 0; i < s.m; ++i)
        for (int q = 0; q < 3; ++q)
          for (int p = 0; p < 2; ++p) {
            const HD h = s.b.hd(i + s.ldb * j, q, p);
            EXPECT_TRUE(h.v == 0.0 && h.e1 == 0.0 && h.e2 == 0.0 && h.e12 == 0.0);
          }
    expect_rows_beyond_m_unchanged(s, b0);
  }
}

TEST(Dtrsm, UnitDiagonalAndOtherTriangleAreNeverRead) {
  for (const char* side : {"L", "R"})
    for (const char* uplo : {"U", "L"})
      for (const char* transa : {"N", "T"}) {
        TrsmSetup clean(side, uplo, transa, "U", 4, 4, 1.0, 6);
        TrsmSetup poisoned = clean;
        for (int j = 0; j < 4; ++j)
          for (int i = 0; i < 4; ++i) {
            const bool read = letter_is(uplo, 'U') ? i < j : i > j;
            if (read) continue;
            const int e = i + clean.lda * j;
            poisoned.a.v[e] = std::nan("");
            for (int x = 0; x < 3; ++x) poisoned.a.d0[3 * e + x] = std::nan("");
            for (int x = 0; x < 2; ++x) poisoned.a.d[2 * e + x] = std::nan("");
            for (int x = 0; x < 6; ++x) poisoned.a.dd[6 * e + x] = std::nan("");
          }
        clean.run();
        poisoned.run();
        expect_same_quad(poisoned.b, clean.b);
      }
}

TEST(Dtrsm, ArgumentChecksReportReferencePositions) {
  struct Case {
    const char *side, *uplo, *transa, *diag;
    int m, n, lda, ldb, position;
  };
  const Case cases[] = {
      {"X", "U", "N", "N", 3, 2, 3, 3, 1},  {"L", "X", "N", "N", 3, 2, 3, 3, 2},  {"L", "U", "X", "N", 3, 2, 3, 3, 3},
      {"L", "U", "N", "X", 3, 2, 3, 3, 4},  {"L", "U", "N", "N", -1, 2, 3, 3, 5}, {"L", "U", "N", "N", 3, -1, 3, 3, 6},
      {"L", "U", "N", "N", 3, 2, 2, 3, 9},  {"L", "U", "N", "N", 3, 2, 2, 2, 9},  {"R", "U", "N", "N", 3, 4, 3, 3, 9},
      {"L", "U", "N", "N", 3, 2, 3, 2, 11}, {"R", "U", "N", "N", 0, 2, 2, 0, 11},
  };
  for (const Case& c : cases) {
    TestQuad a(16, 2, 3), b(16, 2, 3);
    std::mt19937 rng(2);
    a.randomize(rng);
    b.randomize(rng);
    expect_illegal_argument("DTRSM ", c.position,
                            [&] {
                              DTRSM_DV_DV(c.side, c.uplo, c.transa, c.diag, c.m, c.n, 1.0, a.pv(), a.pd0(), a.pd(),
                                          a.pdd(), c.lda, b.pv(), b.pd0(), b.pd(), b.pdd(), c.ldb, 2, 3);
                            },
                            {&b});
  }
}

TEST(Dtrsm, EmptyBlocksChangeNothing) {
  for (auto [m, n] : {std::pair{0, 3}, std::pair{3, 0}}) {
    TestQuad a(16, 2, 3), b(16, 2, 3);
    std::mt19937 rng(3);
    b.randomize(rng);
    a.fill(std::nan(""));
    const TestQuad b0 = b;
    expect_no_report([&] {
      DTRSM_DV_DV("L", "U", "N", "N", m, n, 0.0, a.pv(), a.pd0(), a.pd(), a.pdd(), 3, b.pv(), b.pd0(), b.pd(), b.pdd(),
                  3, 2, 3);
    });
    expect_same_quad(b, b0);
  }
}

}  // namespace
