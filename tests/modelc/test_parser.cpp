// The parser's trees and record: precedence and associativity, the actions, the parameter list,
// the counters, and the growing parser stacks.
#include "modelc_testing.h"

using namespace modelc_testing;

namespace {

// The right side of 'x = <expr>' in a model over the variables x, y and z.
std::string right_side(const std::string& expr) {
  parse_outcome result = parse_text(model_with_equation("x = " + expr));
  EXPECT_TRUE(result.parsed) << result.err;
  return tree_text(result.record->equations[0].rhs.get());
}

std::string nested(int depth, const std::string& inner) {
  return std::string(depth, '(') + inner + std::string(depth, ')');
}

}  // namespace

TEST(Parser, PrecedenceAndActions) {
  const std::pair<const char*, const char*> cases[] = {
      {"a-b-c", "((a + (-1 * b)) + (-1 * c))"},
      {"a/b*c", "((a * (b ^ -1)) * c)"},
      {"a^b^c", "(a ^ (b ^ c))"},
      {"-a^b", "((-1 * a) ^ b)"},
      {"a^-b^c", "(a ^ ((-1 * b) ^ c))"},
      {"2^-x*y", "((2 ^ (-1 * x@0)) * y@0)"},
      {"a+b*c^d", "(a + (b * (c ^ d)))"},
      {"a*b+c", "((a * b) + c)"},
      {"a**b**c", "(a ^ (b ^ c))"},
      {"a*-b", "(a * (-1 * b))"},
      {"(a+b)*c", "((a + b) * c)"},
      {"-2^2", "(-2 ^ 2)"},
      {"-y^2", "((-1 * y@0) ^ 2)"},
      {"y/z", "(y@0 * (z@0 ^ -1))"},
      {"y - z", "(y@0 + (-1 * z@0))"},
      {"--2", "2"},
      {"-(2)", "-2"},
      {"-(-(1.5))", "1.5"},
      {"x-2", "(x@0 + (-1 * 2))"},
      {"-(a+y)", "(-1 * (a + y@0))"},
      {"--y", "(-1 * (-1 * y@0))"},
      {"((y))", "y@0"},
      {"1.e-3 + .5 + 12. + 1E5 + 007", "((((0.001 + 0.5) + 12) + 100000) + 7)"},
  };
  for (const auto& [expr, tree] : cases) EXPECT_EQ(right_side(expr), tree) << "x = " << expr;
}

TEST(Parser, TimeOperatorsRaiseTheCounters) {
  parse_outcome result = parse_text("MODEL > m ENDOG > x EQUATION > e EQ > x = LAG(x,3) + ELAG(x) + LEAD(x) END");
  ASSERT_TRUE(result.parsed) << result.err;
  const model_record& r = *result.record;
  EXPECT_EQ(r.neq, 1);
  EXPECT_EQ(r.nlag, 3);
  EXPECT_EQ(r.nlead, 1);
  EXPECT_EQ(r.np, 0);
  EXPECT_EQ(terms_of(r.equations[0].rhs.get()), (std::vector<std::string>{"x@-3", "x@-1E", "x@1"}));

  // Counters are only ever raised; ELAG raises the lag.
  result = parse_text(
      "MODEL > m ENDOG > x w EQUATION > e EQ > x = LEAD(x,4) + LAG(x,2) + LEAD(x,1) "
      "EQUATION > f EQ > LAG(w) = ELAG(w,6) END");
  ASSERT_TRUE(result.parsed) << result.err;
  EXPECT_EQ(result.record->nlag, 6);
  EXPECT_EQ(result.record->nlead, 4);
  EXPECT_EQ(tree_text(result.record->equations[1].rhs.get()), "w@-6E");
}

TEST(Parser, ParametersInOrderOfFirstAppearance) {
  parse_outcome result =
      parse_text("MODEL > m ENDOG > x y EQUATION > e EQ > c*y + x = a*x + a*b EQUATION > f EQ > y = X*b + d*y END");
  ASSERT_TRUE(result.parsed) << result.err;
  const model_record& r = *result.record;
  ASSERT_EQ(r.np, 5);
  EXPECT_EQ((std::vector<std::string>(r.param.begin(), r.param.begin() + r.np)),
            (std::vector<std::string>{"c", "a", "b", "X", "d"}));
  EXPECT_EQ(tree_text(r.equations[1].rhs.get()), "((X * b) + (d * y@0))");
}

