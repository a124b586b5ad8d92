// Infinities and NaNs in the operands of the product kernels propagate by IEEE arithmetic, with and
// without directions: an exact zero of one operand (in all four members, so that a kernel may know
// it for a zero) still meets an infinity or a NaN of the other. Values are those of the reference
// routines, bit for bit, and the same with and without directions; companions are those of a naive
// hyper-dual evaluation of the same step, NaN where it gives NaN and the same infinity where it
// gives one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "dgemm_dv_dv.h"
#include "dger_dv_dv.h"
#include "dtrsm_dv_dv.h"
#include "fortran.h"
#include "lu_dv_dv.h"
#include "matrix_utilities.h"
#include "quad_testing.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A passive scalar times a quadruple: each member multiplied by c (no term of c's zero companions,
// which would turn an infinity into a NaN).
HD scaled(double c, const HD& x) { return {c * x.v, c * x.e1, c * x.e2, c * x.e12}; }

enum class Member { value, d0, d, dd };
const char* member_name(Member m) {
  static const char* names[] = {"value", "d0", "d", "dd"};
  return names[int(m)];
}

// Puts x into one member of element e (its first direction, or first direction pair).
void poison(TestQuad& t, int e, Member m, double x) {
  switch (m) {
    case Member::value: t.v[e] = x; break;
    case Member::d0: t.d0[std::size_t(t.nbdirs0) * e] = x; break;
    case Member::d: t.d[std::size_t(t.nbdirs) * e] = x; break;
    case Member::dd: t.dd[std::size_t(t.nbdirs0) * t.nbdirs * e] = x; break;
  }
}

// The members an operand has with these direction counts.
std::vector<Member> members(int nbdirs, int nbdirs0) {
  std::vector<Member> out{Member::value};
  if (nbdirs0 > 0) out.push_back(Member::d0);
  if (nbdirs > 0) out.push_back(Member::d);
  if (nbdirs0 > 0 && nbdirs > 0) out.push_back(Member::dd);
  return out;
}

struct DirCounts {
  int nbdirs, nbdirs0;
};
const DirCounts kDirections[] = {{0, 0}, {2, 3}, {1, 1}};
const double kSpecials[] = {kInf, -kInf, kNaN};

bool is_trans(char t) { return t != 'N'; }
int op_at(bool trans, int i, int j, int ld) { return trans ? j + ld * i : i + ld * j; }

// ---- DGEMM_DV_DV ----

struct Gemm {
  char ta, tb;
  int m, n, kk, nbdirs, nbdirs0;
  double alpha, beta;
  int lda, ldb, ldc;
  TestQuad a, b, c;

  Gemm(char ta_, char tb_, int m_, int n_, int k_, DirCounts dirs, double alpha_, double beta_)
      : ta(ta_),
        tb(tb_),
        m(m_),
        n(n_),
        kk(k_),
        nbdirs(dirs.nbdirs),
        nbdirs0(dirs.nbdirs0),
        alpha(alpha_),
        beta(beta_),
        lda(is_trans(ta) ? kk : m),
        ldb(is_trans(tb) ? n : kk),
        ldc(m),
        a(lda * (is_trans(ta) ? m : kk), nbdirs, nbdirs0),
        b(ldb * (is_trans(tb) ? kk : n), nbdirs, nbdirs0),
        c(ldc * n, nbdirs, nbdirs0) {}
  int a_at(int i, int l) const { return op_at(is_trans(ta), i, l, lda); }
  int b_at(int l, int j) const { return op_at(is_trans(tb), l, j, ldb); }

