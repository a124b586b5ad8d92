/*
 * Runs COMPUTE_HMAT_DV_DV on chosen parameter vectors and checks the 96 × 288 matrix it writes,
 * together with its derivatives along two sets of directions. Most tests pass parameters and seeds
 * through one helper, which fills the storage with NaN before the call, so that an element left
 * unwritten cannot pass for a zero. The content is held by counts of entries, by a mirror
 * symmetry, by hyper-dual evaluation of the 52 parameter-dependent formulas and by a few figures
 * worked by hand. The remaining tests concern storage: empty direction sets, earlier contents,
 * arrays smaller than the model and the mask of known zeros.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "compute_hmat_dv_dv.h"
#include "quad_testing.h"

namespace {

// Three blocks of 96 columns lie side by side, so columns 1–96, 97–192 and 193–288 are blocks 0, 1
// and 2 in the tests below.
constexpr int kNeq = 96, kCols = 288, kElems = kNeq * kCols;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Turns a one-based row and column into a zero-based column-major offset: at(7, 101) = 6 + 96 ·
// 100 = 9606. The stride is fixed at 96, so it does not serve arrays with fewer rows.
int at(int row, int col) { return (row - 1) + kNeq * (col - 1); }

// A parameter vector at which no parameter-dependent entry is 0, 1 or −1 and the mirrored
// parameters (p1/p2, p3/p4, p5/p6, p11/p12, p14/p15) differ.
std::vector<double> generic_parameters() {
  // The counts below rest on these values. With p9 equal to p10, for example, the four entries s9
  // − s10 would vanish and the total would drop from 333 to 329.
  return {0.61, 0.52, 0.83, 0.74, 0.45, 0.36, 0.87, 0.78, 1.7, 2.3, 1.21, 1.32, 0.93, 0.44, 0.55, 0.86};
}

// Seed matrix of n directions (rows) by 16 parameters, column-major.
std::vector<double> random_seeds(int n, std::mt19937& rng) {
  // Magnitudes stay within 0.5 to 1.5 under either sign, so no seed is zero and an entry that
  // depends on a single parameter has a nonzero first derivative in every direction.
  std::uniform_real_distribution<double> u(0.5, 1.5);
  std::vector<double> s(std::size_t(n) * 16);
  for (double& x : s) x = u(rng) * (rng() % 2 ? 1 : -1);
  return s;
}

// One direction along parameter t, counted from one, so the companions become plain partial
// derivatives in that parameter.
std::vector<double> unit_seed(int t) {
  std::vector<double> s(16, 0.0);
  s[t - 1] = 1.0;
  return s;
}

// H with its companions; every member is filled with NaN first so that unwritten storage shows.
TestQuad compute(const std::vector<double>& pval, const std::vector<double>& seeds0, const std::vector<double>& seeds,
                 int nbdirs, int nbdirs0) {
  // The second set's count comes before the first set's, here as in the routine's last two
  // arguments, while the seeds go the other way round: seeds0 first, then seeds. Swapping either
  // pair would still compile.
  TestQuad h(kElems, nbdirs, nbdirs0);
  h.fill(kNaN);
  COMPUTE_HMAT_DV_DV(h.pv(), h.pd0(), h.pd(), h.pdd(), kNeq, kCols, pval.data(), seeds0.data(), seeds.data(), 16,
                     nbdirs, nbdirs0);
  return h;
}

// Counts along one direction of a companion array, where the directions of an element are
// adjacent: first picks the direction and stride is the number of directions. A NaN differs from
// 0.0 and is counted, so unwritten storage raises the count.
int count_nonzero(const std::vector<double>& x, std::size_t first, std::size_t stride, std::size_t n) {
  int count = 0;
  for (std::size_t i = 0; i < n; ++i) count += x[first + stride * i] != 0.0;
  return count;
}

TEST(ComputeHmat, OverwritesEveryMemberWithFiniteValues) {
  std::mt19937 rng(1);
  const TestQuad h = compute(generic_parameters(), random_seeds(3, rng), random_seeds(2, rng), 2, 3);
  for (const auto* a : {&h.v, &h.d0, &h.d, &h.dd})
    for (double x : *a) ASSERT_TRUE(std::isfinite(x));
}

TEST(ComputeHmat, NonzeroCountsByBlockAndValue) {
  const TestQuad h = compute(generic_parameters(), {}, {}, 0, 0);
  std::array<int, 3> per_block{};
  int ones = 0, minus_ones = 0;
  for (int e = 0; e < kElems; ++e) {
    if (h.v[e] == 0.0) continue;
    // The first division gives the zero-based column and the second its block: offset 9606 is
    // column 100, hence block 1.
    ++per_block[(e / kNeq) / kNeq];
    ones += h.v[e] == 1.0;
    minus_ones += h.v[e] == -1.0;
  }
  EXPECT_EQ(per_block[0] + per_block[1] + per_block[2], 333);
  EXPECT_EQ(per_block[0], 36);
  EXPECT_EQ(per_block[1], 282);
  EXPECT_EQ(per_block[2], 15);
  // Ones and minus ones are compared exactly. Since no parameter-dependent entry takes either
  // value at these parameters, both counts concern fixed coefficients only, and a changed sign
  // moves them even where the block counts stay the same.
  EXPECT_EQ(ones, 107);
  EXPECT_EQ(minus_ones, 62);
}

TEST(ComputeHmat, DerivativeCountsPerDirectionAndPair) {
  std::mt19937 rng(2);
  const int nbdirs = 2, nbdirs0 = 3;
  const std::vector<double> s0 = random_seeds(nbdirs0, rng), s = random_seeds(nbdirs, rng);
  const TestQuad h = compute(generic_parameters(), s0, s, nbdirs, nbdirs0);
  // All 52 parameter-dependent entries have a first derivative. Of these, 18 are linear in one
  // parameter and have no second derivative, which leaves the 34 built from s9 or s10 for the
  // count of pairs below.
  for (int q = 0; q < nbdirs0; ++q) EXPECT_EQ(count_nonzero(h.d0, q, nbdirs0, kElems), 52) << "q=" << q;
  for (int p = 0; p < nbdirs; ++p) EXPECT_EQ(count_nonzero(h.d, p, nbdirs, kElems), 52) << "p=" << p;
  for (int pair = 0; pair < nbdirs0 * nbdirs; ++pair)
    EXPECT_EQ(count_nonzero(h.dd, pair, nbdirs0 * nbdirs, kElems), 34) << "pair=" << pair;
}

// Rows 40–78 repeat rows 1–39 on variables shifted by 39 within each block; 18 pairs differ.
TEST(ComputeHmat, SecondHalfMirrorsFirstHalf) {
  // Only the leading 39 × 39 part of each block is compared with its shifted copy; entries on
  // variables outside these ranges are not looked at here.
  const TestQuad h = compute(generic_parameters(), {}, {}, 0, 0);
  int pairs = 0, differing = 0;
  for (int block = 0; block < 3; ++block)
    for (int row = 1; row <= 39; ++row)
      for (int var = 1; var <= 39; ++var) {
        const double a = h.v[at(row, block * kNeq + var)];
        const double b = h.v[at(row + 39, block * kNeq + var + 39)];
        if (a == 0.0) {
          EXPECT_EQ(b, 0.0) << "row " << row + 39 << " var " << var + 39 << " block " << block;
          continue;
        }
        ++pairs;
        EXPECT_NE(b, 0.0) << "row " << row + 39 << " var " << var + 39 << " block " << block;
        differing += a != b;
      }
  EXPECT_EQ(pairs, 123);
  // Five of the 18 come from mirrored parameters, in rows 28, 30, 33, 36 and 38. The other 13 are
  // fixed coefficients that differ between the halves.
  EXPECT_EQ(differing, 18);
}

// The parameter-dependent entries as functions of the parameters, evaluated in hyper-dual
// numbers: the exact derivatives of the formulas, independent of the routine's own rules.
struct Model {
  // Slot 0 is unused so that the index equals the parameter's number.
  std::array<HD, 17> p;  // p[1] … p[16]
  HD s9, s10;
};

// Algebraically 1/p, reached through a = 1/(p − 1): p = 4 gives a = 1/3 and (1/3)/(4/3) = 0.25.
// This form has no value at p = 1, where a is infinite, nor at p = 0, where a + 1 is zero.
HD reciprocal_form(HD p) {
  const HD a = inv(p - HD(1));
  return a / (a + HD(1));
}

// Row and column count from one, and the column runs through all the blocks: 101 is variable 5 of
// the middle block.
struct Dependent {
  int row, col;
  std::function<HD(const Model&)> entry;
};

// The first half's 26 entries recur 39 rows and 39 columns further on, with the mirrored parameter
// where there is one. An entry that gains or loses its dependence on a parameter must be changed
// here, and the counts 52 and 34 with it.
const std::vector<Dependent>& dependent_entries() {
  // clang-format off
  static const std::vector<Dependent> entries = {
    {7, 101, [](const Model& m) { return -m.s9; }},
    {7, 102, [](const Model& m) { return m.s9 - m.s10; }},
    {7, 103, [](const Model& m) { return m.s10; }},
    {8, 101, [](const Model& m) { return -m.s9; }},
    {8, 102, [](const Model& m) { return m.s9 - m.s10; }},
    {8, 104, [](const Model& m) { return m.s10; }},
    {9, 101, [](const Model& m) { return -m.s9; }},
    {9, 105, [](const Model& m) { return m.s9; }},
    {9, 131, [](const Model& m) { return HD(1) - m.s9; }},
    {11, 99, [](const Model& m) { return -m.s10; }},
    {11, 106, [](const Model& m) { return m.s10; }},
    {12, 99, [](const Model& m) { return -m.s10; }},
    {12, 108, [](const Model& m) { return m.s10; }},
    {16, 109, [](const Model& m) { return HD(2) - m.s9; }},
    {16, 110, [](const Model& m) { return m.s9; }},
    {17, 110, [](const Model& m) { return -m.s9; }},
    {17, 113, [](const Model& m) { return m.s9; }},
    {28, 29, [](const Model& m) { return -m.p[1]; }},
    {30, 30, [](const Model& m) { return -m.p[16]; }},
    {30, 31, [](const Model& m) { return -m.p[14]; }},
    {33, 33, [](const Model& m) { return -m.p[7]; }},
    {33, 34, [](const Model& m) { return -m.p[3]; }},
    {36, 36, [](const Model& m) { return -m.p[8]; }},
    {36, 37, [](const Model& m) { return -m.p[5]; }},
    {38, 38, [](const Model& m) { return -m.p[13]; }},
    {38, 39, [](const Model& m) { return -m.p[11]/100; }},
    {46, 140, [](const Model& m) { return -m.s9; }},
    {46, 141, [](const Model& m) { return m.s9 - m.s10; }},
    {46, 142, [](const Model& m) { return m.s10; }},
    {47, 140, [](const Model& m) { return -m.s9; }},
    {47, 141, [](const Model& m) { return m.s9 - m.s10; }},
    {47, 143, [](const Model& m) { return m.s10; }},
    {48, 140, [](const Model& m) { return -m.s9; }},
    {48, 144, [](const Model& m) { return m.s9; }},
    {48, 170, [](const Model& m) { return HD(1) - m.s9; }},
    {50, 138, [](const Model& m) { return -m.s10; }},
    {50, 145, [](const Model& m) { return m.s10; }},
    {51, 138, [](const Model& m) { return -m.s10; }},
    {51, 147, [](const Model& m) { return m.s10; }},
    {55, 148, [](const Model& m) { return HD(2) - m.s9; }},
    {55, 149, [](const Model& m) { return m.s9; }},
    {56, 149, [](const Model& m) { return -m.s9; }},
    {56, 152, [](const Model& m) { return m.s9; }},
    {67, 68, [](const Model& m) { return -m.p[2]; }},
    {69, 69, [](const Model& m) { return -m.p[16]; }},
    {69, 70, [](const Model& m) { return -m.p[15]; }},
    {72, 72, [](const Model& m) { return -m.p[7]; }},
    {72, 73, [](const Model& m) { return -m.p[4]; }},
    {75, 75, [](const Model& m) { return -m.p[8]; }},
    {75, 76, [](const Model& m) { return -m.p[6]; }},
    {77, 77, [](const Model& m) { return -m.p[13]; }},
    {77, 78, [](const Model& m) { return -m.p[12]/100; }},
  };
  // clang-format on
  return entries;
}

// Checks the listed entries against their formulas for every pair of directions, then requires
// zero derivatives everywhere else. A dependence missing from the table therefore fails as well.
void expect_hyperdual_derivatives(const std::vector<double>& pval, int nbdirs, int nbdirs0, unsigned seed) {
  std::mt19937 rng(seed);
  const std::vector<double> s0 = random_seeds(nbdirs0, rng), s = random_seeds(nbdirs, rng);
  const TestQuad h = compute(pval, s0, s, nbdirs, nbdirs0);
  std::vector<bool> dependent(kElems, false);
  for (const Dependent& d : dependent_entries()) dependent[at(d.row, d.col)] = true;
  ASSERT_EQ(dependent_entries().size(), 52u);

  for (int q = 0; q < nbdirs0; ++q)
    for (int p = 0; p < nbdirs; ++p) {
      Model m;
      // The first-set seed goes into e1 and the second-set seed into e2. The mixed part starts at
      // zero because the parameters are linear in the directions, so any e12 in the result comes
      // from curvature of the formula.
      for (int t = 1; t <= 16; ++t) m.p[t] = HD(pval[t - 1], s0[q + nbdirs0 * (t - 1)], s[p + nbdirs * (t - 1)], 0.0);
      m.s9 = reciprocal_form(m.p[9]);
      m.s10 = reciprocal_form(m.p[10]);
      for (const Dependent& d : dependent_entries()) {
        // The tolerance widens from 1e-15 for the value to 1e-13 and 1e-12 for the first and mixed
        // derivatives, which take more rounded operations.
        const HD want = d.entry(m), got = h.hd(at(d.row, d.col), q, p);
        EXPECT_TRUE(close_rel(got.v, want.v, 1e-15)) << d.row << "," << d.col;
        EXPECT_TRUE(close_rel(got.e1, want.e1, 1e-13)) << d.row << "," << d.col << " q=" << q;
        EXPECT_TRUE(close_rel(got.e2, want.e2, 1e-13)) << d.row << "," << d.col << " p=" << p;
        EXPECT_TRUE(close_rel(got.e12, want.e12, 1e-12)) << d.row << "," << d.col << " q=" << q << " p=" << p;
      }
    }
  // Outside the table the derivatives must equal zero exactly; a −0.0 passes this comparison.
  for (int e = 0; e < kElems; ++e) {
    if (dependent[e]) continue;
    for (int q = 0; q < nbdirs0; ++q) ASSERT_EQ(h.d0[q + std::size_t(nbdirs0) * e], 0.0) << e;
    for (int p = 0; p < nbdirs; ++p) ASSERT_EQ(h.d[p + std::size_t(nbdirs) * e], 0.0) << e;
    for (int pq = 0; pq < nbdirs0 * nbdirs; ++pq) ASSERT_EQ(h.dd[pq + std::size_t(nbdirs0) * nbdirs * e], 0.0) << e;
  }
}

TEST(ComputeHmat, DerivativesAgreeWithHyperDualEvaluation) {
  expect_hyperdual_derivatives(generic_parameters(), 2, 3, 3);
  std::vector<double> p = generic_parameters();
  // Here a = 1/(−0.6) and a + 1 is negative too, so s9 = 2.5; the next line gives s10 = −0.4. Both
  // denominators thus take signs that the generic vector does not reach.
  p[8] = 0.4;   // s9 above 1
  p[9] = -2.5;  // s10 negative
  expect_hyperdual_derivatives(p, 3, 1, 4);
}

// The documented values and derivatives at p9 = 2, p10 = 4 (and p11 = 1.5).
TEST(ComputeHmat, ValuesAndDerivativesAtSimpleParameters) {
  std::vector<double> pval = generic_parameters();
  pval[8] = 2;
  pval[9] = 4;
  pval[10] = 1.5;
  struct Case {
    int seed_param, row, col;
    double value, first, mixed;
  };
  // With s9 = 1/p9 at 2, −s9 has first derivative 1/4 and second −2/8 = −0.25. With s10 = 1/p10 at
  // 4, the figures are −1/16 = −0.0625 and 2/64 = 0.03125, and their signs turn in s9 − s10. The
  // entry −p11/100 is linear, so its mixed figure is 0.
  const Case cases[] = {
      {9, 7, 101, -0.5, 0.25, -0.25},       {9, 9, 131, 0.5, 0.25, -0.25},        {9, 16, 109, 1.5, 0.25, -0.25},
      {10, 7, 102, 0.25, 0.0625, -0.03125}, {10, 7, 103, 0.25, -0.0625, 0.03125}, {11, 38, 39, -0.015, -0.01, 0.0},
  };
  for (const Case& c : cases) {
    const std::vector<double> seed = unit_seed(c.seed_param);
    // The same seed in both sets makes d0 and d equal and turns dd into the second derivative in
    // that one parameter.
    const TestQuad h = compute(pval, seed, seed, 1, 1);
    const int e = at(c.row, c.col);
    EXPECT_EQ(h.v[e], c.value) << c.row << "," << c.col;
    EXPECT_EQ(h.d0[e], c.first) << c.row << "," << c.col;
    EXPECT_EQ(h.d[e], c.first) << c.row << "," << c.col;
    EXPECT_EQ(h.dd[e], c.mixed) << c.row << "," << c.col;
  }
}

TEST(ComputeHmat, ZeroSeedsGiveZeroCompanions) {
  const std::vector<double> zeros(4 * 16, 0.0);
  const TestQuad h = compute(generic_parameters(), zeros, zeros, 4, 4);
  for (const auto* a : {&h.d0, &h.d, &h.dd})
    for (double x : *a) ASSERT_EQ(x, 0.0);
}

// An empty direction set leaves its arrays untouched and changes nothing else.
TEST(ComputeHmat, EmptyDirectionSetsWriteNothingToTheirArrays) {
  std::mt19937 rng(5);
  const std::vector<double> s0 = random_seeds(2, rng), s = random_seeds(2, rng);
  const TestQuad both = compute(generic_parameters(), s0, s, 2, 2);
  for (bool empty_second : {true, false}) {
    // The second-set count is the constructor's second argument, so empty_second gives no
    // second-set directions and two of the first set.
    TestQuad h(kElems, empty_second ? 0 : 2, empty_second ? 2 : 0);
    h.fill(kNaN);
    // With either set empty there are no pairs, so dd must stay untouched in both rounds, and the
    // single-element arrays show any write to their first element.
    double sentinel_d[1] = {42.0}, sentinel_dd[1] = {42.0}, sentinel_d0[1] = {42.0};
    double* d = empty_second ? sentinel_d : h.pd();
    double* d0 = empty_second ? h.pd0() : sentinel_d0;
    COMPUTE_HMAT_DV_DV(h.pv(), d0, d, sentinel_dd, kNeq, kCols, generic_parameters().data(), s0.data(), s.data(), 16,
                       h.nbdirs, h.nbdirs0);
    EXPECT_EQ(sentinel_dd[0], 42.0);
    EXPECT_EQ(empty_second ? sentinel_d[0] : sentinel_d0[0], 42.0);
    EXPECT_EQ(h.v, both.v);
    if (empty_second) {
      EXPECT_EQ(h.d0, both.d0);
    } else {
      // With one direction set, its companions are those of the same directions in a two-set run.
      for (int e = 0; e < kElems; ++e)
        for (int p = 0; p < 2; ++p) ASSERT_EQ(h.d[p + 2 * e], both.d[p + 2 * e]);
    }
  }
}

// Whatever the arrays held before, H comes out with the same bits as in arrays that held +0.0:
// the entries the model leaves zero are +0.0 even where the caller's storage held −0.0, a NaN, a
// tiny number or anything else, alone in a page of zeros or throughout.
TEST(ComputeHmat, WhatTheArraysHeldBeforeLeavesNoTrace) {
  std::mt19937 rng(8);
  const std::vector<double> s0 = random_seeds(3, rng), s = random_seeds(2, rng);
  TestQuad clean(kElems, 2, 3);
  COMPUTE_HMAT_DV_DV(clean.pv(), clean.pd0(), clean.pd(), clean.pdd(), kNeq, kCols, generic_parameters().data(),
                     s0.data(), s.data(), 16, 2, 3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Negative zero compares equal to 0.0, so a clearing step that tests elements with == would
  // leave its sign behind. The single odd values in the middle and in the very last element would
  // survive a check that samples the array or stops short of its end.
  const std::function<void(std::vector<double>&)> prefills[] = {
      [](std::vector<double>& a) { std::fill(a.begin(), a.end(), -0.0); },
      [](std::vector<double>& a) { std::fill(a.begin(), a.end(), kNaN); },
      [](std::vector<double>& a) { a[a.size() / 2 + 3] = -0.0; },
      [](std::vector<double>& a) { a.back() = std::numeric_limits<double>::denorm_min(); },
      [](std::vector<double>& a) {
        for (std::size_t i = 0; i < a.size(); i += 1500) a[i] = i % 2 ? -0.0 : kNaN;
      },
      [&](std::vector<double>& a) {
        for (double& x : a) x = u(rng);
      },
  };
  for (std::size_t c = 0; c < std::size(prefills); ++c) {
    SCOPED_TRACE(c);
    // Fresh storage for each prefill keeps one case from hiding what another left.
    TestQuad h(kElems, 2, 3);
    for (auto* a : {&h.v, &h.d0, &h.d, &h.dd}) prefills[c](*a);
    COMPUTE_HMAT_DV_DV(h.pv(), h.pd0(), h.pd(), h.pdd(), kNeq, kCols, generic_parameters().data(), s0.data(), s.data(),
                       16, 2, 3);
    expect_same_quad(h, clean);
  }
}

TEST(ComputeHmat, IgnoresCountOfParametersAndValuesBeyondTheSixteenth) {
  std::mt19937 rng(6);
  const std::vector<double> s0 = random_seeds(2, rng), s = random_seeds(3, rng);
  std::vector<double> longer = generic_parameters();
  longer.push_back(kNaN);
  TestQuad a(kElems, 3, 2), b(kElems, 3, 2);
  COMPUTE_HMAT_DV_DV(a.pv(), a.pd0(), a.pd(), a.pdd(), kNeq, kCols, generic_parameters().data(), s0.data(), s.data(),
                     16, 3, 2);
  // The count −7 and the NaN in the seventeenth place would both show if the routine sized a loop
  // by its argument.
  COMPUTE_HMAT_DV_DV(b.pv(), b.pd0(), b.pd(), b.pdd(), kNeq, kCols, longer.data(), s0.data(), s.data(), -7, 3, 2);
  expect_same_quad(a, b);
}

// Arrays smaller than the model receive the entries that fit and nothing beyond their end.
TEST(ComputeHmat, SmallerArraysAreNotOverrun) {
  const int neq = 10, ncols = 30, elems = neq * ncols;
  const std::vector<double> seed = unit_seed(1);
  // One slot beyond the 300 elements holds 42. With a single direction in each set, the companions
  // have the same length as the value.
  std::vector<double> v(elems + 1, kNaN), d0(elems + 1, kNaN), d(elems + 1, kNaN), dd(elems + 1, kNaN);
  for (auto* a : {&v, &d0, &d, &dd}) a->back() = 42.0;
  // An entry has to be tested against both limits. H(28, 29), written without a row check, would
  // land at offset 27 + 10 · 28 = 307, past the end.
  COMPUTE_HMAT_DV_DV(v.data(), d0.data(), d.data(), dd.data(), neq, ncols, generic_parameters().data(), seed.data(),
                     seed.data(), 16, 1, 1);
  for (auto* a : {&v, &d0, &d, &dd}) EXPECT_EQ(a->back(), 42.0);
  int nonzero = 0;
  for (int e = 0; e < elems; ++e) nonzero += v[e] != 0.0;
  EXPECT_EQ(nonzero, 1);  // only H(4, 4) = −39 lies within 10 rows and 30 columns
  // The offset is written out with a stride of 10 because at() assumes 96 rows.
  EXPECT_EQ(v[3 + neq * 3], -39.0);
}

// Into storage that holds +0.0 and told so, H comes out with the plain call's bits (the −0.0 of the
// entries' derivatives included, here from unit seeds), and the mask marks every element no entry is
// written into, each of which holds +0.0 throughout: all but the 333 entries, or, in arrays smaller
// than the model, all but those that fit.
TEST(ComputeHmat, IntoZerosItWritesTheSameAndKnowsItsZeros) {
  struct Case {
    int neq, ncols, entries;
  };
  std::mt19937 rng(9);
  const std::vector<double> s0 = random_seeds(3, rng), s = unit_seed(4);
  for (const Case& c : {Case{kNeq, kCols, 333}, Case{10, 30, 1}}) {
    SCOPED_TRACE(c.neq);
    const int elems = c.neq * c.ncols;
    // The two start differently on purpose: the plain call must write its own zeros over NaN,
    // while the other is told that its storage already holds them.
    TestQuad plain(elems, 1, 3), zeros(elems, 1, 3);
    plain.fill(kNaN);
    COMPUTE_HMAT_DV_DV(plain.pv(), plain.pd0(), plain.pd(), plain.pdd(), c.neq, c.ncols, generic_parameters().data(),
                       s0.data(), s.data(), 16, 1, 3);
    dv::ZeroMask known;
    COMPUTE_HMAT_DV_DV(zeros.pv(), zeros.pd0(), zeros.pd(), zeros.pdd(), c.neq, c.ncols, generic_parameters().data(),
                       s0.data(), s.data(), 16, 1, 3, sparing::Target::zeros, &known);
    expect_same_quad(zeros, plain);
    ASSERT_EQ(known.zero.size(), std::size_t(elems));
    // A 0 in the mask stands for an element that an entry is written into, so the zeros of the
    // mask are counted, not its marks.
    EXPECT_EQ(std::count(known.zero.begin(), known.zero.end(), 0), c.entries);
    expect_marks_hold(known, zeros);
    EXPECT_FALSE(known.finite);
  }
  // The derivatives along unit seeds hold −0.0 (the negated zero components), which must be stored.
  TestQuad h(kElems, 1, 1);
  const std::vector<double> unit = unit_seed(1);
  COMPUTE_HMAT_DV_DV(h.pv(), h.pd0(), h.pd(), h.pdd(), kNeq, kCols, generic_parameters().data(), unit.data(),
                     unit.data(), 16, 1, 1, sparing::Target::zeros);
  // Along p1 the derivative of an entry such as −p3 is the negated zero seed, −0.0. Skipping it as
  // a zero would leave +0.0 in storage, and signbit is needed to tell the two apart.
  EXPECT_TRUE(std::any_of(h.d.begin(), h.d.end(), [](double x) { return x == 0.0 && std::signbit(x); }));
}

TEST(HmatParameters, AdmissibleUnlessACoefficientIsUndefined) {
  struct Case {
    int param;
    double value;
    bool admissible;
  };
  // For p9 and p10 both p − 1 and 1/(p − 1) + 1 must be nonzero. The value 1e-20 fails like 0,
  // because 1e-20 − 1 rounds to −1, whereas 1 + 1e-15 is still distinct from 1 and passes.
  // Negative values are allowed: −1 gives −0.5/0.5 = −1. The cases for p1 and p16 show that
  // parameters entering linearly must be finite too.
  const Case cases[] = {
      {9, 2.0, true},   {9, 0.5, true},        {9, -1.0, true},   {10, 1 + 1e-15, true}, {9, 1.0, false},
      {9, 0.0, false},  {9, -0.0, false},      {9, 1e-20, false}, {10, 1.0, false},      {10, 0.0, false},
      {1, kNaN, false}, {16, HUGE_VAL, false}, {9, kNaN, false},
  };
  for (const Case& c : cases) {
    std::vector<double> p = generic_parameters();
    p[c.param - 1] = c.value;
    EXPECT_EQ(hmat_parameters_admissible(p.data()), c.admissible) << "p" << c.param << " = " << c.value;
  }
}

}  // namespace
