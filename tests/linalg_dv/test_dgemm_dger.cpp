/*
 * Checks the matrix product and the rank-one update that carry derivative companions along with
 * their values. Values must agree bit for bit with the reference dgemm_ and dger_, while
 * companions are compared with a naive evaluation on hyper-dual numbers, one pair of directions
 * (q, p) at a time. The setup structs draw random operands and run the kernel, which updates its
 * output in place, so each test copies that output first and hands the copy to the reference.
 * Further tests call the product engine directly, with a separate source for the old C, with a
 * selection of wanted elements, or on values alone. Illegal arguments must be reported at the
 * reference routine's positions and leave the output untouched.
 */
#include <gtest/gtest.h>

#include <tuple>

#include "dgemm_dv_dv.h"
#include "dger_dv_dv.h"
#include "fortran.h"
#include "illegal_argument.h"
#include "quad_ops.h"
#include "quad_testing.h"
#include "reference_algebra.h"

namespace {

// Any letter but N counts as transposed; for real data C means the same as T.
bool is_trans(char t) { return t != 'N' && t != 'n'; }

// Operands of one product, sized from the options. run() overwrites c, so a caller that needs
// reference() must copy c beforehand and pass that copy in.
struct GemmSetup {
  char ta, tb;
  int m, n, k, nbdirs, nbdirs0;
  double alpha, beta;
  int lda, ldb, ldc;
  TestQuad a, b, c;

  GemmSetup(char ta_, char tb_, int m_, int n_, int k_, int nbdirs_, int nbdirs0_, double alpha_, double beta_,
            unsigned seed)
      : ta(ta_), tb(tb_), m(m_), n(n_), k(k_), nbdirs(nbdirs_), nbdirs0(nbdirs0_), alpha(alpha_), beta(beta_) {
    // Shapes as stored, before op() is applied: with ta = 'T', m = 3 and k = 2, A is stored as 2 ×
    // 3.
    const int rowsa = is_trans(ta) ? k : m, colsa = is_trans(ta) ? m : k;
    const int rowsb = is_trans(tb) ? n : k, colsb = is_trans(tb) ? k : n;
    // Each leading dimension exceeds its row count, leaving padding rows. Comparing whole arrays
    // then also reveals a write outside the block.
    lda = rowsa + 2;
    ldb = rowsb + 1;
    ldc = m + 3;
    // At least one column is allocated, so k = 0 still yields a non-empty array to point into.
    a = TestQuad(lda * std::max(colsa, 1), nbdirs, nbdirs0);
    b = TestQuad(ldb * std::max(colsb, 1), nbdirs, nbdirs0);
    c = TestQuad(ldc * std::max(n, 1), nbdirs, nbdirs0);
    // One generator fills a, b and c in this order, so a seed fixes the whole setup.
    std::mt19937 rng(seed);
    a.randomize(rng);
    b.randomize(rng);
    c.randomize(rng);
  }
  void run() {
    DGEMM_DV_DV(&ta, &tb, m, n, k, alpha, a.pv(), a.pd0(), a.pd(), a.pdd(), lda, b.pv(), b.pd0(), b.pd(), b.pdd(), ldb,
                beta, c.pv(), c.pd0(), c.pd(), c.pdd(), ldc, nbdirs, nbdirs0);
  }
  // A and B as the operands of dv::scaled_product.
  dv::Operand operand_a() const { return {a.cquad(), is_trans(ta) ? k : m, is_trans(ta) ? m : k, lda}; }
  dv::Operand operand_b() const { return {b.cquad(), is_trans(tb) ? n : k, is_trans(tb) ? k : n, ldb}; }
  // Naive product on hyper-duals: C(i, j) = ALPHA·Σ op(A)(i,l)·op(B)(l,j) + BETA·C(i, j).
  std::vector<HD> reference(const TestQuad& c0, int q, int p) const {
    const bool trans_a = is_trans(ta), trans_b = is_trans(tb);
    // The blocks are copied without their padding, so sum has leading dimension m while out keeps
    // ldc.
    const std::vector<HD> av = ref::block(a.hd_all(q, p), lda, 0, 0, trans_a ? k : m, trans_a ? m : k),
                          bv = ref::block(b.hd_all(q, p), ldb, 0, 0, trans_b ? n : k, trans_b ? k : n),
                          sum = ref::matmul(av, bv, m, k, n, trans_a, trans_b);
    std::vector<HD> out = c0.hd_all(q, p);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) {
        HD& cij = out[i + ldc * j];
        // A zero BETA discards the old element rather than multiplying it, so a NaN there would
        // not spread. ALPHA and BETA enter as constants with no derivative parts.
        cij = (beta == 0.0 ? HD(0.0) : HD(beta) * cij) + HD(alpha) * sum[i + m * j];
      }
    return out;
  }
};

