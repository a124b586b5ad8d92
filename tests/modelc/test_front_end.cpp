// The front end as a program: the command line, the echo and the messages on the two streams, and
// the exit status of every error.
#include <functional>

#include "modelc_testing.h"

using namespace modelc_testing;

namespace {

// The build must define this macro as a string. model_dir::run changes into the test's directory
// before starting the program, so a relative path would be resolved from there.
const std::string frontcheck = MODELC_FRONTCHECK;

// Each call overwrites model.txt, so one directory can serve a whole loop of cases as long as the
// runs follow one another.
program_run run_model(const model_dir& dir, const std::string& model_text) {
  dir.write("model.txt", model_text);
  return dir.run(frontcheck, {"model.txt"});
}

bool ends_with(const std::string& text, const std::string& tail) {
  // The size test must come first: with a tail longer than the text, the unsigned subtraction
  // would wrap and compare would throw.
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

std::string repeated(int count, const std::function<std::string(int)>& item) {
  std::string text;
  for (int i = 0; i < count; ++i) text += item(i);
  return text;
}

// Left open after the equals sign: a test appends the right side and END. With one variable and
// one equation the counts already balance.
const std::string head = "MODEL > m ENDOG > x EQUATION > e EQ > x = ";

}  // namespace

TEST(FrontEnd, CommandLine) {
  model_dir dir;
  dir.write("model.txt", head + "a*x END");
  // No argument and two arguments get the same answer, even though the file named in the second
  // case exists.
  for (const auto& args : {std::vector<std::string>{}, std::vector<std::string>{"model.txt", "model.txt"}}) {
    const program_run run = dir.run(frontcheck, args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "You must supply the filename of the model.\n");
    EXPECT_EQ(run.out, "");
  }
  const program_run missing = dir.run(frontcheck, {"absent.txt"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "Can't open file absent.txt.\n");
}

TEST(FrontEnd, SuccessfulRunEchoesTheModel) {
  model_dir dir;
  const std::string model =
      "MODEL > small\nENDOG >\ny 1 _DATA\npi _NOTD\nEQUATION > output\nEQTYPE > STOCH\n"
      "EQ > y = a*LAG(y) + b*LEAD(pi,2) - c*pi\nEQUATION > prices\nEQ > pi = ELAG(pi)\nEND\n";
  const program_run run = run_model(dir, model);
  EXPECT_EQ(run.status, 0);
  // The echo of the model and the check messages share standard error, in this order, while
  // standard output stays empty.
  EXPECT_EQ(run.err, model + "Checking for errors......\nNo errors found.\n");
  EXPECT_EQ(run.out, "");

  std::string crlf;
  // Every line feed becomes a carriage return and line feed. model_dir::write opens the file in
  // binary mode, so these bytes reach the program unchanged, and the echo must come out without
  // the carriage returns.
  for (char c : model) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const program_run windows = run_model(dir, crlf);
  EXPECT_EQ(windows.status, 0);
  EXPECT_EQ(windows.err, run.err);
  EXPECT_EQ(windows.out, "");
}

TEST(FrontEnd, TrailingTextAfterEnd) {
  model_dir dir;
  // The semicolon does not fail the run. It goes to standard output instead of the echo, which is
  // why the expected echo has the space after END followed directly by the line feed.
  const program_run accepted = run_model(dir, head + "a*x END ;\n");
  EXPECT_EQ(accepted.status, 0);
  EXPECT_EQ(accepted.out, ";");
  EXPECT_EQ(accepted.err, head + "a*x END \nChecking for errors......\nNo errors found.\n");

  // A name after END, unlike the semicolon, is a syntax error, and it is echoed before the
  // message.
  const program_run rejected = run_model(dir, head + "a*x END junk");
  EXPECT_EQ(rejected.status, 1);
  EXPECT_EQ(rejected.err, head + "a*x END junk[Error 1] syntax error\n");
}

TEST(FrontEnd, ParseErrors) {
  // Declares a second variable but supplies only one equation, for the case where the two counts
  // differ.
  const std::string two_vars = "MODEL > m ENDOG > x y EQUATION > e EQ > x = ";
  struct error_case {
    std::string model;
    std::string message;
  };
  // A count of 0 is well formed and reaches the operator's own message, whereas -1 and 1.0 are
  // already syntax errors. 2147483648 is one more than the largest accepted integer, and the same
  // limit applies to the number after a declared variable.
  const error_case cases[] = {
      {head + "LAG(x,0) END", "LAG must be positive."},
      {head + "ELAG(x,0) END", "ELAG must be positive."},
      {head + "LEAD(x,0) END", "LEAD must be positive."},
      {head + "LAG(p) END", "First operand of LAG must be a variable."},
      {head + "ELAG(p,2) END", "First operand of ELAG must be a variable."},
      {head + "LEAD(q) END", "First operand of LEAD must be a variable."},
      {head + "LAG(X,0) END", "First operand of LAG must be a variable."},  // name before count
      {head + "LAG(2) END", "syntax error"},
      {head + "LAG((x)) END", "syntax error"},
      {head + "LAG(x,y) END", "syntax error"},
      {head + "LAG(x,1.0) END", "syntax error"},
      {head + "LAG(x,-1) END", "syntax error"},
      {head + "a*x", "syntax error"},
      {head + "a*x = x END", "syntax error"},
      {head + "a*x END END", "syntax error"},
      {"model > m ENDOG > x EQUATION > e EQ > x = a END", "syntax error"},
      {"MODEL > m ENDOG > EQUATION > e EQ > x = a END", "syntax error"},
      {"MODEL > m ENDOG > x END", "syntax error"},
      {"MODEL > m ENDOG > x EQUATION > e EQTYPE > x EQ > x = a END", "syntax error"},
      {"", "syntax error"},
      {head + "LAG(x,2147483648) END", "Integer too large, limit 2147483647."},
      {"MODEL > m ENDOG > x 99999999999 EQUATION > e EQ > x = a END", "Integer too large, limit 2147483647."},
      {two_vars + "a END", "Number of variables (2) differs from number of equations (1)."},
      {head + "a EQUATION > f EQ > x = b END", "Number of variables (1) differs from number of equations (2)."},
  };
  model_dir dir;
  for (const auto& c : cases) {
    const program_run run = run_model(dir, c.model);
    EXPECT_EQ(run.status, 1) << c.model;
    // Only the end is compared, because the echo before the message reaches a different point of
    // the model in each case.
    EXPECT_TRUE(ends_with(run.err, "[Error 1] " + c.message + "\n")) << c.model << "\n" << run.err;
    EXPECT_EQ(run.out, "") << c.model;
  }
}

// An action's error ends the run before anything after it in the file is read.
TEST(FrontEnd, ActionErrorStopsTheEcho) {
  model_dir dir;
  const program_run run = run_model(dir, head + "LAG(x,0) + b END\n");
  EXPECT_EQ(run.status, 1);
  // The echo stops at the closing parenthesis of LAG(x,0), and the message follows on the same
  // line; " + b END" never appears.
  EXPECT_EQ(run.err, head + "LAG(x,0)[Error 1] LAG must be positive.\n");
}

TEST(FrontEnd, LargestCountsAccepted) {
  model_dir dir;
  // 2147483647 is accepted both in a declaration and as a lag, one below the value refused in
  // ParseErrors. The 0002 shows that leading zeros are allowed.
  const program_run run =
      run_model(dir, "MODEL > m ENDOG > x 2147483647 EQUATION > e EQ > x = LAG(x,2147483647) + LEAD(x, 0002) END");
  EXPECT_EQ(run.status, 0) << run.err;
}

TEST(FrontEnd, CapacitiesOfTheRecord) {
  // Names are numbered from 0, so variables(1000) declares v0 to v999. Each item begins with a
  // space and can be appended directly.
  auto variables = [](int n) { return repeated(n, [](int i) { return " v" + std::to_string(i); }); };
  auto equations = [](int n) {
    // Every equation is the trivial v0 = v0, so the model stays linear and only the number of
    // equations matters.
    return repeated(n, [](int i) { return " EQUATION > e" + std::to_string(i) + " EQ > v0 = v0"; });
  };
  auto parameters = [](int n) { return repeated(n, [](int i) { return " + p" + std::to_string(i) + "*v0"; }); };
  struct capacity_case {
    std::string model;
    int status;
    std::string tail;
  };
  // Each limit is tried exactly and then exceeded by one. With 1001 variables and 1000 equations
  // the capacity message must win over the one about differing counts. In the last case p1100 is
  // the 1101st parameter, and the echo ends with it: the error comes before the following *v0 is
  // read.
  const capacity_case cases[] = {
      {"MODEL > m ENDOG >" + variables(1000) + equations(1000) + " END", 0, "No errors found.\n"},
      {"MODEL > m ENDOG >" + variables(1001) + equations(1000) + " END", 1,
       "[Error 1] Too many variables, limit 1000.\n"},
      {"MODEL > m ENDOG >" + variables(1000) + equations(1001) + " END", 1,
       "[Error 1] Too many equations, limit 1000.\n"},
      {"MODEL > m ENDOG > v0 EQUATION > e EQ > v0 = v0" + parameters(1100) + " END", 0, "No errors found.\n"},
      {"MODEL > m ENDOG > v0 EQUATION > e EQ > v0 = v0" + parameters(1101) + " END", 1,
       "p1100[Error 1] Too many parameters, limit 1100.\n"},
  };
  model_dir dir;
  for (const auto& c : cases) {
    const program_run run = run_model(dir, c.model);
    EXPECT_EQ(run.status, c.status);
    EXPECT_TRUE(ends_with(run.err, c.tail)) << run.err.substr(run.err.size() - 120);
  }
}

TEST(FrontEnd, TokenLimit) {
  model_dir dir;
  // One p and 510 q make 511 characters, the longest name accepted. One more q makes 512, which is
  // refused.
  const std::string name511 = "p" + std::string(510, 'q');
  const program_run accepted = run_model(dir, head + name511 + "*x END");
  EXPECT_EQ(accepted.status, 0);
  EXPECT_EQ(accepted.out, "");

  const program_run refused = run_model(dir, head + name511 + "q*x END");
  EXPECT_EQ(refused.status, 1);
  // This message goes to standard output, unlike the parse errors. Standard error holds only the
  // echo up to the name, which is itself left out.
  EXPECT_EQ(refused.out, "Input string too long, limit 512\n");
  EXPECT_EQ(refused.err, head);
}

TEST(FrontEnd, LinearityErrorsEndTheRun) {
  struct check_case {
    std::string equation;
    int status;
    std::string messages;
  };
  const std::string power_message =
      "Error in equation #1: Variables cannot be raised to a power nor appear\n"
      "                    in an exponent or denominator.\n";
  const std::string product_message =
      "Error in equation #1: Equation has additive constant or is nonlinear\n"
      "                    in its variables.\n";
  // An equation breaking both rules reports the power error first. Any linearity error gives exit
  // status 1, although the model has parsed.
  const check_case cases[] = {
      {"y*x + 1 = 2^y", 1, power_message + product_message + "2 errors found.\n"},
      {"y = x*x", 1, product_message + "1 error found.\n"},
      {"y = a/x", 1, power_message + "1 error found.\n"},
      {"y = (a + b)*(x + z)", 0, "No errors found.\n"},
  };
  model_dir dir;
  for (const auto& c : cases) {
    const std::string model = model_with_equation(c.equation);
    const program_run run = run_model(dir, model);
    EXPECT_EQ(run.status, c.status) << c.equation;
    // The model text has no final line feed, so the first check message follows END on the same
    // line.
    EXPECT_EQ(run.err, model + "Checking for errors......\n" + c.messages) << c.equation;
  }
}

TEST(FrontEnd, DeepNesting) {
  model_dir dir;
  // The parentheses add no nodes to the tree, so the depth strains the parser rather than the
  // checks that walk the tree afterwards.
  const program_run run = run_model(dir, head + std::string(4000, '(') + "a*x" + std::string(4000, ')') + " END");
  EXPECT_EQ(run.status, 0);
  EXPECT_TRUE(ends_with(run.err, "No errors found.\n"));
}