  void run() {
    DGEMM_DV_DV(&ta, &tb, m, n, kk, alpha, a.pv(), a.pd0(), a.pd(), a.pdd(), lda, b.pv(), b.pd0(), b.pd(), b.pdd(), ldb,
                beta, c.pv(), c.pd0(), c.pd(), c.pdd(), ldc, nbdirs, nbdirs0);
  }
  std::vector<double> reference_values() const {
    std::vector<double> out = c.v;
    dgemm_(&ta, &tb, &m, &n, &kk, &alpha, a.v.data(), &lda, b.v.data(), &ldb, &beta, out.data(), &ldc, 1, 1);
    return out;
  }
  // The step of the kernel on hyper-duals: C(i, j) = BETA·C(i, j) + Σ (ALPHA·op(B)(l, j))·op(A)(i, l)
  // with A not transposed, ALPHA·Σ op(A)(i, l)·op(B)(l, j) + BETA·C(i, j) with A transposed.
  std::vector<HD> reference(const TestQuad& c0, int q, int p) const {
    const std::vector<HD> av = a.hd_all(q, p), bv = b.hd_all(q, p);
    std::vector<HD> out = c0.hd_all(q, p);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < m; ++i) {
        HD& cij = out[i + ldc * j];
        if (!is_trans(ta)) {
          cij = beta == 0.0 ? HD(0.0) : scaled(beta, cij);
          for (int l = 0; l < kk; ++l) cij += scaled(alpha, bv[b_at(l, j)]) * av[a_at(i, l)];
        } else {
          HD s = 0.0;
          for (int l = 0; l < kk; ++l) s += av[a_at(i, l)] * bv[b_at(l, j)];
          cij = beta == 0.0 ? scaled(alpha, s) : scaled(alpha, s) + scaled(beta, cij);
        }
      }
    return out;
  }
};

// Runs the product and checks its values against the reference BLAS and its companions against the
// hyper-dual evaluation of the operands as they were.
void run_and_check(Gemm& g, const std::string& what) {
  const TestQuad c0 = g.c;
  const std::vector<double> want = g.reference_values();
  g.run();
  expect_values(g.c.v, want, what);
  expect_companions_agree(
      g.c, [&](int q, int p) { return g.reference(c0, q, p); }, what);
}

// One 1 × 1 × 1 product with zero companions: the cases where a zero met an infinity, a NaN or a
// −0.0 and a known-zero shortcut gave another value than the reference.
struct ScalarGemm {
  const char* what;
  char ta;
  double a, b, c, alpha, beta;
};

TEST(NonFiniteProducts, ScalarGemmGivesTheReferenceValueWithAndWithoutDirections) {
  const ScalarGemm cases[] = {
      {"0·Inf + 1", 'N', 0.0, kInf, 1.0, 1.0, 1.0},
      {"0·Inf + 1, A transposed", 'T', 0.0, kInf, 1.0, 1.0, 1.0},
      {"0·2 + (−0)", 'N', 0.0, 2.0, -0.0, 1.0, 1.0},
      {"0·2 + (−0), A transposed", 'T', 0.0, 2.0, -0.0, 1.0, 1.0},
      {"1·0 + (−0)", 'N', 1.0, 0.0, -0.0, 1.0, 1.0},
      {"Inf·0 + 5", 'N', kInf, 0.0, 5.0, 1.0, 1.0},
      {"NaN·0 + 5", 'N', kNaN, 0.0, 5.0, 1.0, 1.0},
      {"Inf·0, BETA = 0", 'N', kInf, 0.0, 5.0, 1.0, 0.0},
      {"NaN·0, BETA = 0", 'N', kNaN, 0.0, 5.0, 1.0, 0.0},
      {"Inf·0 + 5, A transposed", 'T', kInf, 0.0, 5.0, 1.0, 1.0},
      {"Inf·0 + 5, BETA = 0, A transposed", 'T', kInf, 0.0, 5.0, 1.0, 0.0},
      {"Inf·(0·1) + 5", 'N', 1.0, 0.0, 5.0, kInf, 1.0},
  };
  for (const ScalarGemm& sc : cases)
    for (DirCounts dirs : kDirections)
      for (char tb : {'N', 'T'}) {
        const std::string what = std::string(sc.what) + " TRANSB " + tb + " dirs " + std::to_string(dirs.nbdirs) + "," +
                                 std::to_string(dirs.nbdirs0);
        Gemm g(sc.ta, tb, 1, 1, 1, dirs, sc.alpha, sc.beta);
        g.a.v[0] = sc.a;
        g.b.v[0] = sc.b;
        g.c.v[0] = sc.c;
        run_and_check(g, what);
      }
}

