// Expansion of products over sums and the linearity checks.
#include <set>

#include "model_checks.h"
#include "modelc_testing.h"

using namespace modelc_testing;

namespace {

// The model of model_with_equation(equation), parsed and expanded.
std::unique_ptr<model_record> expanded_model(const std::string& equation) {
  parse_outcome result = parse_text(model_with_equation(equation));
  // A fatal ASSERT only compiles in a function returning void, so a failed parse is recorded here
  // and the record is expanded anyway.
  EXPECT_TRUE(result.parsed) << result.err;
  expand_model(*result.record);
  // The record is a member of a local, which a plain return would try to copy, and a unique_ptr
  // cannot be copied.
  return std::move(result.record);
}

// Records each node's address and gives false at the first one met twice, which means that two
// places in the tree share a subtree. The set carries over between the recursive calls, so the
// caller must start with an empty one.
bool all_nodes_distinct(const expr_node* node, std::set<const expr_node*>& seen) {
  if (node == nullptr) return true;
  if (!seen.insert(node).second) return false;
  return all_nodes_distinct(node->left.get(), seen) && all_nodes_distinct(node->right.get(), seen);
}

}  // namespace

TEST(Expansion, TermsInMultiplicationOrder) {
  struct expansion_case {
    const char* equation;
    std::vector<std::string> rhs_terms;
  };
  // The order of the terms counts. A product of two sums gives left-left, left-right, right-left,
  // right-right, and each part is then expanded in turn. For (a + b)*(c + d)*(x + z) the left
  // factor is already (ac + ad) + (bc + bd), so (ac + ad)*x comes first and acx, adx precede acz,
  // adz. Sums under a power stay whole: (a+b)^2 remains one factor.
  const expansion_case cases[] = {
      {"y = a*(x + LAG(x))", {"(a * x@0)", "(a * x@-1)"}},
      {"y = (a + b)*(x + z)", {"(a * x@0)", "(a * z@0)", "(b * x@0)", "(b * z@0)"}},
      {"y = (x + z)*a", {"(x@0 * a)", "(z@0 * a)"}},
      {"y = a*(b*(x + z))", {"(a * (b * x@0))", "(a * (b * z@0))"}},
      {"y = (a + b + c)*x", {"(a * x@0)", "(b * x@0)", "(c * x@0)"}},
      {"y = (a + b)*(c + d)*(x + z)",
       {"((a * c) * x@0)", "((a * d) * x@0)", "((a * c) * z@0)", "((a * d) * z@0)", "((b * c) * x@0)",
        "((b * d) * x@0)", "((b * c) * z@0)", "((b * d) * z@0)"}},
      {"y = x - (a + b)*z", {"x@0", "(-1 * (a * z@0))", "(-1 * (b * z@0))"}},
      {"y = (a+b)^2*x", {"(((a + b) ^ 2) * x@0)"}},
      {"y = x/(a+b)", {"(x@0 * ((a + b) ^ -1))"}},
      {"y = 2^(a*(x+z))", {"(2 ^ (a * (x@0 + z@0)))"}},
  };
  for (const auto& c : cases) {
    const auto record = expanded_model(c.equation);
    // terms_of flattens nested sums, so this compares the terms and their order but not how the
    // sums are grouped.
    EXPECT_EQ(terms_of(record->equations[0].rhs.get()), c.rhs_terms) << c.equation;
    // Expansion uses a factor several times, as a in a*x and a*z, and each use needs its own node.
    // The set is new for each case because it accumulates addresses.
    std::set<const expr_node*> seen;
    EXPECT_TRUE(all_nodes_distinct(record->equations[0].rhs.get(), seen)) << c.equation;
  }
}

TEST(Expansion, LeftSideIsExpandedToo) {
  const auto record = expanded_model("(a + b)*y = x");
  EXPECT_EQ(terms_of(record->equations[0].lhs.get()), (std::vector<std::string>{"(a * y@0)", "(b * y@0)"}));
}

TEST(Expansion, CopiesAreIndependent) {
  auto record = expanded_model("y = (a + b)*(x + z)");
  // The path used below runs from the outer sum to the sum of the a terms, then to the product a*x
  // and its left factor.
  expr_node* rhs = record->equations[0].rhs.get();
  // ac and ad hold separate a nodes; renaming one leaves the other.
  rhs->left->left->left->name = "q";
  EXPECT_EQ(terms_of(rhs), (std::vector<std::string>{"(q * x@0)", "(a * z@0)", "(b * x@0)", "(b * z@0)"}));
}