using GemmParam = std::tuple<char, char, std::pair<double, double>>;
// The parameters are TRANSA, TRANSB and the pair (ALPHA, BETA).
class DgemmTest : public ::testing::TestWithParam<GemmParam> {};

TEST_P(DgemmTest, ValuesBitForBitAndCompanionsExact) {
  const auto [ta, tb, ab] = GetParam();
  // Covers both direction sets present, each one missing in turn, and neither present; the values
  // must not depend on which.
  for (auto [nbdirs, nbdirs0] : {std::pair{2, 3}, std::pair{0, 3}, std::pair{2, 0}, std::pair{0, 0}}) {
    // The character codes enter the seed, so each pair of options gets its own data.
    GemmSetup s(ta, tb, 3, 4, 2, nbdirs, nbdirs0, ab.first, ab.second, 5 + ta + 3 * tb);
    const TestQuad c0 = s.c;
    std::vector<double> ref = s.c.v;
    // The two trailing ones are the hidden lengths of the character arguments, which the Fortran
    // calling convention puts last.
    dgemm_(&s.ta, &s.tb, &s.m, &s.n, &s.k, &s.alpha, s.a.pv(), &s.lda, s.b.pv(), &s.ldb, &s.beta, ref.data(), &s.ldc, 1,
           1);
    s.run();
    // Runs over the padding rows as well, which both routines must leave as they were.
    for (std::size_t e = 0; e < ref.size(); ++e) ASSERT_TRUE(same_bits(s.c.v[e], ref[e])) << e;
    expect_companions(s.c, [&](int q, int p) { return s.reference(c0, q, p); });
  }
}

// 3 · 3 · 4 = 36 instances, mixing upper and lower case letters so that both spellings are
// accepted.
INSTANTIATE_TEST_SUITE_P(AllOptions, DgemmTest,
                         ::testing::Combine(::testing::Values('N', 't', 'C'), ::testing::Values('n', 'T', 'c'),
                                            ::testing::Values(std::pair{1.0, 0.0}, std::pair{1.0, 1.0},
                                                              std::pair{-0.5, 1.0}, std::pair{1.3, -0.7})));

// The sizes 17, 9 and 23 are odd and unequal, so splitting the loops into even-sized blocks leaves
// remainders in every dimension.
TEST(Dgemm, LargerBlocksMatchReference) {
  for (auto [nbdirs, nbdirs0] : {std::pair{4, 5}, std::pair{0, 0}})
    for (char ta : {'N', 'T'})
      for (char tb : {'N', 'T'}) {
        GemmSetup s(ta, tb, 17, 9, 23, nbdirs, nbdirs0, -1.0, 1.0, 99);
        const TestQuad c0 = s.c;
        std::vector<double> ref = s.c.v;
        dgemm_(&s.ta, &s.tb, &s.m, &s.n, &s.k, &s.alpha, s.a.pv(), &s.lda, s.b.pv(), &s.ldb, &s.beta, ref.data(),
               &s.ldc, 1, 1);
        s.run();
        for (std::size_t e = 0; e < ref.size(); ++e) ASSERT_TRUE(same_bits(s.c.v[e], ref[e]));
        expect_companions(s.c, [&](int q, int p) { return s.reference(c0, q, p); });
      }
}