// Random finite operands in which column 1 of op(A) and row 1 of op(B) are zero in all four members;
// an infinity or a NaN goes into one member of op(A)(0, 1) (facing the zero row of op(B)), of
// op(B)(1, 0) (facing the zero column of op(A)) or of C(0, 0).
TEST(NonFiniteProducts, GemmCarriesAnInfinityOrNaNInEachOperandAndMemberPastTheZerosItMeets) {
  const std::pair<double, double> scalars[] = {{1.0, 1.0}, {1.0, 0.0}, {-0.5, 1.0}, {1.5, -0.5}};
  unsigned seed = 1;
  for (char ta : {'N', 'T'})
    for (char tb : {'N', 'T'})
      for (auto [alpha, beta] : scalars)
        for (DirCounts dirs : kDirections)
          for (int operand = 0; operand < 3; ++operand)
            for (Member member : members(dirs.nbdirs, dirs.nbdirs0))
              for (double special : kSpecials) {
                Gemm g(ta, tb, 3, 2, 4, dirs, alpha, beta);
                std::mt19937 rng(seed++);
                g.a.randomize(rng);
                g.b.randomize(rng);
                g.c.randomize(rng);
                for (int i = 0; i < g.m; ++i) g.a.zero_element(g.a_at(i, 1));
                for (int j = 0; j < g.n; ++j) g.b.zero_element(g.b_at(1, j));
                TestQuad& target = operand == 0 ? g.a : operand == 1 ? g.b : g.c;
                const int e = operand == 0 ? g.a_at(0, 1) : operand == 1 ? g.b_at(1, 0) : 0;
                poison(target, e, member, special);
                const std::string what = std::string("TRANSA ") + ta + " TRANSB " + tb + " ALPHA " +
                                         std::to_string(alpha) + " BETA " + std::to_string(beta) + " " +
                                         "ABC"[operand] + " " + member_name(member) + " " + std::to_string(special) +
                                         " dirs " + std::to_string(dirs.nbdirs) + "," + std::to_string(dirs.nbdirs0);
                run_and_check(g, what);
              }
}

// ---- MATMUL_DV_DV ----

TEST(NonFiniteProducts, MatmulCarriesAnInfinityOrNaNInEachOperandAndMemberPastTheZerosItMeets) {
  const int n = 3, kk = 4, m = 2;
  unsigned seed = 100;
  for (DirCounts dirs : kDirections)
    for (int operand = 0; operand < 2; ++operand)
      for (Member member : members(dirs.nbdirs, dirs.nbdirs0))
        for (double special : kSpecials) {
          TestQuad a(n * kk, dirs.nbdirs, dirs.nbdirs0), b(kk * m, dirs.nbdirs, dirs.nbdirs0),
              c(n * m, dirs.nbdirs, dirs.nbdirs0);
          std::mt19937 rng(seed++);
          a.randomize(rng);
          b.randomize(rng);
          c.fill(kNaN);  // an output only: never read
          for (int i = 0; i < n; ++i) a.zero_element(i + n * 1);
          for (int j = 0; j < m; ++j) b.zero_element(1 + kk * j);
          if (operand == 0)
            poison(a, 0 + n * 1, member, special);
          else
            poison(b, 1 + kk * 0, member, special);
          const std::string what = std::string(1, "AB"[operand]) + " " + member_name(member) + " " +
                                   std::to_string(special) + " dirs " + std::to_string(dirs.nbdirs) + "," +
                                   std::to_string(dirs.nbdirs0);
          // The values of the per-element sums from 0.0, l ascending, are those of DGEMM with BETA = 0.
          std::vector<double> want(std::size_t(n) * m);
          const double one = 1.0, zero = 0.0;
          dgemm_("N", "N", &n, &m, &kk, &one, a.v.data(), &n, b.v.data(), &kk, &zero, want.data(), &n, 1, 1);
          MATMUL_DV_DV(a.pv(), a.pd0(), a.pd(), a.pdd(), n, kk, b.pv(), b.pd0(), b.pd(), b.pdd(), m, c.pv(), c.pd0(),
                       c.pd(), c.pdd(), dirs.nbdirs, dirs.nbdirs0);
          expect_values(c.v, want, what);
          expect_companions_agree(
              c,
              [&](int q, int p) {
                const std::vector<HD> av = a.hd_all(q, p), bv = b.hd_all(q, p);
                std::vector<HD> out(std::size_t(n) * m);
                for (int j = 0; j < m; ++j)
                  for (int i = 0; i < n; ++i)
                    for (int l = 0; l < kk; ++l) out[i + n * j] += av[i + n * l] * bv[l + kk * j];
                return out;
              },
              what);
        }
}

