/*
 * Exercises three matrix helpers against results that can be worked out independently: the
 * skew-symmetric block layout built from a rectangular matrix, the pseudoinverse, and the writer
 * that lists a block of a matrix as assignment statements. Result arrays start out holding a
 * marker such as 7.0 or 9.0, so an element the routine fails to write shows up in the checks.
 * Messages are part of the contract, so they are captured and compared as text. The writer's tests
 * put their files in the test framework's temporary directory, read them back and compare every
 * character, and the last one lets Octave execute the listing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "auxiliary_matrix.h"
#include "capture.h"
#include "fortran.h"
#include "reference_algebra.h"
#include "work_storage.h"

namespace {

// ---- SKEW_AUGMENT ----

TEST(SkewAugment, BuildsTheSkewSymmetricBlockLayout) {
  // The order is m + n = 3 + 2. The marker 7.0 below proves that the zero blocks are written too,
  // not merely left alone.
  const int m = 3, n = 2, order = 5;
  const std::vector<double> a = {1, 2, 3, 4, 5, 6};  // A(i, j) = 3·(j−1) + i
  std::vector<double> s(order * order, 7.0);
  SKEW_AUGMENT(a.data(), m, n, s.data());
  // One-based, column-major access: S(3, 1) is s[2] and S(1, 3) is s[10].
  auto S = [&](int i, int j) { return s[(i - 1) + order * (j - 1)]; };
  EXPECT_EQ(S(3, 1), 1.0);   // A(1, 1)
  EXPECT_EQ(S(1, 3), -1.0);  // −A(1, 1)
  EXPECT_EQ(S(5, 2), 6.0);   // A(3, 2)
  EXPECT_EQ(S(2, 5), -6.0);  // −A(3, 2)
  for (int i = 1; i <= order; ++i)
    for (int j = 1; j <= order; ++j) {
      EXPECT_EQ(S(i, j), -S(j, i)) << i << "," << j;
      // Both indices fall on the same side of n = 2: (1, 2) and (4, 5) lie in the zero blocks, (4,
      // 1) lies in the block that holds A.
      const bool diagonal_block = (i <= n) == (j <= n);
      if (diagonal_block) {
        EXPECT_EQ(S(i, j), 0.0) << i << "," << j;
      }
    }
}

// ---- PSEUDOINV ----

std::string pseudoinv_line(const char* text) { return std::string(" \r\n ") + text + "\r\n"; }

// For an invertible matrix the pseudoinverse equals the inverse, so an LU solve can serve as the
// oracle; success must also print nothing.
TEST(Pseudoinv, InvertibleMatrixGivesItsInverse) {
  const int n = 6;
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> a(n * n);
  for (double& x : a) x = u(rng);
  // The diagonal moves to between 3 and 5 while the other entries stay within 1 in magnitude. This
  // keeps the matrix well away from singular, which the absolute tolerance of 1e-14 relies on.
  for (int i = 0; i < n; ++i) a[i + n * i] += 4.0;
  const std::vector<double> a0 = a;
  std::vector<double> inv(n * n, 9.0);
  OutputCapture captured_out;
  PSEUDOINV(a.data(), n, inv.data());
  EXPECT_EQ(captured_out.text(), "");

  // Oracle: the reference LU solve with the identity.
  std::vector<double> lu = a0, id(n * n, 0.0);
  for (int i = 0; i < n; ++i) id[i + n * i] = 1.0;
  std::vector<int> ipiv(n);
  int info = 0;
  // dgesv_ overwrites lu with the factors and id with the solution; with the identity as
  // right-hand side that solution is the inverse.
  dgesv_(&n, &n, lu.data(), &n, ipiv.data(), id.data(), &n, &info);
  for (int e = 0; e < n * n; ++e) EXPECT_NEAR(inv[e], id[e], 1e-14) << e;
}

// A is diagonal, so its singular values are 2 and c.small. The first gives 1/2; the second gives
// its reciprocal when kept and 0 when dropped, as the values on either side of the cutoff show.
TEST(Pseudoinv, SingularValuesAtOrBelowTheCutoffAreDropped) {
  struct Case {
    double small;
    double expected;  // Ainv(2, 2)
  };
  for (const Case c :
       {Case{1.0e-12, 0.0}, Case{9.999999960041972e-12, 0.0}, Case{1.0000001e-11, 1 / 1.0000001e-11}, Case{0.0, 0.0}}) {
    std::vector<double> a = {2.0, 0.0, 0.0, c.small}, inv(4, 9.0);
    PSEUDOINV(a.data(), 2, inv.data());
    EXPECT_DOUBLE_EQ(inv[0], 0.5);
    EXPECT_EQ(inv[1], 0.0);
    EXPECT_EQ(inv[2], 0.0);
    EXPECT_DOUBLE_EQ(inv[3], c.expected) << c.small;
  }
}

// The two singular values that are zero in exact arithmetic may come out as rounding noise.
// Inverting them would put huge entries in the result and break both identities.
TEST(Pseudoinv, RankDeficientMatrixSatisfiesThePenroseConditions) {
  // A = x·y′ of rank one: A·A⁺·A = A and A⁺·A·A⁺ = A⁺.
  const int n = 3;
  const double x[] = {1, -2, 0.5}, y[] = {3, 1, -1};
  std::vector<double> a(n * n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) a[i + n * j] = x[i] * y[j];
  const std::vector<double> a0 = a;
  std::vector<double> p(n * n);
  PSEUDOINV(a.data(), n, p.data());
  auto mul = [n](const std::vector<double>& l, const std::vector<double>& r) { return ref::matmul(l, r, n, n, n); };
  const std::vector<double> apa = mul(mul(a0, p), a0), pap = mul(mul(p, a0), p);
  for (int e = 0; e < n * n; ++e) {
    EXPECT_NEAR(apa[e], a0[e], 1e-13);
    EXPECT_NEAR(pap[e], p[e], 1e-13);
  }
}

// Makes each of the six acquisitions fail in turn. Whichever one it is, the message is the same
// and the result is all zeros instead of the 9.0 it held.
TEST(Pseudoinv, EachFailedAcquisitionReportsAndLeavesZero) {
  for (int which = 1; which <= 6; ++which) {
    std::vector<double> a = {2.0, 1.0, 1.0, 3.0}, inv(4, 9.0);
    work::fail_acquisition_in(which);
    OutputCapture captured_out;
    PSEUDOINV(a.data(), 2, inv.data());
    const std::string out = captured_out.text();
    // Set back before the checks, so the forced failure cannot carry over into later work.
    work::fail_acquisition_in(0);
    EXPECT_EQ(out, pseudoinv_line("**** IN PSEUDOINV(): COULD NOT ALLOCATE MEMORY ****")) << which;
    EXPECT_EQ(inv, std::vector<double>(4, 0.0));
  }
}

// A matrix with a NaN or an infinity is not decomposable; the routine says so and carries on.
TEST(Pseudoinv, NonFiniteMatrixReportsTheFailedDecomposition) {
  // The bad value sits at A(1, 2), since storage is column by column.
  for (double bad : {std::nan(""), HUGE_VAL}) {
    std::vector<double> a = {2.0, 1.0, bad, 3.0}, inv(4, 9.0);
    OutputCapture captured_out;
    PSEUDOINV(a.data(), 2, inv.data());
    EXPECT_EQ(captured_out.text(), pseudoinv_line("**** IN PSEUDOINV():: Call to dgesvd() returned info != 0"));
    EXPECT_EQ(inv, std::vector<double>(4, 0.0));
  }
}

// ---- WRITE_MATRIX_FILE ----

// A blank-padded 100-character name field, as the callers hold it.
std::string name_field(const std::string& name) { return name + std::string(100 - name.size(), ' '); }

// Binary mode keeps line ends as written. A path that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(WriteMatrixFile, AssignmentLinesColumnByColumn) {
  const std::string path = testing::TempDir() + "write_matrix_lines.m";
  {
    // The inner scope closes the stream, so the old text is on disk before the routine opens the
    // same path.
    std::ofstream old(path);
    old << "earlier content that must disappear\n";
  }
  // a is 4 × 13 with leading dimension 4; the block is rows 2..3, columns 11..12.
  const int lda = 4;
  // Everything outside the chosen block holds 5.0, so a wrong bound would add lines to the
  // listing.
  std::vector<double> a(lda * 13, 5.0);
  auto at = [&](int i, int j) -> double& { return a[(i - 1) + lda * (j - 1)]; };
  at(2, 11) = -1.5;
  at(3, 11) = 1.0000000036274937e-15;  // at the threshold: no line
  at(2, 12) = 3.0e+120;
  at(3, 12) = 0.25;
  WRITE_MATRIX_FILE(a.data(), lda, 0, 2, 3, 11, 12, name_field(path).c_str());
  // Column 11 comes first, and its row 3 is left out. An exponent of three digits takes the place
  // of the letter E: 3.0e+120 ends in +120.
  EXPECT_EQ(read_file(path),
            "mat(   2,  11)=        -1.500000000000000E+00;\n"
            "mat(   2,  12)=         3.000000000000000+120;\n"
            "mat(   3,  12)=         2.500000000000000E-01;\n");
}

// Covers the edges of the fields: a row index that fills all four places, the change from E+99 to
// +100, and an infinity right-aligned like a number.
TEST(WriteMatrixFile, NumberFields) {
  struct Case {
    int i, j;
    double v;
    const char* line;
  };
  const Case cases[] = {
      {1, 1, -1.5, "mat(   1,   1)=        -1.500000000000000E+00;\n"},
      {3, 12, 0.25, "mat(   3,  12)=         2.500000000000000E-01;\n"},
      {9999, 1, 123456.789, "mat(9999,   1)=         1.234567890000000E+05;\n"},
      {1, 1, -2.5e+150, "mat(   1,   1)=        -2.500000000000000+150;\n"},
      {1, 1, 9.9999999999999999e+99, "mat(   1,   1)=         1.000000000000000+100;\n"},
      {1, 1, 1.0e+99, "mat(   1,   1)=         1.000000000000000E+99;\n"},
      {1, 1, -INFINITY, "mat(   1,   1)=                     -Infinity;\n"},
  };
  const std::string path = testing::TempDir() + "write_matrix_fields.m";
  for (const Case& c : cases) {
    // The array is just large enough for the element to be its last, with c.i as leading
    // dimension; the block written is that single element.
    std::vector<double> a(std::size_t(c.i) * c.j, 0.0);
    a[(c.i - 1) + std::size_t(c.i) * (c.j - 1)] = c.v;
    WRITE_MATRIX_FILE(a.data(), c.i, 0, c.i, c.i, c.j, c.j, name_field(path).c_str());
    EXPECT_EQ(read_file(path), c.line);
  }
}

TEST(WriteMatrixFile, NegligibleBlockReplacesFileWithEmptyOne) {
  const std::string path = testing::TempDir() + "write_matrix_empty.m";
  {
    std::ofstream old(path);
    old << "mat(   1,   1)= 1;\n";
  }
  // Magnitudes below the threshold give no line, whatever their sign, and neither does a NaN.
  const std::vector<double> a = {0.0, -1.0e-15, std::nan(""), 1.0e-16};
  WRITE_MATRIX_FILE(a.data(), 2, 0, 1, 2, 1, 2, name_field(path).c_str());
  EXPECT_EQ(read_file(path), "");
}

// Tries a missing directory and an all-blank name; neither may print to standard output or
// standard error.
TEST(WriteMatrixFile, UnopenableFileIsLeftAloneQuietly) {
  const std::vector<double> a = {1.0};
  OutputCapture captured_out;
  OutputCapture captured_err(STDERR_FILENO);
  WRITE_MATRIX_FILE(a.data(), 1, 0, 1, 1, 1, 1, name_field("/nonexistent-directory/x.m").c_str());
  WRITE_MATRIX_FILE(a.data(), 1, 0, 1, 1, 1, 1, name_field("").c_str());
  EXPECT_EQ(captured_out.text(), "");
  EXPECT_EQ(captured_err.text(), "");
  EXPECT_EQ(std::fopen("/nonexistent-directory/x.m", "r"), nullptr);
}

// The lines are MATLAB statements: the host rebuilds the block from them.
TEST(WriteMatrixFile, HostRebuildsTheBlock) {
  if (std::system("octave-cli --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "octave-cli not available";
  const std::string listing = testing::TempDir() + "write_matrix_host.m";
  const std::string result = testing::TempDir() + "write_matrix_host.txt";
  const int lda = 5, rows = 4, cols = 3;
  std::vector<double> a(lda * cols, 0.0);
  // Elements with (i + j) divisible by 3 stay zero and get no line, so the host has to keep them
  // from its own zeros(4,3). The fifth stored row lies outside the block.
  std::mt19937 rng(12);
  std::uniform_real_distribution<double> u(-1e3, 1e3);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i)
      if ((i + j) % 3 != 0) a[i + lda * j] = u(rng);
  WRITE_MATRIX_FILE(a.data(), lda, 0, 1, rows, 1, cols, name_field(listing).c_str());
  // fprintf walks mat column by column, which fixes the order of the reading loops below; 17
  // significant digits carry a double through text unchanged.
  const std::string command = "octave-cli --no-gui --eval \"mat = zeros(" + std::to_string(rows) + "," +
                              std::to_string(cols) + "); source('" + listing + "'); f = fopen('" + result +
                              "', 'w'); fprintf(f, '%.17g\\n', mat); fclose(f);\" > /dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(result);
  for (int j = 0; j < cols; ++j)
    for (int i = 0; i < rows; ++i) {
      double v = 0;
      ASSERT_TRUE(in >> v);
      const double want = a[i + lda * j];
      // The listing keeps 16 significant digits, a relative error of at most 5e-16, so 1e-15
      // leaves room for the conversions. For a zero element the tolerance is 0 and the match must
      // be exact.
      EXPECT_NEAR(v, want, 1e-15 * std::fabs(want)) << i << "," << j;
    }
}

}  // namespace