TEST(Dgemm, TiledBlocksWithZeroElementsMatchReference) {
  for (char ta : {'N', 'T'})
    for (char tb : {'N', 'T'}) {
      GemmSetup s(ta, tb, 19, 12, 10, 3, 2, 0.75, -1.25, 57);
      // Whole-zero elements (skipped) and zero values with companions, in both factors.
      for (std::size_t e = 0; e < s.a.v.size(); e += 5) {
        // Every fifth value of A becomes zero. An odd index such as 5 keeps its companions and
        // must still contribute; an even one such as 10 loses them below.
        s.a.v[e] = 0.0;
        if (e % 2) continue;
        // Companions of one element lie side by side: 2 in d0, 3 in d and 2 · 3 = 6 in dd, hence
        // the strides.
        for (int q = 0; q < 2; ++q) s.a.d0[q + 2 * e] = 0;
        for (int p = 0; p < 3; ++p) s.a.d[p + 3 * e] = 0;
        for (int x = 0; x < 6; ++x) s.a.dd[x + 6 * e] = 0;
      }
      for (std::size_t e = 0; e < s.b.v.size(); e += 4) {
        s.b.v[e] = 0.0;
        // In B the values at 4 and 8 are zero with companions kept, while 12 is zero throughout.
        // The pattern differs from that of A, so the cases meet in various combinations.
        if (e % 3) continue;
        for (int q = 0; q < 2; ++q) s.b.d0[q + 2 * e] = 0;
        for (int p = 0; p < 3; ++p) s.b.d[p + 3 * e] = 0;
        for (int x = 0; x < 6; ++x) s.b.dd[x + 6 * e] = 0;
      }
      const TestQuad c0 = s.c;
      std::vector<double> ref = s.c.v;
      dgemm_(&s.ta, &s.tb, &s.m, &s.n, &s.k, &s.alpha, s.a.pv(), &s.lda, s.b.pv(), &s.ldb, &s.beta, ref.data(), &s.ldc,
             1, 1);
      s.run();
      for (std::size_t e = 0; e < ref.size(); ++e) ASSERT_TRUE(same_bits(s.c.v[e], ref[e])) << e;
      expect_companions(s.c, [&](int q, int p) { return s.reference(c0, q, p); });
    }
}

// With a source C0 the result is that of copying C0 into C first, bit for bit: for both forms of
// the product, ALPHA = 1 (factors read in place) and not, BETA of 1, 0.5 and 0, sums longer than
// one pass of the engine, with and without directions.
TEST(Dgemm, SourceOfTheOldCEqualsCopyingItFirst) {
  for (auto [nbdirs, nbdirs0] : {std::pair{3, 4}, std::pair{0, 0}})
    for (char ta : {'N', 'T'})
      for (auto [alpha, beta] : {std::pair{1.0, 1.0}, std::pair{-0.7, 0.5}, std::pair{1.0, 0.0}}) {
        GemmSetup s(ta, 'T', 12, 10, 29, nbdirs, nbdirs0, alpha, beta, 41);
        TestQuad source = s.c;
        std::mt19937 rng(8);
        source.randomize(rng);
        for (std::size_t e = 0; e < s.b.v.size(); e += 3) s.b.v[e] = 0.0;  // companions-only terms
        // The expected result comes from the ordinary route: the same operands, with the source
        // already placed in C.
        GemmSetup copied = s;
        copied.c = source;
        copied.run();
        const TestQuad expected = copied.c;
        // C now holds only 9.0, so reading it in place of the source would change the result.
        s.c.fill(9.0);
        const dv::CQuad c0 = source.cquad();
        dv::scaled_product(&s.ta, &s.tb, s.alpha, s.operand_a(), s.operand_b(), s.beta, {s.c.quad(), s.m, s.n, s.ldc},
                           dv::Dirs(nbdirs, nbdirs0), &c0);
        // Rows of C beyond m are not part of the block: compare the block only.
        for (int j = 0; j < s.n; ++j)
          for (int i = 0; i < s.m; ++i)
            ASSERT_TRUE(same_element(s.c, expected, i + s.ldc * j)) << ta << alpha << beta << " " << i << "," << j;
      }
}

