// The normal-distribution routines against 50-digit mpmath values (normal_reference_table.inc,
// written by make_normal_reference_table.py), plus their edge cases and the solver's status codes.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "machine_constants.h"
#include "normal_distribution.h"
#include "poly_eval.h"

namespace {

struct CumReference {
  double x, cum, ccum;
};
struct InverseReference {
  double p, z;
};
#include "normal_reference_table.inc"

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double dbl_max = std::numeric_limits<double>::max();

bool same_bits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

// Spacing of the doubles at r (r != 0).
double ulp(double r) { return std::ldexp(1.0, std::ilogb(r) - 52); }

double density(double z) { return 0.3989422804014327 * std::exp(-0.5 * z * z); }

// Forward error that a backward error of one ulp of the tail probability pp (<= 0.5) allows in
// z = Φ^-1(pp), plus one ulp of z itself: near pp = 0.5 the inverse amplifies errors in pp.
double inverse_error_unit(double z, double pp) { return ulp(z) + ulp(pp) / density(z); }

TEST(MachineConstants, IntegerTable) {
  const int expected[10] = {2, 31, 2147483647, 2, 24, -125, 128, 53, -1021, 1024};
  for (int i = 1; i <= 10; ++i) EXPECT_EQ(MACHINE_INT_CONST(i), expected[i - 1]) << i;
  EXPECT_EQ(MACHINE_INT_CONST(0), 0);
  EXPECT_EQ(MACHINE_INT_CONST(11), 0);
}

TEST(MachineConstants, RealConstantsBitForBit) {
  EXPECT_TRUE(same_bits(MACHINE_REAL_CONST(1), 2.220446049250313e-16));
  EXPECT_TRUE(same_bits(MACHINE_REAL_CONST(1), std::numeric_limits<double>::epsilon()));
  EXPECT_TRUE(same_bits(MACHINE_REAL_CONST(0), MACHINE_REAL_CONST(1)));
  EXPECT_TRUE(same_bits(MACHINE_REAL_CONST(2), std::numeric_limits<double>::min()));
  EXPECT_TRUE(same_bits(MACHINE_REAL_CONST(3), 1.7976931348623157e308));
  EXPECT_TRUE(same_bits(MACHINE_REAL_CONST(3), dbl_max));
  EXPECT_TRUE(same_bits(MACHINE_REAL_CONST(7), dbl_max));
}

TEST(PolyEval, HornerInAscendingOrder) {
  const double a[4] = {1.0, -2.0, 3.0, 0.5};
  EXPECT_EQ(POLY_EVAL(a, 4, 2.0), 1.0 - 4.0 + 12.0 + 4.0);
  EXPECT_EQ(POLY_EVAL(a, 3, -1.0), 1.0 + 2.0 + 3.0);
  EXPECT_EQ(POLY_EVAL(a, 1, 7.0), 1.0);
  EXPECT_EQ(POLY_EVAL(a, 0, 7.0), 0.0);
}

// Central and middle ranges within 5 ulps. In the tails the exponent's second part
// (|x| − s)(|x| + s), s = trunc(|x|·1.6)/1.6, reaches 1.25·|x| and its rounding grows with |x|:
// within 4 + |x| ulps (28 measured near |x| = 34).
TEST(NormalCum, MatchesReferenceOnAllRanges) {
  for (const CumReference& r : cum_reference) {
    double cum = -1.0, ccum = -1.0;
    NORMAL_CUM(r.x, cum, ccum);
    const double y = std::fabs(r.x);
    const double tolerance = y <= 5.656854248 ? 5.0 : 4.0 + y;
    EXPECT_LE(std::fabs(cum - r.cum), tolerance * ulp(r.cum)) << "x = " << r.x;
    EXPECT_LE(std::fabs(ccum - r.ccum), tolerance * ulp(r.ccum)) << "x = " << r.x;
  }
}

TEST(NormalCum, MirrorsExactly) {
  for (const CumReference& r : cum_reference) {
    double cum, ccum, mcum, mccum;
    NORMAL_CUM(r.x, cum, ccum);
    NORMAL_CUM(-r.x, mcum, mccum);
    EXPECT_TRUE(same_bits(cum, mccum) && same_bits(ccum, mcum)) << "x = " << r.x;
  }
}

struct CumCase {
  double x, cum, ccum;
};

TEST(NormalCum, ExactValuesLimitsAndNaN) {
  const CumCase cases[] = {
      {0.0, 0.5, 0.5},
      {-0.0, 0.5, 0.5},
      {-37.6, 0.0, 1.0},  // below the smallest normal double: flushed
      {-40.0, 0.0, 1.0},
      {40.0, 1.0, 0.0},
      // Far tails: the limits. At the last six the split of x² gives 0·exp(+∞).
      {-38.5, 0.0, 1.0},
      {std::nextafter(-38.5, 0.0), 0.0, 1.0},
      {1e6, 1.0, 0.0},
      {4115710888827.4995, 1.0, 0.0},
      {-1003877041127839.2, 0.0, 1.0},
      {1.019132697075552e+21, 1.0, 0.0},
      {-dbl_max, 0.0, 1.0},
      {dbl_max, 1.0, 0.0},
      {-inf, 0.0, 1.0},
      {inf, 1.0, 0.0},
  };
  for (const CumCase& c : cases) {
    double cum = -1.0, ccum = -1.0;
    NORMAL_CUM(c.x, cum, ccum);
    EXPECT_TRUE(same_bits(cum, c.cum) && same_bits(ccum, c.ccum)) << "x = " << c.x << ": " << cum << ", " << ccum;
  }
  double cum = 0.0, ccum = 0.0;
  NORMAL_CUM(nan, cum, ccum);
  EXPECT_TRUE(std::isnan(cum) && std::isnan(ccum));
}

// Both tails, z and −z from the same iteration on the smaller probability.
TEST(NormalInverse, MatchesReferenceAndMirrors) {
  for (const InverseReference& r : inverse_reference) {
    const double q = 1.0 - r.p;
    const double z = NORMAL_INVERSE(r.p, q);
    EXPECT_LE(std::fabs(z - r.z), 2.0 * inverse_error_unit(r.z, r.p)) << "p = " << r.p;
    EXPECT_TRUE(same_bits(NORMAL_INVERSE(q, r.p), -z)) << "p = " << r.p;
  }
}

TEST(NormalInverse, NinetyPercentPoint) {
  const double z90 = 1.2815515655446004;  // Φ^-1(0.9), mpmath
  EXPECT_LE(std::fabs(NORMAL_INVERSE(0.9, 0.1) - z90), 2 * ulp(z90));
  EXPECT_TRUE(same_bits(NORMAL_INVERSE(0.1, 0.9), -NORMAL_INVERSE(0.9, 0.1)));
}

TEST(NormalInverse, HalfGivesTheTinyValueAfterTwoSteps) {
  const double start = NORMAL_INVERSE_START(0.5);
  EXPECT_LT(start, 0.0);
  EXPECT_GT(std::fabs(start), 1e-9);
  EXPECT_LT(std::fabs(start), 1e-7);
  // The first step lands within rounding of 0, where Φ rounds to exactly 0.5: the second step is 0.
  const double z = NORMAL_INVERSE(0.5, 0.5);
  EXPECT_NE(z, 0.0);
  EXPECT_NE(z, start);
  EXPECT_LT(std::fabs(z), 1e-15);
  double cum, ccum;
  NORMAL_CUM(z, cum, ccum);
  EXPECT_EQ(cum, 0.5);
  EXPECT_EQ(ccum, 0.5);
}

TEST(NormalInverse, NaNRunsOutOfStepsAndGivesTheStart) {
  EXPECT_TRUE(std::isnan(NORMAL_INVERSE(nan, nan)));
  EXPECT_TRUE(std::isnan(NORMAL_INVERSE(0.5, nan)));
}

// The start value is rough (relative error about 1e-5); Newton's iteration does the rest.
TEST(NormalInverseStart, CloseToTheInverseOnBothSides) {
  for (const InverseReference& r : inverse_reference) {
    EXPECT_LE(std::fabs(NORMAL_INVERSE_START(r.p) - r.z), 2e-5 * std::fabs(r.z) + 1e-7) << "p = " << r.p;
    if (1.0 - (1.0 - r.p) == r.p) {  // the mirror point is exact
      EXPECT_TRUE(same_bits(NORMAL_INVERSE_START(1.0 - r.p), -NORMAL_INVERSE_START(r.p))) << "p = " << r.p;
    }
  }
}

struct StatusCase {
  const char* what;
  int which;
  double p, q, sd;
  int status;
  double bound;
};

TEST(NormalCdfSolve, StatusAndBound) {
  constexpr double untouched = 123.0;
  const StatusCase cases[] = {
      {"which 0", 0, 0.5, 0.5, 1.0, -1, 1.0},
      {"which -7, before every other test", -7, 0.0, 0.0, 0.0, -1, 1.0},
      {"which 5", 5, 0.5, 0.5, 1.0, -1, 4.0},
      {"p = 0", 2, 0.0, 1.0, 1.0, -2, 0.0},
      {"p < 0, before sd", 3, -0.5, 1.5, 0.0, -2, 0.0},
      {"p > 1", 4, 1.5, -0.5, 1.0, -2, 1.0},
      {"q = 0", 2, 1.0, 0.0, 1.0, -3, 0.0},
      {"q > 1", 3, 0.25, 1.25, 1.0, -3, 1.0},
      {"p + q = 0.6", 2, 0.3, 0.3, 1.0, 3, 1.0},
      {"p + q = 1.5", 4, 0.75, 0.75, 1.0, 3, 1.0},
      {"sd = 0 for which 1", 1, 0.5, 0.5, 0.0, -6, 0.0},
      {"sd < 0 for which 2", 2, 0.5, 0.5, -1.0, -6, 0.0},
      {"sd = 0 for which 3", 3, 0.5, 0.5, 0.0, -6, 0.0},
      {"p and q not checked for which 1", 1, -3.0, 7.0, 1.0, 0, untouched},
      {"sd not checked for which 4", 4, 0.25, 0.75, 0.0, 0, untouched},
      {"p + q = 1 + 3·2^-52 passes", 2, 0.5, 0.5 + 6 * 0x1p-53, 1.0, 0, untouched},
      {"p + q = 1 + 4·2^-52", 2, 0.5, 0.5 + 8 * 0x1p-53, 1.0, 3, 1.0},
      {"p + q = 1 - 4·2^-52", 2, 0.5, 0.5 - 16 * 0x1p-54, 1.0, 3, 1.0},
      {"NaN p and q pass", 2, nan, nan, 1.0, 0, untouched},
      {"NaN sd passes", 3, 0.5, 0.5, nan, 0, untouched},
  };
  for (const StatusCase& c : cases) {
    double p = c.p, q = c.q, x = 1.0, mean = 0.0, sd = c.sd, bound = untouched;
    int status = 99;
    NORMAL_CDF_SOLVE(c.which, p, q, x, mean, sd, status, bound);
    EXPECT_EQ(status, c.status) << c.what;
    EXPECT_TRUE(same_bits(bound, c.bound)) << c.what << ": " << bound;
    if (c.status != 0) {  // nothing written
      EXPECT_TRUE(same_bits(p, c.p) && same_bits(q, c.q) && x == 1.0 && mean == 0.0 && same_bits(sd, c.sd)) << c.what;
    }
  }
}

TEST(NormalCdfSolve, WhichOneIgnoresGivenPAndQ) {
  double p = -3.0, q = 7.0, x = 1.0, mean = 0.0, sd = 1.0, bound = 0.0;
  int status = 99;
  NORMAL_CDF_SOLVE(1, p, q, x, mean, sd, status, bound);
  double cum, ccum;
  NORMAL_CUM(1.0, cum, ccum);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(same_bits(p, cum) && same_bits(q, ccum));
  EXPECT_LE(std::fabs(p - 0.8413447460685429), ulp(p));  // Φ(1), mpmath
}

struct RoundTrip {
  double x, mean, sd;
};

// p and q from which 1, then x, mean and sd back from them (which 2, 3 and 4).
TEST(NormalCdfSolve, RoundTrips) {
  const RoundTrip cases[] = {{-30.0, 0.0, 1.0}, {-5.0, 1.0, 2.0}, {-1.0, 0.0, 1.0}, {0.7, 0.2, 0.5},
                             {1e-3, 0.0, 1.0},  {3.0, -1.0, 1.5}, {8.0, 2.0, 1.0},  {25.0, 3.0, 0.9}};
  for (const RoundTrip& c : cases) {
    double p = 0.0, q = 0.0, x = c.x, mean = c.mean, sd = c.sd, bound = 0.0;
    int status = 99;
    NORMAL_CDF_SOLVE(1, p, q, x, mean, sd, status, bound);
    ASSERT_EQ(status, 0);
    const double z = (c.x - c.mean) / c.sd;
    const double dz = 4.0 * inverse_error_unit(z, std::fmin(p, q));

    double x2 = 0.0, mean2 = c.mean, sd2 = c.sd;
    NORMAL_CDF_SOLVE(2, p, q, x2, mean2, sd2, status, bound);
    EXPECT_EQ(status, 0);
    EXPECT_LE(std::fabs(x2 - c.x), c.sd * dz + 2 * ulp(c.x)) << "x = " << c.x;

    double x3 = c.x, mean3 = 0.0, sd3 = c.sd;
    NORMAL_CDF_SOLVE(3, p, q, x3, mean3, sd3, status, bound);
    EXPECT_EQ(status, 0);
    EXPECT_LE(std::fabs(mean3 - c.mean), c.sd * dz + 2 * ulp(c.x)) << "x = " << c.x;

    double x4 = c.x, mean4 = c.mean, sd4 = 0.0;
    NORMAL_CDF_SOLVE(4, p, q, x4, mean4, sd4, status, bound);
    EXPECT_EQ(status, 0);
    EXPECT_LE(std::fabs(sd4 - c.sd), c.sd * (dz / std::fabs(z)) + 2 * ulp(c.sd)) << "x = " << c.x;
  }
}

}  // namespace