TEST(Checks, PerEquationOutcome) {
  struct check_case {
    const char* equation;
    bool power_fails;
    bool product_fails;
  };
  // A lone constant or parameter as a whole side passes, as in y = a, but the same term added to a
  // variable fails, as in y = x + a. In z*2^(3^x) the x breaks the power rule and, multiplied by
  // z, the product rule too.
  const check_case cases[] = {
      {"y = a*(x + LAG(x))", false, false},
      {"y = (a + b)*(x + z)", false, false},
      {"y = x*x", false, true},
      {"y = x + 1", false, true},
      {"y = x + a", false, true},
      {"y = x^2", true, false},
      {"y = 2^x", true, false},
      {"y = a/x", true, false},
      {"y = x/a", false, false},
      {"y = x/(a+b)", false, false},
      {"y = (a+b)^2*x", false, false},
      {"y = z*2^(3^x)", true, true},
      {"y = 0", false, false},
      {"y = a", false, false},
      {"x*y = z", false, true},
      {"y*x + 1 = 2^y", true, true},
      {"y = x - 2", false, true},
      {"y = (x + 1)*a", false, true},
  };
  for (const auto& c : cases) {
    const auto record = expanded_model(c.equation);
    const expr_node* lhs = record->equations[0].lhs.get();
    const expr_node* rhs = record->equations[0].rhs.get();
    EXPECT_EQ(power_error_check(lhs) > 0 || power_error_check(rhs) > 0, c.power_fails) << c.equation;
    // The thresholds differ: a power result above 0 is an error, while a product result of 1 is
    // still acceptable. Either side can fail the equation.
    EXPECT_EQ(product_error_check(lhs) > 1 || product_error_check(rhs) > 1, c.product_fails) << c.equation;
    // The capture keeps the messages of check_errors out of the test's own error stream; text() is
    // called below only to end it.
    stream_capture err(2);
    const int errors = check_errors(*record);
    err.text();
    // Each kind of error counts once per equation, so an equation breaking both rules gives 2.
    EXPECT_EQ(errors, int(c.power_fails) + int(c.product_fails)) << c.equation;
  }
}

TEST(Checks, CountsAndMessages) {
  const auto record = expanded_model("y*x + 1 = 2^y");
  std::string err;
  {
    stream_capture capture(2);
    EXPECT_EQ(check_errors(*record), 2);
    report_error_count(2);
    err = capture.text();
  }
  EXPECT_EQ(err,
            "Checking for errors......\n"
            "Error in equation #1: Variables cannot be raised to a power nor appear\n"
            "                    in an exponent or denominator.\n"
            "Error in equation #1: Equation has additive constant or is nonlinear\n"
            "                    in its variables.\n"
            "2 errors found.\n");

  const std::pair<int, const char*> lines[] = {
      {0, "No errors found.\n"}, {1, "1 error found.\n"}, {12, "12 errors found.\n"}};
  for (const auto& [count, line] : lines) {
    stream_capture capture(2);
    report_error_count(count);
    EXPECT_EQ(capture.text(), line);
  }
}

TEST(Checks, EveryFailingEquationIsNumbered) {
  parse_outcome result = parse_text(
      "MODEL > m ENDOG > x y z EQUATION > e1 EQ > x = y EQUATION > e2 EQ > y = a/x "
      "EQUATION > e3 EQ > z = x*y + z*z*a END");
  ASSERT_TRUE(result.parsed);
  expand_model(*result.record);
  stream_capture capture(2);
  // The third equation has two nonlinear terms, x*y and z*z*a, yet adds one error; with the one
  // from a/x the total is 2.
  EXPECT_EQ(check_errors(*result.record), 2);
  const std::string err = capture.text();
  EXPECT_NE(err.find("Error in equation #2: Variables cannot"), std::string::npos);
  EXPECT_NE(err.find("Error in equation #3: Equation has additive"), std::string::npos);
  // Numbers start at 1, so #1 is the valid first equation and must not appear.
  EXPECT_EQ(err.find("#1"), std::string::npos);
}