// Only the wanted elements of C are formed, each equal bit for bit to the whole product's; the
// others keep what they held. Both forms of the product, ALPHA of 1 and not, BETA of 1 and 0.5,
// with a source of the old C, with and without directions.
TEST(Dgemm, OnlyTheWantedElementsAreFormed) {
  // The marked rows include two neighbours (1 and 2), an isolated one (7) and the last (11); the
  // columns include the first and two neighbours. Selections thus start and end at uneven places.
  dv::Wanted want;
  want.rows.assign(12, 0);
  want.cols.assign(10, 0);
  for (int i : {1, 2, 7, 11}) want.rows[i] = 1;
  for (int j : {0, 5, 6}) want.cols[j] = 1;
  for (auto [nbdirs, nbdirs0] : {std::pair{2, 4}, std::pair{0, 0}})
    for (char ta : {'N', 'T'})
      for (auto [alpha, beta] : {std::pair{1.0, 1.0}, std::pair{-0.7, 0.5}}) {
        GemmSetup s(ta, 'T', 12, 10, 27, nbdirs, nbdirs0, alpha, beta, 43);
        TestQuad source = s.c;
        std::mt19937 rng(9);
        source.randomize(rng);
        const dv::CQuad c0 = source.cquad();
        const dv::Dirs dirs(nbdirs, nbdirs0);
        // Both runs take the old C from the source, so the different contents of whole and part
        // cannot affect the elements that are formed.
        TestQuad whole = s.c, part = s.c;
        auto run = [&](TestQuad& c, const dv::Wanted* w) {
          dv::scaled_product(&s.ta, &s.tb, s.alpha, s.operand_a(), s.operand_b(), s.beta,
                             {c.quad(), s.m, s.n, s.ldc, nullptr, w}, dirs, &c0);
        };
        run(whole, nullptr);
        part.fill(-2.0);
        // Taken after the fill, this is what an element that is not wanted must still equal,
        // companions included.
        const TestQuad before = part;
        run(part, &want);
        for (int j = 0; j < s.n; ++j)
          for (int i = 0; i < s.m; ++i)
            ASSERT_TRUE(same_element(part, want.at(i, j) ? whole : before, i + s.ldc * j))
                << ta << alpha << " " << i << "," << j;
      }
}

// A kernel may skip an element of B only when its companions are zero as well. In the first pass
// only the value is zero, so the products of A with the companions of B must still arrive; in the
// second nothing is left to add.
TEST(Dgemm, ZeroElementOfBStillContributesItsCompanions) {
  for (bool companions_zero : {false, true}) {
    GemmSetup s('N', 'N', 3, 4, 2, 2, 3, 1.3, 0.5, 3);
    // ldb is 3 here, so e = 1 + 3 · 2 = 7.
    const int e = 1 + s.ldb * 2;  // B(2, 3)
    s.b.v[e] = 0.0;
    if (companions_zero) {
      for (int q = 0; q < 3; ++q) s.b.d0[q + 3 * e] = 0;
      for (int p = 0; p < 2; ++p) s.b.d[p + 2 * e] = 0;
      for (int x = 0; x < 6; ++x) s.b.dd[x + 6 * e] = 0;
    }
    const TestQuad c0 = s.c;
    s.run();
    expect_companions(s.c, [&](int q, int p) { return s.reference(c0, q, p); });
  }
}

