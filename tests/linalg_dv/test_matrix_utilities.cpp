#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "fortran.h"
#include "matrix_utilities.h"
#include "quad_testing.h"
#include "reference_algebra.h"

namespace {

// The values of C (n × m) are the plain sums of A (n × k)·B (k × m) in ascending l, bit for bit.
void expect_ascending_sums(const TestQuad& c, const TestQuad& a, const TestQuad& b, int n, int k, int m) {
  const std::vector<double> want = ref::matmul(a.v, b.v, n, k, m);
  for (int e = 0; e < n * m; ++e) EXPECT_TRUE(same_bits(c.v[e], want[e])) << "element " << e;
}

// C (n × m) against the naive product A (n × k)·B (k × m) on hyper-duals.
void expect_product(const TestQuad& c, const TestQuad& a, const TestQuad& b, int n, int k, int m) {
  expect_companions(c, [&](int q, int p) { return ref::matmul(a.hd_all(q, p), b.hd_all(q, p), n, k, m); });
}

TEST(Matmul, CompanionsAreTheProductRuleForIndependentDirectionCounts) {
  for (auto [nbdirs, nbdirs0] : {std::pair{2, 3}, std::pair{0, 3}, std::pair{2, 0}, std::pair{0, 0}}) {
    const int n = 4, k = 3, m = 5;
    std::mt19937 rng(nbdirs * 7 + nbdirs0);
    TestQuad a(n * k, nbdirs, nbdirs0), b(k * m, nbdirs, nbdirs0), c(n * m, nbdirs, nbdirs0);
    a.randomize(rng);
    b.randomize(rng);
    a.v[0] = 0.0;  // an exact zero still carries its companions
    c.fill(std::nan(""));
    MATMUL_DV_DV(a.pv(), a.pd0(), a.pd(), a.pdd(), n, k, b.pv(), b.pd0(), b.pd(), b.pdd(), m, c.pv(), c.pd0(), c.pd(),
                 c.pdd(), nbdirs, nbdirs0);
    expect_product(c, a, b, n, k, m);
  }
}

TEST(Matmul, EmptyInnerDimensionGivesZeros) {
  TestQuad c(4, 2, 3);
  c.fill(7.0);
  MATMUL_DV_DV(nullptr, nullptr, nullptr, nullptr, 2, 0, nullptr, nullptr, nullptr, nullptr, 2, c.pv(), c.pd0(), c.pd(),
               c.pdd(), 2, 3);
  for (auto* a : {&c.v, &c.d0, &c.d, &c.dd})
    for (double x : *a) EXPECT_EQ(x, 0.0);
}

// vec(A·X·B) = (Bᵀ ⊗ A)·vec(X) for A 3 × 2, X 2 × 4 and B 4 × 2, with small integers so that every
// sum is exact; no two of the orders of Bᵀ and A agree, so a swapped order or stride shows.
TEST(Kron, SatisfiesTheVecIdentityOfATripleProduct) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> small(-4, 4);
  auto integers = [&](int count) {
    std::vector<double> x(count);
    for (double& e : x) e = small(rng);
    return x;
  };
  const std::vector<double> a = integers(6), x = integers(8), b = integers(8);
  const std::vector<double> bt = ref::transpose(b, 4, 2);
  std::vector<double> c(6 * 8, std::nan(""));
  KRON(bt.data(), 2, 4, a.data(), 3, 2, c.data());
  EXPECT_EQ(ref::matmul(c, x, 6, 8, 1), ref::matmul(ref::matmul(a, x, 3, 2, 4), b, 3, 4, 2));
  EXPECT_EQ(c[4 + 6 * 3], bt[1 + 2 * 1] * a[1 + 3 * 1]);  // C(5, 4) = Bᵀ(2, 2)·A(2, 2)
}