TEST(NonFiniteProducts, ScalarMatmulOfZeroAndInfinityIsNaNWithAndWithoutDirections) {
  for (DirCounts dirs : kDirections) {
    TestQuad a(1, dirs.nbdirs, dirs.nbdirs0), b(1, dirs.nbdirs, dirs.nbdirs0), c(1, dirs.nbdirs, dirs.nbdirs0);
    b.v[0] = kInf;
    MATMUL_DV_DV(a.pv(), a.pd0(), a.pd(), a.pdd(), 1, 1, b.pv(), b.pd0(), b.pd(), b.pdd(), 1, c.pv(), c.pd0(), c.pd(),
                 c.pdd(), dirs.nbdirs, dirs.nbdirs0);
    EXPECT_TRUE(std::isnan(c.v[0])) << dirs.nbdirs << "," << dirs.nbdirs0;
  }
}

// ---- DGER_DV_DV ----

// y(1) is zero in all four members, so the reference passes its column over in the values; an
// infinity or a NaN in x still meets it in the companions, as it does in a column whose y is a
// nonzero with zero companions.
TEST(NonFiniteProducts, GerCarriesAnInfinityOrNaNInEachOperandAndMemberPastTheZerosItMeets) {
  const int m = 3, n = 2;
  unsigned seed = 200;
  for (double alpha : {-1.0, 1.5})
    for (DirCounts dirs : kDirections)
      for (int operand = 0; operand < 3; ++operand)
        for (Member member : members(dirs.nbdirs, dirs.nbdirs0))
          for (double special : kSpecials) {
            TestQuad x(m, dirs.nbdirs, dirs.nbdirs0), y(n, dirs.nbdirs, dirs.nbdirs0),
                a(m * n, dirs.nbdirs, dirs.nbdirs0);
            std::mt19937 rng(seed++);
            x.randomize(rng);
            y.randomize(rng);
            a.randomize(rng);
            std::vector<double> alphad(dirs.nbdirs, alpha == -1.0 ? 0.0 : 0.25);
            y.zero_element(1);
            x.zero_element(2);
            TestQuad& target = operand == 0 ? x : operand == 1 ? y : a;
            poison(target, operand == 0 ? 0 : operand == 1 ? 0 : 1, member, special);
            const std::string what = std::string(1, "xyA"[operand]) + " " + member_name(member) + " " +
                                     std::to_string(special) + " ALPHA " + std::to_string(alpha) + " dirs " +
                                     std::to_string(dirs.nbdirs) + "," + std::to_string(dirs.nbdirs0);
            const TestQuad a0 = a;
            std::vector<double> want = a.v;
            const int one = 1;
            dger_(&m, &n, &alpha, x.v.data(), &one, y.v.data(), &one, want.data(), &m);
            DGER_DV_DV(m, n, alpha, alphad.data(), x.pv(), x.pd0(), x.pd(), x.pdd(), 1, y.pv(), y.pd0(), y.pd(),
                       y.pdd(), 1, a.pv(), a.pd0(), a.pd(), a.pdd(), m, dirs.nbdirs, dirs.nbdirs0);
            expect_values(a.v, want, what);
            expect_companions_agree(
                a,
                [&](int q, int p) {
                  const std::vector<HD> xv = x.hd_all(q, p), yv = y.hd_all(q, p);
                  std::vector<HD> out = a0.hd_all(q, p);
                  // ALPHA·y with ALPHA's second-set companions only.
                  const double ad = p >= 0 ? alphad[p] : 0.0;
                  for (int j = 0; j < n; ++j) {
                    const HD y = yv[j];
                    const HD temp{alpha * y.v, alpha * y.e1, alpha * y.e2 + ad * y.v, alpha * y.e12 + ad * y.e1};
                    for (int i = 0; i < m; ++i) out[i + m * j] += xv[i] * temp;
                  }
                  return out;
                },
                what);
          }
}