// With BETA = 0 nothing of C is read: an element no term reaches (its column of B zero throughout,
// facing a finite A) comes out +0.0 in every companion, whatever C held.
TEST(Dgemm, BetaZeroNeverReadsC) {
  for (char ta : {'N', 'T'})
    for (double alpha : {1.0, 0.5}) {
      GemmSetup s(ta, 'N', 3, 4, 2, 2, 3, alpha, 0.0, 8);
      // Clears both elements of the second column of B, so no term reaches column j = 1 of C.
      for (int l = 0; l < 2; ++l) s.b.zero_element(l + s.ldb * 1);
      s.c.fill(std::nan(""));
      s.run();
      // Only the three rows of the block are examined; the padding rows still hold the NaN they
      // were filled with.
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 3; ++i)
          for (int q = 0; q < 3; ++q)
            for (int p = 0; p < 2; ++p) {
              const HD h = s.c.hd(i + s.ldc * j, q, p);
              EXPECT_FALSE(std::isnan(h.v) || std::isnan(h.e1) || std::isnan(h.e2) || std::isnan(h.e12));
              if (j == 1) {
                // Compared by bits because −0.0 would pass an ordinary equality test.
                EXPECT_TRUE(same_bits(h.e12, 0.0) && same_bits(h.e1, 0.0) && same_bits(h.e2, 0.0));
              }
            }
    }
}

// With ALPHA = 0 or K = 0 no product is formed, yet BETA must still be applied to the values and
// to every companion. The NaN fill below exposes any read of A or B, since even 0 · NaN is NaN.
TEST(Dgemm, AlphaZeroAndEmptyInnerDimensionOnlyScaleC) {
  struct Case {
    double alpha, beta;
    int k;
  };
  for (Case cs : {Case{0.0, 2.0, 2}, Case{0.0, 1.0, 2}, Case{1.0, 1.0, 0}, Case{1.0, 0.5, 0}})
    for (char ta : {'N', 'T'}) {
      SCOPED_TRACE(testing::Message() << "ALPHA=" << cs.alpha << " BETA=" << cs.beta << " K=" << cs.k << " " << ta);
      GemmSetup s(ta, 'N', 3, 4, cs.k, 2, 3, cs.alpha, cs.beta, 4);
      if (cs.alpha == 0.0) {  // neither A nor B is read
        s.a.fill(std::nan(""));
        s.b.fill(std::nan(""));
      }
      // C(i, j) becomes BETA·C(i, j) in every member; the rows below M stay as they are.
      TestQuad want = s.c;
      for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 3; ++i) want.scale_element(i + s.ldc * j, cs.beta);
      s.run();
      // Compares the full arrays, so the padding rows must be unchanged too.
      expect_same_quad(s.c, want);
    }
}

