// The number texts and the line that report a rejected input.
#include <gtest/gtest.h>

#include <string>

#include "solver_report.h"

namespace {

// Pins fixed-width number formatting and the message built from it, character by character.
// Integers, reals and trimming are checked alone, then the whole line, where the status keeps its
// padding and the bound loses its trailing blanks.
std::string blanks(int n) { return std::string(std::size_t(n), ' '); }

TEST(SolverReport, IntegerTexts) {
  EXPECT_EQ(list_directed_integer(-2), blanks(10) + "-2");
  EXPECT_EQ(list_directed_integer(3), blanks(11) + "3");
  EXPECT_EQ(list_directed_integer(0), blanks(11) + "0");
  // Written as a difference because 2147483648 does not fit in a 32-bit int. The 11 characters
  // leave one blank in the field of 12.
  EXPECT_EQ(list_directed_integer(-2147483647 - 1), " -2147483648");
}

struct RealText {
  double value;
  std::string text;
};

TEST(SolverReport, RealTexts) {
  // Plain texts hold 15 significant digits and end in five blanks, the room an exponent such as
  // E+000 takes: 1.0 gives 3 + 16 + 5 = 24. Zero, 1e-5 and -2.5e300 use the exponent form, 16
  // digits with no trailing blanks: 2 + 22 = 24 for zero.
  const RealText cases[] = {
      {1.0, blanks(3) + "1.00000000000000" + blanks(5)},  {4.0, blanks(3) + "4.00000000000000" + blanks(5)},
      {0.0, blanks(2) + "0.000000000000000E+000"},        {-4.0, blanks(2) + "-4.00000000000000" + blanks(5)},
      {0.5, blanks(2) + "0.500000000000000" + blanks(5)}, {123.25, blanks(3) + "123.250000000000" + blanks(5)},
      {1e-5, blanks(2) + "1.000000000000000E-005"},       {-2.5e300, blanks(1) + "-2.500000000000000E+300"},
  };
  for (const RealText& c : cases) {
    EXPECT_EQ(list_directed_real(c.value), c.text) << c.value;
    EXPECT_EQ(list_directed_real(c.value).size(), 24u) << c.value;
  }
}

TEST(SolverReport, TrimKeepsLeadingBlanks) {
  EXPECT_EQ(trim_trailing_blanks("  a b  "), "  a b");
  EXPECT_EQ(trim_trailing_blanks("   "), "");
  EXPECT_EQ(trim_trailing_blanks(""), "");
}

struct ReportLine {
  int status;
  double bound;
  // bound_text is the trimmed form: 19 characters for 1.0, not 24, so the carriage return directly
  // follows the last digit.
  std::string status_text, bound_text;
};

TEST(SolverReport, EveryLineTheSolverCanCause) {
  const ReportLine cases[] = {
      {-1, 1.0, blanks(10) + "-1", blanks(3) + "1.00000000000000"},
      {-1, 4.0, blanks(10) + "-1", blanks(3) + "4.00000000000000"},
      {-2, 0.0, blanks(10) + "-2", blanks(2) + "0.000000000000000E+000"},
      {-2, 1.0, blanks(10) + "-2", blanks(3) + "1.00000000000000"},
      {-3, 0.0, blanks(10) + "-3", blanks(2) + "0.000000000000000E+000"},
      {-3, 1.0, blanks(10) + "-3", blanks(3) + "1.00000000000000"},
      {3, 1.0, blanks(11) + "3", blanks(3) + "1.00000000000000"},
      {-6, 0.0, blanks(10) + "-6", blanks(2) + "0.000000000000000E+000"},
  };
  for (const ReportLine& c : cases)
    EXPECT_EQ(solver_error_line(c.status, c.bound), "The distribution library encountered an error. Status is " +
                                                        c.status_text + " and Bound is " + c.bound_text + "\r");
}

}  // namespace