TEST(Identity, AllThreeFormsOverwriteWhatWasThere) {
  TestQuad x(9, 2, 3);
  x.fill(5.0);
  EYE_DV_DV(x.pv(), x.pd0(), x.pd(), x.pdd(), 3, 2, 3);
  for (int e = 0; e < 9; ++e) EXPECT_EQ(x.v[e], e % 4 == 0 ? 1.0 : 0.0);
  for (auto* a : {&x.d0, &x.d, &x.dd})
    for (double v : *a) EXPECT_EQ(v, 0.0);

  std::vector<double> a(4, 3.0), ad(8, 3.0);
  EYE_D(a.data(), ad.data(), 2, 2);
  EXPECT_EQ(a, (std::vector<double>{1, 0, 0, 1}));
  EXPECT_EQ(ad, std::vector<double>(8, 0.0));

  double one = 9.0;
  EYE(&one, 0);  // order 0 writes nothing
  EXPECT_EQ(one, 9.0);
}

TEST(Transpose, QuadrupleAndSingleDerivativeForms) {
  const int m = 3, n = 2;
  for (auto [nbdirs, nbdirs0] : {std::pair{2, 3}, std::pair{0, 3}, std::pair{2, 0}}) {
    std::mt19937 rng(3);
    TestQuad x(m * n, nbdirs, nbdirs0), y(m * n, nbdirs, nbdirs0);
    x.randomize(rng);
    TRANSPOSE_DV_DV(x.pv(), x.pd0(), x.pd(), x.pdd(), m, n, y.pv(), y.pd0(), y.pd(), y.pdd(), nbdirs, nbdirs0);
    expect_companions(
        y,
        [&](int q, int p) {
          std::vector<HD> out(m * n);
          for (int i = 0; i < m; ++i)
            for (int j = 0; j < n; ++j) out[j + n * i] = x.hd(i + m * j, q, p);
          return out;
        },
        0);
  }
  const double a[6] = {1, 2, 3, 4, 5, 6};
  const double ad[12] = {1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6};
  double b[6], bd[12];
  TRANSPOSE_D(a, ad, 3, 2, b, bd, 2);
  EXPECT_EQ(b[1], a[3]);  // B(2, 1) = A(1, 2)
  EXPECT_EQ(bd[2], ad[6]);
  EXPECT_EQ(bd[3], ad[7]);
  double b0[6];
  TRANSPOSE_D(a, nullptr, 3, 2, b0, nullptr, 0);
  EXPECT_EQ(b0[5], a[5]);
}

}  // namespace

namespace {
// Blocks larger than the kernels' tiles, with exact zeros: whole-zero elements (skipped) and zero
// values that still carry companions.
TEST(Matmul, TiledProductsWithZeroElementsMatchTheProductRule) {
  const int n = 19, k = 11, m = 13, nbdirs = 3, nbdirs0 = 2;
  std::mt19937 rng(17);
  TestQuad a(n * k, nbdirs, nbdirs0), b(k * m, nbdirs, nbdirs0), c(n * m, nbdirs, nbdirs0);
  a.randomize(rng);
  b.randomize(rng);
  auto clear = [](TestQuad& x, int e, bool companions) {
    if (companions)
      x.zero_element(e);
    else
      x.v[e] = 0.0;
  };
  for (int l = 0; l < k; l += 3)
    for (int i = 0; i < n; ++i) clear(a, i + n * l, true);  // whole zero columns of A
  for (int e = 1; e < k * m; e += 7) clear(b, e, e % 2 == 0);
  MATMUL_DV_DV(a.pv(), a.pd0(), a.pd(), a.pdd(), n, k, b.pv(), b.pd0(), b.pd(), b.pdd(), m, c.pv(), c.pd0(), c.pd(),
               c.pdd(), nbdirs, nbdirs0);
  expect_product(c, a, b, n, k, m);
  expect_ascending_sums(c, a, b, n, k, m);
}
}  // namespace