// Positions count the arguments of the reference DGEMM, without the companions: LDA is 8, LDB 10
// and LDC 13. In the case with M = 0 and LDA = 0 the error is that a leading dimension must be at
// least 1 even for an empty matrix.
TEST(Dgemm, ArgumentChecksReportReferencePositionsAndChangeNothing) {
  struct Case {
    const char *ta, *tb;
    int m, n, k, lda, ldb, ldc, position;
  };
  const Case cases[] = {
      {"X", "N", 3, 4, 2, 3, 2, 3, 1},  {"N", "X", 3, 4, 2, 3, 2, 3, 2},  {"N", "N", -1, 4, 2, 3, 2, 3, 3},
      {"N", "N", 3, -1, 2, 3, 2, 3, 4}, {"N", "N", 3, 4, -1, 3, 2, 3, 5}, {"N", "N", 3, 4, 2, 2, 2, 3, 8},
      {"N", "N", 0, 4, 2, 0, 2, 1, 8},  {"N", "N", 3, 4, 2, 3, 1, 3, 10}, {"N", "N", 3, 4, 2, 3, 2, 2, 13},
  };
  for (const Case& cs : cases) {
    TestQuad a(40, 2, 3), b(40, 2, 3), c(40, 2, 3);
    std::mt19937 rng(1);
    c.randomize(rng);
    // The name is padded to six characters. Listing c makes its contents part of the check: the
    // call must return before changing it.
    expect_illegal_argument("DGEMM ", cs.position,
                            [&] {
                              DGEMM_DV_DV(cs.ta, cs.tb, cs.m, cs.n, cs.k, 1.0, a.pv(), a.pd0(), a.pd(), a.pdd(), cs.lda,
                                          b.pv(), b.pd0(), b.pd(), b.pdd(), cs.ldb, 0.0, c.pv(), c.pd0(), c.pd(),
                                          c.pdd(), cs.ldc, 2, 3);
                            },
                            {&c});
  }
  // M = 0 with LDA = 1 is valid and changes nothing.
  TestQuad a(4, 1, 1), b(4, 1, 1), c(4, 1, 1);
  expect_no_report([&] {
    DGEMM_DV_DV("N", "N", 0, 2, 2, 1.0, a.pv(), a.pd0(), a.pd(), a.pdd(), 1, b.pv(), b.pd0(), b.pd(), b.pdd(), 2, 0.0,
                c.pv(), c.pd0(), c.pd(), c.pdd(), 1, 1, 1);
  });
}

// ---- DGER ----

struct GerSetup {
  // ALPHA is itself differentiated here, but only in the nbdirs set: alphad holds one derivative
  // for each of those directions.
  int m, n, incx, incy, lda, nbdirs, nbdirs0;
  double alpha;
  std::vector<double> alphad;
  TestQuad x, y, a;
  GerSetup(int m_, int n_, int incx_, int incy_, double alpha_, unsigned seed, int nbdirs_ = 2, int nbdirs0_ = 3)
      : m(m_), n(n_), incx(incx_), incy(incy_), lda(m_ + 2), nbdirs(nbdirs_), nbdirs0(nbdirs0_), alpha(alpha_) {
    // A vector of m elements with stride incx spans 1 + (m − 1)·|incx| places: 3 elements at
    // stride 2 need 5.
    x = TestQuad(1 + (m - 1) * std::abs(incx), nbdirs, nbdirs0);
    y = TestQuad(1 + (n - 1) * std::abs(incy), nbdirs, nbdirs0);
    a = TestQuad(lda * n, nbdirs, nbdirs0);
    std::mt19937 rng(seed);
    x.randomize(rng);
    y.randomize(rng);
    a.randomize(rng);
    alphad.resize(nbdirs);
    for (double& v : alphad) v = std::uniform_real_distribution<double>(-1, 1)(rng);
  }
  void run() {
    DGER_DV_DV(m, n, alpha, alphad.data(), x.pv(), x.pd0(), x.pd(), x.pdd(), incx, y.pv(), y.pd0(), y.pd(), y.pdd(),
               incy, a.pv(), a.pd0(), a.pd(), a.pdd(), lda, nbdirs, nbdirs0);
  }
  std::vector<HD> reference(const TestQuad& a0, int q, int p) const {
    std::vector<HD> xv = x.hd_all(q, p), yv = y.hd_all(q, p), out = a0.hd_all(q, p);
    // A negative p stands for no direction in that set, so ALPHA then has no derivative part. Its
    // first-order part in q and its mixed part are zero in any case.
    const HD al(alpha, 0.0, p >= 0 ? alphad[p] : 0.0, 0.0);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) {
        // With a negative increment the first logical element lies at the far end of the storage:
        // for n = 4 and incy = −2, j = 0 maps to 6 and j = 3 to 0.
        const int ix = incx > 0 ? i * incx : (m - 1 - i) * -incx;
        const int iy = incy > 0 ? j * incy : (n - 1 - j) * -incy;
        out[i + lda * j] += al * xv[ix] * yv[iy];
      }
    return out;
  }
};