// ---- DTRSM_DV_DV ----

// x/a by the division step of the solve, its value only with value_step (the reference divides only
// a nonzero element).
HD divided(const HD& x, const HD& a, bool value_step) {
  const double a2 = a.v * a.v;
  return {
      value_step ? x.v / a.v : x.v, (x.e1 * a.v - x.v * a.e1) / a2, (x.e2 * a.v - x.v * a.e2) / a2,
      ((x.e2 * a.e1 + x.e12 * a.v - x.e1 * a.e2 - x.v * a.e12) * a2 - (x.e2 * a.v - x.v * a.e2) * 2.0 * a.v * a.e1) /
          (a2 * a2)};
}

// B(1, 1) is exactly zero in all four members, so the reference passes over the step it guards in
// the values; an infinity or a NaN in column 1 of A, or a zero diagonal there, still meets it in
// the companions (left side, A not transposed: the case of the factorisation and the solve).
TEST(NonFiniteProducts, TriangularSolveCarriesAnInfinityOrNaNPastAZeroOfB) {
  const int m = 3, n = 2;
  unsigned seed = 300;
  for (const char* uplo : {"L", "U"})
    for (const char* diag : {"N", "U"})
      for (DirCounts dirs : kDirections)
        for (Member member : members(dirs.nbdirs, dirs.nbdirs0))
          for (double special : {kInf, -kInf, kNaN, 0.0}) {
            const bool lower = uplo[0] == 'L', unit = diag[0] == 'U';
            if (special == 0.0 && (unit || member != Member::value)) continue;  // a zero diagonal value
            TestQuad a(m * m, dirs.nbdirs, dirs.nbdirs0), b(m * n, dirs.nbdirs, dirs.nbdirs0);
            std::mt19937 rng(seed++);
            a.randomize(rng);
            b.randomize(rng);
            for (int i = 0; i < m; ++i) a.v[i + m * i] += 3.0;
            const int pivot = lower ? 0 : m - 1;  // the first step of the substitution
            b.zero_element(pivot);
            poison(a, special == 0.0 ? pivot + m * pivot : (lower ? 1 : 0) + m * pivot, member, special);
            const std::string what = std::string(uplo) + diag + " " + member_name(member) + " " +
                                     std::to_string(special) + " dirs " + std::to_string(dirs.nbdirs) + "," +
                                     std::to_string(dirs.nbdirs0);
            const TestQuad b0 = b;
            std::vector<double> want = b.v;
            const double one = 1.0;
            dtrsm_("L", uplo, "N", diag, &m, &n, &one, a.v.data(), &m, want.data(), &m, 1, 1, 1, 1);
            DTRSM_DV_DV("L", uplo, "N", diag, m, n, 1.0, a.pv(), a.pd0(), a.pd(), a.pdd(), m, b.pv(), b.pd0(), b.pd(),
                        b.pdd(), m, dirs.nbdirs, dirs.nbdirs0);
            expect_values(b.v, want, what);
            expect_companions_agree(
                b,
                [&](int q, int p) {
                  const std::vector<HD> av = a.hd_all(q, p);
                  std::vector<HD> x = b0.hd_all(q, p);
                  for (int j = 0; j < n; ++j)
                    for (int step = 0; step < m; ++step) {
                      const int kk = lower ? step : m - 1 - step;
                      HD& xk = x[kk + m * j];
                      const bool value_step = xk.v != 0.0;
                      if (!unit) xk = divided(xk, av[kk + m * kk], value_step);
                      for (int i = lower ? kk + 1 : 0; i < (lower ? m : kk); ++i) {
                        HD& xi = x[i + m * j];
                        const double v = xi.v;
                        xi -= xk * av[i + m * kk];
                        if (!value_step) xi.v = v;
                      }
                    }
                  return x;
                },
                what);
          }
}