TEST(Parser, DeclarationsAndEquationsFillTheRecord) {
  parse_outcome result = parse_text(
      "MODEL > Small\nENDOG >\ny 1 _DATA\npi _NOTD\nz 7\nw _DTRM\n"
      "EQUATION > output\nEQTYPE > STOCH\nEQ > y = a*LAG(y) + b*LEAD(pi,2) - c*pi\n"
      "EQUATION > prices\nEQTYPE > IMPOSED\nEQ > pi = ELAG(pi)\n"
      "EQUATION > e3\nEQ > z = w\nEQUATION > e4 EQ > w = 0\nEND\n");
  ASSERT_TRUE(result.parsed) << result.err;
  const model_record& r = *result.record;
  EXPECT_EQ(r.modname, "Small");
  EXPECT_EQ(r.neq, 4);
  EXPECT_EQ(r.nlag, 1);
  EXPECT_EQ(r.nlead, 2);
  const std::vector<std::string> names{"y", "pi", "z", "w"};
  const std::vector<int> delays{1, 0, 7, 0}, vtypes{0, 1, 0, 2};
  const std::vector<std::string> eqnames{"output", "prices", "e3", "e4"};
  const std::vector<int> eqtypes{0, 1, 0, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(r.endog[i], names[i]);
    EXPECT_EQ(r.delay[i], delays[i]);
    EXPECT_EQ(r.vtype[i], vtypes[i]);
    EXPECT_EQ(r.eqname[i], eqnames[i]);
    EXPECT_EQ(r.eqtype[i], eqtypes[i]);
  }
  EXPECT_EQ(tree_text(r.equations[0].lhs.get()), "y@0");
  EXPECT_EQ(tree_text(r.equations[0].rhs.get()), "(((a * y@-1) + (b * pi@2)) + (-1 * (c * pi@0)))");
  EXPECT_EQ(tree_text(r.equations[1].rhs.get()), "pi@-1E");
  EXPECT_EQ(tree_text(r.equations[3].rhs.get()), "0");
}

TEST(Parser, CarriageReturnLineFeedReadsAsLineFeed) {
  const std::string lines = "MODEL > m\nENDOG >\nx\nEQUATION > e\nEQ > x = a*LAG(x)\nEND\n";
  std::string crlf;
  for (char c : lines) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  parse_outcome plain = parse_text(lines), windows = parse_text(crlf);
  ASSERT_TRUE(plain.parsed);
  ASSERT_TRUE(windows.parsed) << windows.err;
  EXPECT_EQ(windows.err, plain.err);
  EXPECT_EQ(windows.out, "");
  EXPECT_EQ(tree_text(windows.record->equations[0].rhs.get()), tree_text(plain.record->equations[0].rhs.get()));
}

namespace {

// Whether 'x = ' with a*x inside depth parentheses parses when the stacks may grow to limit entries.
bool parses_nested(int depth, std::ptrdiff_t limit) {
  parse_options options;
  options.max_stack_entries = limit;
  return parse_text(model_with_equation("x = " + nested(depth, "a*x")), options).parsed;
}

// The deepest nesting that parses under limit; every parenthesis takes a stack entry, so it is below
// the limit or the initial room, whichever is larger, and below the cap searched here.
int deepest_nesting(std::ptrdiff_t limit) {
  int parses = 0, fails = 1 << 12;
  while (fails - parses > 1) {
    const int mid = parses + (fails - parses) / 2;
    (parses_nested(mid, limit) ? parses : fails) = mid;
  }
  return parses;
}

// The smallest limit above from under which a deeper nesting parses than under from.
std::ptrdiff_t next_growth(std::ptrdiff_t from) {
  const int depth = deepest_nesting(from);
  std::ptrdiff_t same = from, deeper = 1 << 12;
  while (deeper - same > 1) {
    const std::ptrdiff_t mid = same + (deeper - same) / 2;
    (deepest_nesting(mid) > depth ? deeper : same) = mid;
  }
  return deeper;
}

}  // namespace

// Each parenthesis holds one entry on the stacks until it is closed, so the deepest nesting that
// parses shows the room the stacks reached. Whatever their initial room, they grow only by doubling
// it: a limit lets them grow to the largest doubling within it, and the room gained at each growth is
// the room they had.
TEST(Parser, StacksGrowByDoublingUpToTheLimit) {
  const std::ptrdiff_t first = next_growth(1);
  const std::ptrdiff_t second = next_growth(first);
  const std::ptrdiff_t third = next_growth(second);
  EXPECT_EQ(second, 2 * first);
  EXPECT_EQ(third, 2 * second);
  EXPECT_EQ(deepest_nesting(first) - deepest_nesting(first - 1), first / 2);
  EXPECT_EQ(deepest_nesting(second) - deepest_nesting(second - 1), second / 2);
}

TEST(Parser, NestingBeyondTheLimitEndsTheParseWithTheOverflowMessage) {
  const std::ptrdiff_t limit = 1000;
  const int depth = deepest_nesting(limit) + 1;
  parse_options options;
  options.max_stack_entries = limit;
  parse_outcome result = parse_text(model_with_equation("x = " + nested(depth, "a*x")), options);
  EXPECT_FALSE(result.parsed);
  EXPECT_TRUE(result.err.ends_with("[Error 1] yacc stack overflow\n")) << result.err.substr(result.err.size() - 200);
}

TEST(Parser, DeepNestingWithDefaultStacks) {
  parse_outcome result =
      parse_text(model_with_equation("x = " + nested(100000, "a*x") + " + " + nested(30000, "-(b*y)")));
  ASSERT_TRUE(result.parsed) << result.err.substr(result.err.size() - 200);
  EXPECT_EQ(tree_text(result.record->equations[0].rhs.get()), "((a * x@0) + (-1 * (b * y@0)))");
}