// The value products of the derivative formulas give the reference dgemm_'s bits: every shape that
// the kernel's blocks of rows and columns cut differently, each transposition, the special ALPHA and
// BETA, leading dimensions beyond the rows, −0.0 in C, and zeros, infinities and NaNs in A and B
// (where a zero faces an infinity, or C a −0.0, each operation tells). Of two NaN operands either
// may give its sign to the result, so NaN matches NaN.
TEST(MultiplyValues, GivesTheReferenceBits) {
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  int checked = 0;
  for (char ta : {'N', 'T'})
    for (char tb : {'N', 'T'})
      for (int m : {1, 3, 4, 7, 8, 13, 16})
        for (int n : {1, 3, 4, 5, 9})
          for (int k : {0, 1, 2, 7})
            for (auto [alpha, beta] : {std::pair{1.0, 0.0}, std::pair{-0.5, 1.0}, std::pair{2.0, -0.5},
                                       std::pair{0.0, 0.5}, std::pair{0.0, 1.0}, std::pair{-1.0, 0.0}})
              for (int special = 0; special < 3; ++special) {
                const int rowsa = ta == 'N' ? m : k, colsa = ta == 'N' ? k : m;
                const int rowsb = tb == 'N' ? k : n, colsb = tb == 'N' ? n : k;
                const int lda = rowsa + 1, ldb = rowsb + 2, ldc = m + 1;
                // With k = 0 a factor still gets one column or has padding rows, so a.size() and
                // b.size() are never zero when used as a modulus below.
                std::vector<double> a(std::size_t(lda) * std::max(colsa, 1)), b(std::size_t(ldb) * std::max(colsb, 1)),
                    c(std::size_t(ldc) * n);
                // A draw below −0.6 from the range −1 to 1 turns about a fifth of the elements
                // into exact zeros.
                for (auto* x : {&a, &b, &c})
                  for (double& e : *x) e = u(rng) < -0.6 ? 0.0 : u(rng);
                // Adding +0.0 to −0.0 gives +0.0, so these elements reveal an addition that the
                // reference does not make, or one that is left out.
                for (std::size_t e = 0; e < c.size(); e += 5) c[e] = -0.0;
                if (special > 0) {
                  // A special value of 0 leaves the data finite, 1 plants infinities of opposite
                  // sign in A and B, and 2 plants NaNs.
                  const double x = special == 1 ? inf : nan;
                  a[rng() % a.size()] = x;
                  b[rng() % b.size()] = -x;
                }
                std::vector<double> want = c, got = c;
                if (m > 0 && n > 0)
                  dgemm_(&ta, &tb, &m, &n, &k, &alpha, a.data(), &lda, b.data(), &ldb, &beta, want.data(), &ldc, 1, 1);
                dv::multiply_values(ta, tb, m, n, k, alpha, a.data(), lda, b.data(), ldb, beta, got.data(), ldc);
                for (std::size_t e = 0; e < got.size(); ++e)
                  ASSERT_TRUE(same_bits(got[e], want[e]) || (std::isnan(got[e]) && std::isnan(want[e])))
                      << ta << tb << " m " << m << " n " << n << " k " << k << " alpha " << alpha << " beta " << beta
                      << " special " << special << " element " << e << ": " << got[e] << " where " << want[e];
                ++checked;
              }
  // Confirms that every combination was really run: 2 · 2 · 7 · 5 · 4 · 6 · 3 = 10080.
  EXPECT_EQ(checked, 2 * 2 * 7 * 5 * 4 * 6 * 3);
}

