/*
 * Checks scaling and swapping of vectors whose elements carry a value and three groups of
 * companions: d with nbdirs numbers per element, d0 with nbdirs0, dd with their product. Each
 * parameterised test copies its random input, runs the routine and derives the expected result
 * from that copy. Values are held against the plain Fortran routines, the companions of the
 * scaling against hyper-dual products.
 */
#include <gtest/gtest.h>

#include "fortran.h"
#include "level1_dv_dv.h"
#include "quad_testing.h"

namespace {

struct ScalCase {
  int n, incx, nbdirs, nbdirs0;
};

class DscalTest : public ::testing::TestWithParam<ScalCase> {};

TEST_P(DscalTest, ValuesMatchReferenceAndCompanionsAreDerivatives) {
  const ScalCase c = GetParam();
  std::mt19937 rng(7 + c.n + 10 * c.incx);
  // Room for the last element reached plus two spare ones that must stay as they came: n 3 with
  // incx 2 gives 1 + 2·2 + 2 = 7.
  const int len = std::max(1, 1 + (c.n - 1) * std::max(c.incx, 1)) + 2;
  TestQuad x(len, c.nbdirs, c.nbdirs0), da(1, c.nbdirs, c.nbdirs0);
  x.randomize(rng);
  da.randomize(rng);
  const TestQuad x0 = x;

  DSCAL_DV_DV(c.n, da.v[0], da.pd0(), da.pd(), da.pdd(), x.pv(), x.pd0(), x.pd(), x.pdd(), c.incx, c.nbdirs, c.nbdirs0);

  std::vector<double> ref = x0.v;
  dscal_(&c.n, &da.v[0], ref.data(), &c.incx);
  for (int e = 0; e < len; ++e) EXPECT_TRUE(same_bits(x.v[e], ref[e])) << e;

  // For n 0 or an increment below 1 the reference does nothing, so the expected result is the
  // input itself.
  const bool acts = c.n > 0 && c.incx > 0;
  expect_companions(x, [&](int q, int p) {
    std::vector<HD> out = x0.hd_all(q, p);
    if (acts)
      for (int i = 0; i < c.n; ++i) out[i * c.incx] = da.hd(0, q, p) * out[i * c.incx];
    return out;
  });
}

INSTANTIATE_TEST_SUITE_P(Cases, DscalTest,
                         ::testing::Values(ScalCase{3, 2, 2, 3}, ScalCase{7, 1, 3, 2}, ScalCase{4, 1, 0, 3},
                                           ScalCase{4, 1, 2, 0}, ScalCase{0, 1, 2, 3}, ScalCase{3, 0, 2, 3},
                                           ScalCase{3, -1, 2, 3}));

// The value becomes 0, yet the product rule leaves terms: the mixed companion is −3·0.5 + 4·3 +
// 2·1.5 = 13.5.
TEST(Dscal, ZeroFactorStillCarriesItsCompanions) {
  TestQuad x(2, 1, 1), da(1, 1, 1);
  x.v = {3.0, -2.0};
  x.d0 = {0.5, 0.25};
  x.d = {1.5, -1.0};
  x.dd = {0.125, 2.0};
  da.v = {0.0};
  da.d0 = {2.0};
  da.d = {-3.0};
  da.dd = {4.0};
  DSCAL_DV_DV(2, 0.0, da.pd0(), da.pd(), da.pdd(), x.pv(), x.pd0(), x.pd(), x.pdd(), 1, 1, 1);
  EXPECT_EQ(x.v[0], 0.0);
  EXPECT_EQ(x.d[0], -3.0 * 3.0);
  EXPECT_EQ(x.d0[0], 2.0 * 3.0);
  EXPECT_EQ(x.dd[0], -3.0 * 0.5 + 4.0 * 3.0 + 2.0 * 1.5);
}

struct SwapCase {
  int n, incx, incy;
};
class DswapTest : public ::testing::TestWithParam<SwapCase> {};

TEST_P(DswapTest, EveryMemberTravelsAsTheReferenceSwapsValues) {
  const SwapCase c = GetParam();
  const int nbdirs = 2, nbdirs0 = 3, len = 12;
  std::mt19937 rng(11);
  TestQuad x(len, nbdirs, nbdirs0), y(len, nbdirs, nbdirs0);
  x.randomize(rng);
  y.randomize(rng);
  const TestQuad xo = x, yo = y;
  DSWAP_DV_DV(c.n, x.pv(), x.pd0(), x.pd(), x.pdd(), c.incx, y.pv(), y.pd0(), y.pd(), y.pdd(), c.incy, nbdirs, nbdirs0);
  // The reference swap applied to element tags tells where every element must come from.
  std::vector<double> from_x(len), from_y(len);
  // Tags 0 to 11 mark x, 12 to 23 mark y. With n 4, incx −1 and incy 1 the first pair is x[3] and
  // y[0], so from_x[3] ends as 12.
  for (int e = 0; e < len; ++e) from_x[e] = e, from_y[e] = len + e;
  dswap_(&c.n, from_x.data(), &c.incx, from_y.data(), &c.incy);
  auto source = [&](double tag, int q, int p) {
    return tag < len ? xo.hd(int(tag), q, p) : yo.hd(int(tag) - len, q, p);
  };
  for (int e = 0; e < len; ++e)
    for (int q = 0; q < nbdirs0; ++q)
      for (int p = 0; p < nbdirs; ++p) {
        for (auto [got, tag] : {std::pair{x.hd(e, q, p), from_x[e]}, std::pair{y.hd(e, q, p), from_y[e]}}) {
          const HD want = source(tag, q, p);
          EXPECT_EQ(got.v, want.v);
          EXPECT_EQ(got.e1, want.e1);
          EXPECT_EQ(got.e2, want.e2);
          EXPECT_EQ(got.e12, want.e12);
        }
      }
}

// Increments of 0 exchange one pair three times, which nets a single exchange.
INSTANTIATE_TEST_SUITE_P(Cases, DswapTest,
                         ::testing::Values(SwapCase{4, -1, 1}, SwapCase{3, 0, 0}, SwapCase{5, 2, -2}, SwapCase{6, 1, 1},
                                           SwapCase{0, 1, 1}));

}  // namespace