namespace {
// Sums longer than one pass of the product engine, with whole zero columns of A and with first-set
// counts that take the fixed-size update (16, 4) and the general one (3).
TEST(Matmul, LongSumsMatchTheProductRuleAndTheAscendingValueSum) {
  const int n = 11, k = 61, m = 10;
  for (auto [nbdirs, nbdirs0] : {std::pair{2, 16}, std::pair{3, 4}, std::pair{4, 3}}) {
    std::mt19937 rng(23 + nbdirs0);
    TestQuad a(n * k, nbdirs, nbdirs0), b(k * m, nbdirs, nbdirs0), c(n * m, nbdirs, nbdirs0);
    a.randomize(rng);
    b.randomize(rng);
    for (int l = 0; l < k; l += 2)
      if (l % 6 != 0)
        for (int i = 0; i < n; ++i) a.zero_element(i + n * l);
    MATMUL_DV_DV(a.pv(), a.pd0(), a.pd(), a.pdd(), n, k, b.pv(), b.pd0(), b.pd(), b.pdd(), m, c.pv(), c.pd0(), c.pd(),
                 c.pdd(), nbdirs, nbdirs0);
    expect_product(c, a, b, n, k, m);
    expect_ascending_sums(c, a, b, n, k, m);
  }
}

// C := D − A·B is the product followed by the difference, bit for bit, with and without directions;
// the product's known zeros come out as copies of D.
TEST(Matmul, SubtractFormEqualsProductThenDifference) {
  const int n = 13, k = 9, m = 12;
  for (auto [nbdirs, nbdirs0] : {std::pair{3, 4}, std::pair{2, 3}, std::pair{0, 0}}) {
    std::mt19937 rng(5 + nbdirs);
    TestQuad a(n * k, nbdirs, nbdirs0), b(k * m, nbdirs, nbdirs0), d(n * m, nbdirs, nbdirs0);
    a.randomize(rng);
    b.randomize(rng);
    d.randomize(rng);
    for (int l = 0; l < k; ++l) {
      a.v[3 + n * l] = 0.0;       // row 3 of A: zero values with companions
      a.zero_element(5 + n * l);  // row 5: zero in every member
    }
    const dv::Dirs dirs(nbdirs, nbdirs0);
    dv::ZeroMask za;
    ASSERT_TRUE(dv::mark_zero_elements(a.cquad(), n, k, n, dirs, za));
    for (int l = 0; l < k; ++l) EXPECT_TRUE(za.at(5 + n * l));  // the product's row 5 is D's
    TestQuad expected(n * m, nbdirs, nbdirs0), got(n * m, nbdirs, nbdirs0);
    dv::matmul({a.cquad(), n, k, n, &za}, {b.cquad(), k, m, k}, {expected.quad(), n, m, n}, dirs);
    for (int e = 0; e < n * m; ++e) {
      expected.v[e] = d.v[e] - expected.v[e];
      for (int q = 0; q < nbdirs0; ++q)
        expected.d0[q + nbdirs0 * e] = d.d0[q + nbdirs0 * e] - expected.d0[q + nbdirs0 * e];
      for (int p = 0; p < nbdirs; ++p) expected.d[p + nbdirs * e] = d.d[p + nbdirs * e] - expected.d[p + nbdirs * e];
      for (int x = 0; x < nbdirs * nbdirs0; ++x)
        expected.dd[x + nbdirs * nbdirs0 * e] = d.dd[x + nbdirs * nbdirs0 * e] - expected.dd[x + nbdirs * nbdirs0 * e];
    }
    got.fill(7.0);
    dv::matmul_subtract({d.cquad(), n, m, n}, {a.cquad(), n, k, n, &za}, {b.cquad(), k, m, k}, {got.quad(), n, m, n},
                        dirs);
    EXPECT_TRUE(same_quads(got, expected)) << nbdirs << " " << nbdirs0;
  }
}

// A result mask that asks for its zeros unwritten: the elements no term reached keep what was
// there and are marked; the others are those of the plain product.
TEST(Matmul, KnownZerosOfTheResultCanStayUnwritten) {
  const int n = 6, k = 3, m = 9, nbdirs = 2, nbdirs0 = 4;
  std::mt19937 rng(31);
  TestQuad a(n * k, nbdirs, nbdirs0), b(k * m, nbdirs, nbdirs0), plain(n * m, nbdirs, nbdirs0);
  a.randomize(rng);
  b.fill(0.0);  // B has one nonzero element per row, in columns 1, 4 and 7
  for (int l = 0; l < k; ++l) {
    const int e = l + k * (1 + 3 * l);
    b.v[e] = 1.0 + l;
    b.d0[nbdirs0 * e] = 0.5;
  }
  const dv::Dirs dirs(nbdirs, nbdirs0);
  dv::matmul({a.cquad(), n, k, n}, {b.cquad(), k, m, k}, {plain.quad(), n, m, n}, dirs);
  TestQuad c(n * m, nbdirs, nbdirs0);
  c.fill(-3.0);
  dv::ZeroMask zc;
  zc.zeros_unwritten = true;
  dv::matmul({a.cquad(), n, k, n}, {b.cquad(), k, m, k}, {c.quad(), n, m, n, &zc}, dirs);
  ASSERT_EQ(zc.zero.size(), std::size_t(n * m));
  for (int j = 0; j < m; ++j)
    for (int i = 0; i < n; ++i) {
      const int e = i + n * j;
      const bool reached = j % 3 == 1;
      EXPECT_EQ(zc.at(e), !reached);
      EXPECT_EQ(c.v[e], reached ? plain.v[e] : -3.0);
      EXPECT_EQ(c.dd[nbdirs * nbdirs0 * e + 5], reached ? plain.dd[nbdirs * nbdirs0 * e + 5] : -3.0);
    }
}
}  // namespace