TEST(Dger, IncrementCasesMatchReferenceAndDerivatives) {
  // Covers unit strides, a gap in x alone, a reversed x, a reversed y with gaps, and gaps in both.
  for (auto [incx, incy] : {std::pair{1, 1}, {2, 1}, {-1, 1}, {1, -2}, {3, 3}}) {
    GerSetup s(3, 4, incx, incy, -0.75, 20 + incx + incy);
    const TestQuad a0 = s.a;
    std::vector<double> ref = s.a.v;
    // Works on a copy of the values taken before run(), so both updates start from the same
    // matrix. DGER has no character arguments and so no hidden lengths.
    dger_(&s.m, &s.n, &s.alpha, s.x.pv(), &s.incx, s.y.pv(), &s.incy, ref.data(), &s.lda);
    s.run();
    for (std::size_t e = 0; e < ref.size(); ++e) ASSERT_TRUE(same_bits(s.a.v[e], ref[e]));
    expect_companions(s.a, [&](int q, int p) { return s.reference(a0, q, p); });
  }
}

// A zero factor removes the value term but not the derivative terms, so the usual shortcut of
// skipping zeros must not drop the companions.
TEST(Dger, ZeroYElementAndZeroAlphaKeepTheirCompanionTerms) {
  {
    GerSetup s(3, 4, 1, 1, 1.5, 31);
    s.y.v[2] = 0.0;
    const TestQuad a0 = s.a;
    s.run();
    // Column 3 gains ALPHA · x · 0 in its values, hence no change, while ALPHA · x times the
    // companions of y(3) still reaches its companions.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(s.a.v[i + s.lda * 2], a0.v[i + s.lda * 2]);
    expect_companions(s.a, [&](int q, int p) { return s.reference(a0, q, p); });
  }
  {
    // With ALPHA = 0 the values stay put, but alphad is not zero, so its products with x and y
    // still enter the companions in the p directions.
    GerSetup s(3, 4, 1, 1, 0.0, 32);
    const TestQuad a0 = s.a;
    s.run();
    EXPECT_EQ(s.a.v, a0.v);
    expect_companions(s.a, [&](int q, int p) { return s.reference(a0, q, p); });
  }
}

// Each set may be empty or differ in size from the other; the companions that remain must be right
// all the same.
TEST(Dger, DirectionSetsAreIndependent) {
  for (auto [nbdirs, nbdirs0] : {std::pair{0, 3}, std::pair{2, 0}, std::pair{1, 4}}) {
    GerSetup s(5, 3, 1, 2, -1.0, 40, nbdirs, nbdirs0);
    const TestQuad a0 = s.a;
    s.run();
    expect_companions(s.a, [&](int q, int p) { return s.reference(a0, q, p); });
  }
}

TEST(Dger, ArgumentChecks) {
  struct Case {
    int m, n, incx, incy, lda, position;
  };
  // Positions follow the reference DGER, in which neither alphad nor the companions are counted: M
  // is 1, N is 2, INCX 5, INCY 7 and LDA 9. A zero increment is illegal, a negative one is not.
  for (Case cs : {Case{-1, 4, 1, 1, 3, 1}, Case{3, -1, 1, 1, 3, 2}, Case{3, 4, 0, 1, 3, 5}, Case{3, 4, 1, 0, 3, 7},
                  Case{3, 4, 1, 1, 2, 9}}) {
    TestQuad x(8, 1, 1), y(8, 1, 1), a(40, 1, 1);
    std::mt19937 rng(2);
    a.randomize(rng);
    double alphad = 0;
    expect_illegal_argument("DGER  ", cs.position,
                            [&] {
                              DGER_DV_DV(cs.m, cs.n, 1.0, &alphad, x.pv(), x.pd0(), x.pd(), x.pdd(), cs.incx, y.pv(),
                                         y.pd0(), y.pd(), y.pdd(), cs.incy, a.pv(), a.pd0(), a.pd(), a.pdd(), cs.lda, 1,
                                         1);
                            },
                            {&a});
  }
}

}  // namespace