// ---- DGETRF_DV_DV ----

// Order 96 factorises in panels of 64 and 32 columns. A row that is zero in all four members in the
// first 64 columns, and a NaN in the block row of U above the trailing block: the trailing product
// meets the zero multipliers of that row with the NaN, so the row carries a NaN into the second
// panel, where it is the pivot row of column 65. The factors are those of the reference chain, NaN
// where it gives NaN, with and without directions.
TEST(NonFiniteProducts, BlockedFactorisationCarriesANaNPastARowOfZeros) {
  const int n = 96, zero_row = 80, nan_row = 5, nan_column = 69;
  for (DirCounts dirs : kDirections) {
    TestQuad a(n * n, dirs.nbdirs, dirs.nbdirs0);
    std::mt19937 rng(7);
    a.randomize(rng);
    for (int i = 0; i < n; ++i) a.v[i + n * i] += 4.0;  // pivots on the diagonal in the first panel
    for (int j = 0; j < 64; ++j) a.zero_element(zero_row + n * j);
    a.v[zero_row + n * 64] = 100.0;  // the pivot of column 65
    a.v[nan_row + n * nan_column] = kNaN;
    std::vector<double> want = a.v;
    std::vector<int> want_ipiv(n), ipiv(n);
    int want_info = 0, info = 0;
    dgetrf_(&n, &n, want.data(), &n, want_ipiv.data(), &want_info);
    DGETRF_DV_DV(n, n, a.pv(), a.pd0(), a.pd(), a.pdd(), n, ipiv.data(), info, dirs.nbdirs, dirs.nbdirs0);
    const std::string what = "dirs " + std::to_string(dirs.nbdirs) + "," + std::to_string(dirs.nbdirs0);
    EXPECT_EQ(info, want_info) << what;
    EXPECT_EQ(ipiv, want_ipiv) << what;
    ASSERT_EQ(want_ipiv[64], zero_row + 1);
    ASSERT_TRUE(std::isnan(want[64 + n * nan_column])) << "the case reaches U(65, 70)";
    expect_values(a.v, want, what);
  }
}

// The finiteness test of arrays finds an infinity or a NaN wherever it lies (in the vectors it sums
// and in the reals beyond them), and takes the largest and smallest finite numbers and −0.0 for
// finite.
TEST(NonFiniteProducts, FinitenessIsFoundAnywhereInAnArray) {
  const double finite[] = {std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
                           std::numeric_limits<double>::denorm_min(), -0.0};
  for (int n : {1, 7, 16, 33, 289}) {
    const std::vector<double> x(std::size_t(n), 1.5);
    for (double f : finite) {
      std::vector<double> y = x;
      y[std::size_t(n) / 2] = f;
      EXPECT_TRUE(dv::all_finite_reals(y.data(), n)) << n << " " << f;
    }
    for (int at : {0, n / 2, n - 1})
      for (double odd : {kInf, -kInf, kNaN}) {
        std::vector<double> y = x;
        y[std::size_t(at)] = odd;
        EXPECT_FALSE(dv::all_finite_reals(y.data(), n)) << n << " " << at << " " << odd;
      }
  }
  EXPECT_TRUE(dv::all_finite_reals(nullptr, 0));
}

}  // namespace