namespace {
// Only the wanted rows and columns of a product are formed: those equal the whole product bit for
// bit, the others keep what they held and are marked in the result mask. Both the product and the
// subtracting form, with and without directions.
TEST(Matmul, OnlyTheWantedElementsAreFormed) {
  const int n = 14, k = 30, m = 11;
  dv::Wanted want;
  want.rows.assign(n, 0);
  want.cols.assign(m, 0);
  for (int i : {0, 3, 4, 9, 13}) want.rows[i] = 1;
  for (int j : {1, 2, 8, 10}) want.cols[j] = 1;
  for (auto [nbdirs, nbdirs0] : {std::pair{3, 4}, std::pair{0, 0}})
    for (bool subtract : {false, true}) {
      std::mt19937 rng(71 + nbdirs);
      TestQuad a(n * k, nbdirs, nbdirs0), b(k * m, nbdirs, nbdirs0), d(n * m, nbdirs, nbdirs0);
      a.randomize(rng);
      b.randomize(rng);
      d.randomize(rng);
      const dv::Dirs dirs(nbdirs, nbdirs0);
      TestQuad whole(n * m, nbdirs, nbdirs0), part(n * m, nbdirs, nbdirs0);
      part.fill(5.0);
      dv::ZeroMask zc;
      if (subtract) {
        dv::matmul_subtract({d.cquad(), n, m, n}, {a.cquad(), n, k, n}, {b.cquad(), k, m, k}, {whole.quad(), n, m, n},
                            dirs);
        dv::matmul_subtract({d.cquad(), n, m, n}, {a.cquad(), n, k, n}, {b.cquad(), k, m, k},
                            {part.quad(), n, m, n, nullptr, &want}, dirs);
      } else {
        dv::matmul({a.cquad(), n, k, n}, {b.cquad(), k, m, k}, {whole.quad(), n, m, n}, dirs);
        dv::matmul({a.cquad(), n, k, n}, {b.cquad(), k, m, k}, {part.quad(), n, m, n, &zc, &want}, dirs);
      }
      TestQuad untouched(n * m, nbdirs, nbdirs0);
      untouched.fill(5.0);
      for (int j = 0; j < m; ++j)
        for (int i = 0; i < n; ++i) {
          const int e = i + n * j;
          EXPECT_TRUE(same_element(part, want.at(i, j) ? whole : untouched, e)) << nbdirs << subtract << " " << e;
          if (!subtract) {
            EXPECT_EQ(zc.at(e), !want.at(i, j)) << e;
          }
        }
    }
}
}  // namespace
