#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "accumulate.h"
#include "capture.h"
#include "dgemm_dv_dv.h"
#include "failure_value.h"
#include "heap_peak.h"
#include "kalman_filter.h"
#include "likelihood.h"
#include "quad_testing.h"
#include "work_storage.h"

namespace {

// A list of 20-character blank-padded fields.
std::string names(std::initializer_list<std::string> list) {
  std::string out;
  for (const std::string& n : list) out += n + std::string(NAME_LENGTH - n.size(), ' ');
  return out;
}

TEST(NameIndex, TrailingBlanksIgnoredEverythingElseCompared) {
  const std::string list = names({"alpha", "Beta", " gamma", "delta", "alpha", "a b", "abcdefghijklmnopqrst", ""});
  struct Case {
    std::string name;
    int n, want;
  };
  const Case cases[] = {
      {"alpha", 8, 1},   // padded to 20 on both sides; first of two equal entries
      {"beta", 8, -1},   // letter case counts
      {"Beta", 8, 2},    //
      {"gamma", 8, -1},  // a leading blank is no trailing blank
      {" gamma", 8, 3},  //
      {"a", 8, -1},      // an inner blank is kept
      {"a b", 8, 6},     //
      {"abcdefghijklmnopqrst", 8, 7},
      {"", 8, 8},        // a blank name equals a blank name
      {"delta", 3, -1},  // only the first n entries are searched
      {"alpha", 0, -1},  //
      {"alpha", -2, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(NAME_INDEX(names({c.name}).data(), list.data(), c.n), c.want) << c.name;
}

// cofb with random values and companions, neq × neq.
TestQuad random_square(int n, int nbdirs, int nbdirs0, unsigned seed, double scale = 1.0) {
  std::mt19937 rng(seed);
  TestQuad q(n * n, nbdirs, nbdirs0);
  q.randomize(rng, -scale, scale);
  return q;
}

struct Blocks {
  TestQuad fmat, bmat;
  std::string endog;
  int neq;
};

// The blocks start as NaN throughout, or as +0.0 when the call is told so.
Blocks split(const TestQuad& cofb, int neq, const std::string& endog, const std::string& errlist, int nerr,
             sparing::Target target = sparing::Target::any) {
  const int ns = std::max(neq - nerr, 0);
  Blocks out{TestQuad(ns * ns, cofb.nbdirs, cofb.nbdirs0), TestQuad(ns * nerr, cofb.nbdirs, cofb.nbdirs0), endog, neq};
  const bool zeros = target == sparing::Target::zeros;
  out.fmat.fill(zeros ? 0.0 : std::nan(""));
  out.bmat.fill(zeros ? 0.0 : std::nan(""));
  TestQuad c = cofb;
  STATE_SPACE_BLOCKS(c.pv(), c.pd0(), c.pd(), c.pdd(), out.endog.data(), out.neq, errlist.data(), nerr, out.fmat.pv(),
                     out.fmat.pd0(), out.fmat.pd(), out.fmat.pdd(), out.bmat.pv(), out.bmat.pd0(), out.bmat.pd(),
                     out.bmat.pdd(), cofb.nbdirs, cofb.nbdirs0, target);
  return out;
}

// Every member of `got` element (a, b) equals cofb element (rows[a], cols[b]).
void expect_gathered(const TestQuad& got, const TestQuad& cofb, int neq, const std::vector<int>& rows,
                     const std::vector<int>& cols) {
  const int nr = int(rows.size());
  ASSERT_EQ(got.elems, nr * int(cols.size()));
  for (int b = 0; b < int(cols.size()); ++b)
    for (int a = 0; a < nr; ++a) {
      const int to = a + nr * b, from = (rows[a] - 1) + neq * (cols[b] - 1);
      for (int q = -1; q < cofb.nbdirs0; ++q)
        for (int p = -1; p < cofb.nbdirs; ++p) {
          const HD g = got.hd(to, q, p), w = cofb.hd(from, q, p);
          EXPECT_TRUE(same_bits(g.v, w.v) && same_bits(g.e1, w.e1) && same_bits(g.e2, w.e2) && same_bits(g.e12, w.e12))
              << "element (" << a + 1 << ", " << b + 1 << ") q=" << q << " p=" << p;
        }
    }
}

TEST(StateSpaceBlocks, SplitsByShockNamesInModelOrder) {
  struct Case {
    std::string endog, errlist;
    int neq, nerr;
    std::vector<int> states, shocks;
    std::string compacted;
  };
  const Case cases[] = {
      {names({"A", "B", "E1", "C"}), names({"E1"}), 4, 1, {1, 2, 4}, {3}, names({"A", "B", "C", ""})},
      // The columns of bmat follow endog, not errlist.
      {names({"E2", "A", "E1"}), names({"E1", "E2"}), 3, 2, {2}, {1, 3}, names({"A", "", ""})},
      {names({"A", "B"}), "", 2, 0, {1, 2}, {}, names({"A", "B"})},
  };
  for (const Case& c : cases) {
    const TestQuad cofb = random_square(c.neq, 2, 3, 11);
    const Blocks out = split(cofb, c.neq, c.endog, c.errlist, c.nerr);
    EXPECT_EQ(out.neq, c.neq - c.nerr);
    EXPECT_EQ(out.endog, c.compacted);
    expect_gathered(out.fmat, cofb, c.neq, c.states, c.states);
    expect_gathered(out.bmat, cofb, c.neq, c.states, c.shocks);
  }
}

// Told that the blocks hold +0.0, the split gives the plain one's bits: elements that are zero in
// every member, zero companions beside a nonzero value, and −0.0 in each member.
TEST(StateSpaceBlocks, BlocksKnownZeroGiveThePlainSplit) {
  TestQuad cofb = random_square(5, 2, 3, 13);
  for (int e : {0, 6, 7, 18}) cofb.zero_element(e);
  for (std::size_t x = 0; x < cofb.dd.size(); x += 7) cofb.dd[x] = 0.0;
  cofb.v[10] = -0.0;  // (A, B) of fmat, its companions not zero
  cofb.d0[3 * 17] = -0.0;
  cofb.d[2 * 23 + 1] = -0.0;  // (C, E2) of bmat
  cofb.dd[6 * 2 + 5] = -0.0;
  const std::string endog = names({"A", "E1", "B", "C", "E2"}), errlist = names({"E2", "E1"});
  const Blocks plain = split(cofb, 5, endog, errlist, 2);
  const Blocks known = split(cofb, 5, endog, errlist, 2, sparing::Target::zeros);
  EXPECT_EQ(known.neq, plain.neq);
  EXPECT_EQ(known.endog, plain.endog);
  expect_same_quad(known.fmat, plain.fmat);
  expect_same_quad(known.bmat, plain.bmat);
}

// F's zeros and finiteness, found as it is gathered, are those found in it: with elements zero in every
// member (one of them −0.0), and a NaN or an infinity in a companion of another; with names that do
// not give the shock count the mask is left empty.
TEST(StateSpaceBlocks, FsZerosAreFoundAsItIsGathered) {
  const std::string endog = names({"A", "E1", "B", "C", "E2"}), errlist = names({"E2", "E1"});
  for (double odd : {0.25, std::nan(""), double(INFINITY)}) {
    SCOPED_TRACE(odd);
    TestQuad cofb = random_square(5, 2, 3, 17);
    for (int e : {0, 2, 12, 18}) cofb.zero_element(e);
    cofb.v[2] = -0.0;
    cofb.dd[6 * 15 + 4] = odd;  // F(1, 3)
    for (sparing::Target target : {sparing::Target::any, sparing::Target::zeros}) {
      Blocks out{TestQuad(9, 2, 3), TestQuad(6, 2, 3), endog, 5};
      out.fmat.fill(target == sparing::Target::zeros ? 0.0 : std::nan(""));
      out.bmat.fill(target == sparing::Target::zeros ? 0.0 : std::nan(""));
      dv::ZeroMask known;
      STATE_SPACE_BLOCKS(cofb.pv(), cofb.pd0(), cofb.pd(), cofb.pdd(), out.endog.data(), out.neq, errlist.data(), 2,
                         out.fmat.pv(), out.fmat.pd0(), out.fmat.pd(), out.fmat.pdd(), out.bmat.pv(), out.bmat.pd0(),
                         out.bmat.pd(), out.bmat.pdd(), 2, 3, target, &known);
      dv::ZeroMask found;
      ASSERT_TRUE(dv::mark_zero_elements(out.fmat.cquad(), 3, 3, 3, dv::Dirs(2, 3), found));
      dv::note_finiteness(out.fmat.cquad(), 3, 3, 3, dv::Dirs(2, 3), found);
      EXPECT_EQ(known.zero, found.zero);
      EXPECT_EQ(known.finite, found.finite);
      EXPECT_EQ(known.finite, odd == 0.25);
      EXPECT_EQ(std::count(known.zero.begin(), known.zero.end(), 1), 4);
    }
  }
  Blocks out{TestQuad(4, 1, 2), TestQuad(2, 1, 2), names({"A", "B", "E1"}), 3};
  const TestQuad cofb = random_square(3, 1, 2, 12);
  TestQuad c = cofb;
  dv::ZeroMask known;
  known.zero.assign(4, 1);
  STATE_SPACE_BLOCKS(c.pv(), c.pd0(), c.pd(), c.pdd(), out.endog.data(), out.neq, names({"E9"}).data(), 1,
                     out.fmat.pv(), out.fmat.pd0(), out.fmat.pd(), out.fmat.pdd(), out.bmat.pv(), out.bmat.pd0(),
                     out.bmat.pd(), out.bmat.pdd(), 1, 2, sparing::Target::any, &known);
  EXPECT_TRUE(known.zero.empty());
}

TEST(StateSpaceBlocks, NamesThatDoNotGiveTheShockCountYieldZeroBlocks) {
  const TestQuad cofb = random_square(3, 1, 2, 12);
  const Blocks out = split(cofb, 3, names({"A", "B", "E1"}), names({"E9"}), 1);
  EXPECT_EQ(out.neq, 2);
  for (const TestQuad* b : {&out.fmat, &out.bmat})
    for (const auto* a : {&b->v, &b->d0, &b->d, &b->dd})
      for (double x : *a) EXPECT_EQ(x, 0.0);
}

TEST(LikelihoodConstants, AreTheExactDoubles) {
  EXPECT_EQ(std::bit_cast<std::uint64_t>(likelihood_constants::condn), 0x3E112E0BE826D695u);
  EXPECT_EQ(std::bit_cast<std::uint64_t>(likelihood_constants::uprbnd), 0x3FF000001AD7F29Bu);
  EXPECT_EQ(likelihood_constants::minimize_flag, 1);
}

// A model whose reduced form is known: H = [−A, I, 0] gives x(t) = A·x(t−1) for a stable A, with
// the companions of A carried in the lag block.
struct KnownModel {
  static constexpr int neq = 5, nerr = 2, nobs = 2, nper = 30, npresample = 2;
  int nbdirs, nbdirs0;
  std::string endog = names({"A", "B", "E1", "C", "E2"}), errlist = names({"E2", "E1"});
  std::string observed = names({"C", "A"});
  TestQuad a, h;
  std::vector<double> zdata;

  KnownModel(int nbdirs_, int nbdirs0_, double scale = 0.2)
      : nbdirs(nbdirs_),
        nbdirs0(nbdirs0_),
        a(random_square(neq, nbdirs_, nbdirs0_, 21, scale)),
        h(neq * 3 * neq, nbdirs_, nbdirs0_) {
    h.fill(0.0);
    for (int e = 0; e < neq * neq; ++e) {
      h.v[e] = -a.v[e];
      for (int q = 0; q < nbdirs0; ++q) h.d0[q + nbdirs0 * e] = -a.d0[q + nbdirs0 * e];
      for (int p = 0; p < nbdirs; ++p) h.d[p + nbdirs * e] = -a.d[p + nbdirs * e];
      for (int m = 0; m < nbdirs0 * nbdirs; ++m) h.dd[m + nbdirs0 * nbdirs * e] = -a.dd[m + nbdirs0 * nbdirs * e];
    }
    for (int i = 0; i < neq; ++i) h.v[i + neq * (neq + i)] = 1.0;
    std::mt19937 rng(22);
    std::normal_distribution<double> normal;
    zdata.resize(nobs * nper);
    for (double& x : zdata) x = normal(rng);
  }
};

struct Result {
  double likel;
  std::vector<double> grd, grdd;
  std::string out;
};

Result run_likelihood(KnownModel& m, const std::string& endog, const std::string& errlist, int nerr,
                      const std::string& observed, int nobs, int neq_solution = KnownModel::neq, int nlag = 1,
                      int nlead = 1) {
  // Results that Likelihood does not write stay NaN.
  const double unwritten = std::numeric_limits<double>::quiet_NaN();
  Result r{unwritten, std::vector<double>(m.nbdirs, unwritten), std::vector<double>(m.nbdirs0 * m.nbdirs, unwritten),
           ""};
  OutputCapture captured_out;
  Likelihood(r.likel, r.grd.data(), r.grdd.data(), endog.data(), KnownModel::neq, errlist.data(), nerr, observed.data(),
             nobs, m.zdata.data(), KnownModel::nper, m.h.pv(), m.h.pd0(), m.h.pd(), m.h.pdd(), -1, -1, nlead, nlag,
             neq_solution, KnownModel::npresample, m.nbdirs, m.nbdirs0);
  r.out = captured_out.text();
  return r;
}

Result run_likelihood(KnownModel& m) {
  return run_likelihood(m, m.endog, m.errlist, KnownModel::nerr, m.observed, KnownModel::nobs);
}

// The filter run on the blocks of A directly: states (A, B, C), shocks (E1, E2), observed C and A.
Result run_filter_on_known_blocks(KnownModel& m, const std::vector<double>& z) {
  const Blocks b = split(m.a, KnownModel::neq, m.endog, m.errlist, KnownModel::nerr);
  const int ns = 3;
  TestQuad q(ns * ns, m.nbdirs, m.nbdirs0), f = b.fmat, s = b.bmat;
  DGEMM_DV_DV("N", "T", ns, ns, KnownModel::nerr, 1.0, s.pv(), s.pd0(), s.pd(), s.pdd(), ns, s.pv(), s.pd0(), s.pd(),
              s.pdd(), ns, 0.0, q.pv(), q.pd0(), q.pd(), q.pdd(), ns, m.nbdirs, m.nbdirs0);
  const std::vector<double> xi10(ns, 0.0);
  Result r{0.0, std::vector<double>(m.nbdirs, 0.0), std::vector<double>(m.nbdirs0 * m.nbdirs, 0.0), ""};
  KALMAN_FILTER(f.pv(), f.pd0(), f.pd(), f.pdd(), ns, z.data(), int(z.size()) / ns, m.zdata.data(), KnownModel::nper,
                xi10.data(), q.pv(), q.pd0(), q.pd(), q.pdd(), KnownModel::npresample, r.likel, r.grd.data(),
                r.grdd.data(), 1, m.nbdirs, m.nbdirs0);
  return r;
}

void expect_same_result(const Result& got, const Result& want, double tol) {
  EXPECT_TRUE(close_rel(got.likel, want.likel, tol)) << got.likel << " vs " << want.likel;
  ASSERT_EQ(got.grd.size(), want.grd.size());
  ASSERT_EQ(got.grdd.size(), want.grdd.size());
  for (std::size_t i = 0; i < want.grd.size(); ++i) EXPECT_TRUE(close_rel(got.grd[i], want.grd[i], tol)) << i;
  for (std::size_t i = 0; i < want.grdd.size(); ++i) EXPECT_TRUE(close_rel(got.grdd[i], want.grdd[i], tol)) << i;
}

// Z selects state 3 (C) for observation 1 and state 1 (A) for observation 2.
const std::vector<double> kSelectCandA = {0, 0, 1, 1, 0, 0};

TEST(Likelihood, EqualsTheFilterOnTheStateSpaceFormOfTheReducedForm) {
  KnownModel m(3, 2);
  const std::string endog = m.endog;
  const std::vector<double> h = m.h.v, hd0 = m.h.d0, hd = m.h.d, hdd = m.h.dd;
  const Result got = run_likelihood(m);
  EXPECT_EQ(got.out, "");
  EXPECT_LT(got.likel, LIKEL_FAIL);
  expect_same_result(got, run_filter_on_known_blocks(m, kSelectCandA), 1e-10);
  // The caller's names and H are left as they were.
  EXPECT_EQ(m.endog, endog);
  EXPECT_TRUE(m.h.v == h && m.h.d0 == hd0 && m.h.d == hd && m.h.dd == hdd);
  // nlag and nlead are passed on without effect.
  const Result other =
      run_likelihood(m, m.endog, m.errlist, KnownModel::nerr, m.observed, KnownModel::nobs, KnownModel::neq, 7, -3);
  expect_same_result(other, got, 0.0);
}

// A repeated observed name puts the 1.0 of two columns of Z in the same row. With no measurement
// error the innovation covariance Zᵀ·P·Z then has two equal rows, its determinant is exactly 0
// and the first period with a term fails: the failure value, however the model is set. On this
// model a Z whose second 1.0 stands in the row of any other state gives a finite value, so the
// failure shows that both columns select state C.
TEST(Likelihood, RepeatedObservedNameSelectsTheSameStateTwice) {
  KnownModel m(1, 1);
  const Result got = run_likelihood(m, m.endog, m.errlist, KnownModel::nerr, names({"C", "C"}), 2);
  EXPECT_EQ(got.out, "");
  expect_failure_value(got);
  for (int other : {0, 1}) {  // states A and B
    std::vector<double> z = {0, 0, 1, 0, 0, 0};
    z[3 + other] = 1.0;
    EXPECT_LT(run_filter_on_known_blocks(m, z).likel, LIKEL_FAIL) << "second column on state " << other;
  }
}

TEST(Likelihood, ModelWithoutUniqueStableSolutionGivesTheFailureValue) {
  KnownModel m(2, 2, 0.2);
  for (int i = 0; i < KnownModel::neq; ++i) m.h.v[i + KnownModel::neq * i] -= 1.5;  // a root of modulus above 1
  const Result r = run_likelihood(m);
  expect_failure_value(r);
}

TEST(Likelihood, InconsistentNamesGiveTheFailureValue) {
  KnownModel m(2, 1);
  struct Case {
    const char* what;
    std::string endog, errlist, observed;
    int nerr, nobs, neq_solution;
  };
  const Case cases[] = {
      {"repeated endogenous name", names({"A", "B", "E1", "A", "E2"}), m.errlist, names({"A", "B"}), 2, 2, 5},
      {"repeated shock name", m.endog, names({"E1", "E1"}), names({"A", "B"}), 2, 2, 5},
      {"shock that is no endogenous name", m.endog, names({"E1", "E9"}), names({"A", "B"}), 2, 2, 5},
      {"observed name that is a shock", m.endog, m.errlist, names({"A", "E1"}), 2, 2, 5},
      {"observed name that is unknown", m.endog, m.errlist, names({"A", "X"}), 2, 2, 5},
      {"no state", m.endog, names({"A", "B", "E1", "C", "E2"}), names({"A"}), 5, 1, 5},
      {"no observed variable", m.endog, m.errlist, "", 2, 0, 5},
      {"orders differ", m.endog, m.errlist, m.observed, 2, 2, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Result r = run_likelihood(m, c.endog, c.errlist, c.nerr, c.observed, c.nobs, c.neq_solution);
    expect_failure_value(r);
    EXPECT_EQ(r.out, "");
  }
}

// Every acquisition in turn is refused. Likelihood's own storage gives its line, preceded by an
// empty line, and the failure value; each of its three lines is met.
TEST(Likelihood, StorageFailuresReportAndGiveTheFailureValue) {
  KnownModel m(2, 2);
  const std::string lines[] = {
      " \r\n ***In Likelihood: Could not allocate memeory***\r\n",
      " \r\n ***In Likelihood: Could not allocate memeory for Q***\r\n",
      " \r\n ***In Likelihood: Could not allocate memeory for Z, xi10***\r\n",
  };
  bool seen[3] = {false, false, false};
  for (int n = 1; n <= 400 && !(seen[0] && seen[1] && seen[2]); ++n) {
    work::fail_acquisition_in(n);
    const Result r = run_likelihood(m);
    work::fail_acquisition_in(0);
    for (int i = 0; i < 3; ++i)
      if (r.out == lines[i]) {
        seen[i] = true;
        expect_failure_value(r);
      }
    if (n <= 13) {
      EXPECT_EQ(r.out, lines[0]) << "acquisition " << n;  // the names' copy, then cofb, fmat, bmat
    }
  }
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(seen[i]) << lines[i];
}

// H = [L·F·A, −L·(F + A), L] gives x(t) = A·x(t−1): L·(λ − F)·(λ − A) has the roots of A (stable)
// and of F (unstable), as many of each, and no row or column of it is shifted or inessential. That
// is the model the solution needs the most storage for, so the planned bytes are reached (up to
// the unused part of the kernels' scratch allowance, nothing without directions); the lower bound
// is held too. One observed
// variable keeps the filter well away from a singular innovation variance.
TEST(Likelihood, WorkStorageBytesBoundWhatTheCallHolds) {
  constexpr int n = KnownModel::neq;
  const std::string observed = names({"C"});
  for (auto [nbdirs, nbdirs0] : {std::pair{0, 0}, std::pair{3, 2}}) {
    KnownModel m(nbdirs, nbdirs0);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-0.1, 0.1);
    std::vector<double> f(n * n), l(n * n), lf(n * n, 0.0), lfa(n * n, 0.0), lpa(n * n, 0.0);
    for (int e = 0; e < n * n; ++e) {
      f[e] = (e % (n + 1) == 0 ? 2.5 : 0.0) + u(rng);
      l[e] = (e % (n + 1) == 0 ? 1.0 : 0.0) + u(rng);
    }
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        for (int r = 0; r < n; ++r) lf[i + n * j] += l[i + n * r] * f[r + n * j];
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i)
        for (int r = 0; r < n; ++r) {
          lfa[i + n * j] += lf[i + n * r] * m.a.v[r + n * j];
          lpa[i + n * j] += l[i + n * r] * m.a.v[r + n * j];
        }
    for (int e = 0; e < n * n; ++e) {
      m.h.v[e] = lfa[e];
      m.h.v[e + n * n] = -(lf[e] + lpa[e]);
      m.h.v[e + 2 * n * n] = l[e];
    }
    Result r{0.0, std::vector<double>(nbdirs, 0.0), std::vector<double>(nbdirs0 * nbdirs, 0.0), ""};
    OutputCapture capture;
    const std::size_t held = heap_peak::growth_of([&] {
      Likelihood(r.likel, r.grd.data(), r.grdd.data(), m.endog.data(), n, m.errlist.data(), KnownModel::nerr,
                 observed.data(), 1, m.zdata.data(), KnownModel::nper, m.h.pv(), m.h.pd0(), m.h.pd(), m.h.pdd(), -1, -1,
                 1, 1, n, KnownModel::npresample, nbdirs, nbdirs0);
    });
    r.out = capture.text();
    ASSERT_LT(r.likel, LIKEL_FAIL) << r.out;
    const std::size_t bound = likelihood_work_bytes(n, KnownModel::nerr, 1, nbdirs, nbdirs0);
    const std::size_t slack =
        nbdirs0 > 0 && nbdirs > 0 ? dv::kernel_scratch_bytes(3 * n, dv::Dirs(nbdirs, nbdirs0)).n : 0;
    EXPECT_LE(held, bound) << nbdirs << " " << nbdirs0;
    EXPECT_LE(bound, held + slack) << nbdirs << " " << nbdirs0;
    EXPECT_LE(likelihood_work_bytes(n, KnownModel::nerr, 1, nbdirs, nbdirs0, work::Extent::least), held);
  }
}

}  // namespace
