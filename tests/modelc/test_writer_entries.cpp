// The coefficient-entry rule as both writers apply it: which matrix, which element, which sign, the
// coefficient text, the order of the lines and the two entry errors.
#include "c_writer.h"
#include "coefficient_entries.h"
#include "matlab_writer.h"
#include "test_writer_support.h"

namespace {

// Runs the same models through the MATLAB writer and the C writer and compares the lines that fill
// g and h, the matrix sizes and the error paths. The helpers write to memory streams and cut the
// entry lines out of the full text, so the tables of cases hold just the lines of interest. Later
// tests leave the parser aside and hand small trees built in the test to find_variable and the
// entry and term printers. Error messages are read by capturing stderr around each call.
std::string matlab_matrices(const model_record& record, bool* written = nullptr) {
  memory_stream out;
  const bool ok = write_zem_matrices(record, "m", out.file());
  // The result is optional for callers that compare only the text. The text is returned on failure
  // too, which lets the error test see how far the writer got.
  if (written != nullptr) *written = ok;
  return out.text();
}

std::string c_source(const model_record& record, int* status = nullptr) {
  memory_stream out;
  const int result = write_c_source(record, out.file());
  // The status is 0 on success and 1 when a term has no entry; as above, the partial text comes
  // back in both cases.
  if (status != nullptr) *status = result;
  return out.text();
}

std::string matlab_entry_lines(const std::string& script) {
  // The end marker begins with the line end of the empty line before cofg, so the line end of the
  // last entry stays in the result.
  const std::string tail = text_between(script, "  h = zeros(", "\n  cofg = g;\n");
  // The tail still starts with the sizes of h, such as "2, 6);" and an empty line. Adding 4 steps
  // over the bracket, the semicolon and two line ends to the first entry.
  return tail.substr(tail.find(");\n\n") + 4);
}

// The zero loop of h is the last one before the entries, and the first closing brace after it ends
// the function.
std::string c_entry_lines(const std::string& source) { return text_between(source, "    (*h)[i] = 0.0;\n\n", "}\n"); }

// One model with the entry lines expected from each writer. MATLAB counts elements from 1 and C
// from 0, so an index in c_lines is one less than its partner in matlab_lines.
struct entry_case {
  const char* what;
  const char* model;
  const char* matlab_lines;
  const char* c_lines;
};

// The zero-based index is row + neq*column, where the column is neq*(nlag + offset) + variable. In
// the second case LEAD(z) in e1 gives 0 + 2*(2*(1+1)+1) = 10 and ELAG(z) gives 0 + 2*(2*(1-1)+1) =
// 2. The variable itself is written as 1, leaving its coefficient. Each line adds to or subtracts
// from the element's old value because several terms can hit the same one, as a*y and b*y do in
// the last case.
const entry_case entry_cases[] = {
    {"left side adds, right side subtracts, LEAD to h",
     "MODEL > Small ENDOG > y pi EQUATION > e1 EQ > y = b*LAG(y) + c*LEAD(pi) "
     "EQUATION > e2 EQ > pi = pi END",
     "  g(5) = g(5) + 1;\n"
     "  g(1) = g(1) - (b*1);\n"
     "  h(11) = h(11) - (c*1);\n"
     "  g(8) = g(8) + 1;\n"
     "  g(8) = g(8) - 1;\n",
     "  (*g)[4] = (*g)[4] + 1;\n"
     "  (*g)[0] = (*g)[0] - (b*1);\n"
     "  (*h)[10] = (*h)[10] - (c*1);\n"
     "  (*g)[7] = (*g)[7] + 1;\n"
     "  (*g)[7] = (*g)[7] - 1;\n"},
    {"ELAG goes to the first block of h; g lines of both sides before h lines",
     "MODEL > m ENDOG > y z EQUATION > e1 EQ > LEAD(z) + y = a*ELAG(z) "
     "EQUATION > e2 EQ > z = LAG(z) END",
     "  g(5) = g(5) + 1;\n"
     "  h(11) = h(11) + 1;\n"
     "  h(3) = h(3) - (a*1);\n"
     "  g(8) = g(8) + 1;\n"
     "  g(4) = g(4) - 1;\n",
     "  (*g)[4] = (*g)[4] + 1;\n"
     "  (*h)[10] = (*h)[10] + 1;\n"
     "  (*h)[2] = (*h)[2] - (a*1);\n"
     "  (*g)[7] = (*g)[7] + 1;\n"
     "  (*g)[3] = (*g)[3] - 1;\n"},
    {"powers, a negative constant base, constants rounded to eight decimals",
     "MODEL > m ENDOG > x EQUATION > e EQ > (-2)^2*x + -0.000000004*LAG(x) = "
     "x/(a+b) - 0.000000004*LAG(x) END",
     "  g(2) = g(2) + (((-2.00000000)^2.00000000)*1);\n"
     "  g(1) = g(1) + (-0.00000000*1);\n"
     "  g(2) = g(2) - (1*((a+b)^-1.00000000));\n"
     "  g(1) = g(1) - (-1.00000000*(0.00000000*1));\n",
     "  (*g)[1] = (*g)[1] + (pow(-2.00000000,2.00000000)*1);\n"
     "  (*g)[0] = (*g)[0] + (-0.00000000*1);\n"
     "  (*g)[1] = (*g)[1] - (1*pow((a+b),-1.00000000));\n"
     "  (*g)[0] = (*g)[0] - (-1.00000000*(0.00000000*1));\n"},
    {"expanded terms in order, repeated elements, the variable inside a term",
     "MODEL > m ENDOG > x y EQUATION > e1 EQ > x = (a + b)*(y + LEAD(y,2)) "
     "EQUATION > e2 EQ > a*y*c = x END",
     "  g(1) = g(1) + 1;\n"
     "  g(3) = g(3) - (a*1);\n"
     "  g(3) = g(3) - (b*1);\n"
     "  h(11) = h(11) - (a*1);\n"
     "  h(11) = h(11) - (b*1);\n"
     "  g(4) = g(4) + ((a*1)*c);\n"
     "  g(2) = g(2) - 1;\n",
     "  (*g)[0] = (*g)[0] + 1;\n"
     "  (*g)[2] = (*g)[2] - (a*1);\n"
     "  (*g)[2] = (*g)[2] - (b*1);\n"
     "  (*h)[10] = (*h)[10] - (a*1);\n"
     "  (*h)[10] = (*h)[10] - (b*1);\n"
     "  (*g)[3] = (*g)[3] + ((a*1)*c);\n"
     "  (*g)[1] = (*g)[1] - 1;\n"},
};

TEST(CoefficientEntries, BothWritersWriteTheEntriesOfEveryTermInOrder) {
  for (const entry_case& c : entry_cases) {
    SCOPED_TRACE(c.what);
    const auto record = checked_model(c.model);
    EXPECT_EQ(matlab_entry_lines(matlab_matrices(*record)), c.matlab_lines);
    EXPECT_EQ(c_entry_lines(c_source(*record)), c.c_lines);
  }
}

// g spans the lag blocks and the current values, h the lead blocks as well; ELAG terms go into h's
// lag blocks, so a model without leads still needs h as wide as g.
TEST(CoefficientEntries, BothWritersSizeTheMatricesByTheLagsAndLeadsOfTheModel) {
  struct size_case {
    const char* what;
    const char* model;
    const char* matlab_sizes;  // the two zeros lines of the script
    const char* c_bounds;      // the two zero loops of compute_zem_matrices
  };
  // In the first case the longest lag is 2, so both matrices have 2*(2+1) = 6 columns and 12
  // elements. With one variable and a lead of 2 alone, g keeps the single current column while h
  // has 1+2 = 3.
  const size_case cases[] = {
      {"lags and ELAG, no leads",
       "MODEL > m ENDOG > x y EQUATION > e1 EQ > x = a*LAG(x,2) + b*ELAG(y,2) "
       "EQUATION > e2 EQ > y = LAG(y) END",
       "  g = zeros(2, 6);\n  h = zeros(2, 6);\n",
       "  for (i = 0; i < 12; i++)\n    (*g)[i] = 0.0;\n\n  for (i = 0; i < 12; i++)\n"
       "    (*h)[i] = 0.0;\n"},
      {"neither lags nor leads", "MODEL > m ENDOG > x y EQUATION > e1 EQ > x = a*y EQUATION > e2 EQ > y = b*x END",
       "  g = zeros(2, 2);\n  h = zeros(2, 2);\n",
       "  for (i = 0; i < 4; i++)\n    (*g)[i] = 0.0;\n\n  for (i = 0; i < 4; i++)\n"
       "    (*h)[i] = 0.0;\n"},
      {"leads only", "MODEL > m ENDOG > x EQUATION > e EQ > x = a*LEAD(x,2) END",
       "  g = zeros(1, 1);\n  h = zeros(1, 3);\n",
       "  for (i = 0; i < 1; i++)\n    (*g)[i] = 0.0;\n\n  for (i = 0; i < 3; i++)\n"
       "    (*h)[i] = 0.0;\n"},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto record = checked_model(c.model);
    const std::string script = matlab_matrices(*record);
    // The header text in front and the line end behind pin the two size lines to their place:
    // right after the header and followed by an empty line.
    EXPECT_NE(script.find("G and H matrices.\n\n" + std::string(c.matlab_sizes) + "\n"), std::string::npos) << script;
    const std::string source = c_source(*record);
    EXPECT_NE(source.find(std::string(c.c_bounds) + "\n"), std::string::npos) << source;
  }
}

// failing_side becomes the whole right side of the second equation, and message is the exact
// stderr text expected from both writers.
struct entry_error_case {
  const char* failing_side;
  const char* message;
};

TEST(CoefficientEntries, ATermWithoutEntryEndsTheWriterAfterTheLinesBeforeIt) {
  // A term that is just a constant, a parameter or a power is reported as an additive constant; a
  // product in which no variable is found gets the other message. Equations are counted from 1 in
  // the message.
  const entry_error_case cases[] = {
      {"0", "Error in equation 2: Additive constants not permitted.\n"},
      {"a", "Error in equation 2: Additive constants not permitted.\n"},
      {"a^2", "Error in equation 2: Additive constants not permitted.\n"},
      {"a*b", "Error in equation 2: No variable in term.\n"},
  };
  for (const entry_error_case& c : cases) {
    SCOPED_TRACE(c.failing_side);
    const auto record =
        checked_model(std::string("MODEL > m ENDOG > x y EQUATION > e1 EQ > x = a*LAG(x) EQUATION > e2 EQ > y = ") +
                      c.failing_side + " END");

    // Starts as true, and status below as 0, so that the failure values checked can only have come
    // from the writers.
    bool written = true;
    // GoogleTest allows one stderr capture at a time, so this one has to be read and ended before
    // the C writer's begins.
    testing::internal::CaptureStderr();
    const std::string script = matlab_matrices(*record, &written);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_FALSE(written);
    // The left side of e2 is written before its right side fails, so the text stops after the line
    // for y, and the closing cofg and cofh lines are absent.
    EXPECT_TRUE(script.ends_with("  g(1) = g(1) - (a*1);\n  g(8) = g(8) + 1;\n")) << script;

    int status = 0;
    testing::internal::CaptureStderr();
    const std::string source = c_source(*record, &status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    EXPECT_EQ(status, 1);
    // The data function is already complete when the error occurs; only compute_zem_matrices
    // breaks off, without its closing brace.
    EXPECT_NE(source.find("}\n\n\nvoid compute_zem_matrices(p, g, h)\n"), std::string::npos);
    EXPECT_TRUE(source.ends_with("  (*g)[0] = (*g)[0] - (a*1);\n  (*g)[7] = (*g)[7] + 1;\n")) << source;
  }
}

TEST(CoefficientEntries, FindVariableSearchesLeftFirstAndNotInsidePowers) {
  // The tree is x^2 * (a*y). The search has to pass over the x in the left branch, because it sits
  // inside a power, and go on to the right.
  node_ptr term = make_product_node(make_power_node(make_variable_node("x", 0, 0), make_constant_node(2.0)),
                                    make_product_node(make_parameter_node("a"), make_variable_node("y", -2, 1)));
  const expr_node* found = find_variable(term.get());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->name, "y");
  // With the power itself as the root the result is null, although an x lies below it.
  EXPECT_EQ(find_variable(term->left.get()), nullptr);
}

// Starts from a valid constant node and overwrites its type with 9, a value the tree walkers have
// no case for.
node_ptr invalid_node() {
  node_ptr node = make_constant_node(0.0);
  node->type = static_cast<node_type>(9);
  return node;
}

TEST(CoefficientEntries, ANodeOfAnotherTypeIsReportedAndSkipped) {
  const auto record = checked_model("MODEL > m ENDOG > x EQUATION > e EQ > x = LAG(x) END");
  // In both trees the invalid node comes first, so a correct result also shows that the walk
  // continues to the x after it.
  const node_ptr side = make_sum_node(invalid_node(), make_variable_node("x", 0, 0));
  const node_ptr term = make_product_node(invalid_node(), make_variable_node("x", 0, 0));
  // Captureless lambdas convert to plain function pointers, so four routines with different
  // parameters fit one signature, each using only the arguments it needs.
  struct walker_case {
    const char* routine;
    std::string (*run)(const model_record&, const expr_node*, const expr_node*);
    const char* written;
  };
  // The current x belongs to g, at element 1*(1+0) + 1 = 2. The h printer therefore writes
  // nothing, yet still reports the bad node. print_term leaves the bad factor empty and writes
  // "(*1)".
  const walker_case cases[] = {
      {"print_g_matrix_entries",
       [](const model_record& r, const expr_node* s, const expr_node*) {
         memory_stream out;
         EXPECT_TRUE(matlab_writer::print_g_matrix_entries(s, r, 0, 0, out.file()));
         return out.text();
       },
       "  g(2) = g(2) + 1;\n"},
      {"print_h_matrix_entries",
       [](const model_record& r, const expr_node* s, const expr_node*) {
         memory_stream out;
         EXPECT_TRUE(c_writer::print_h_matrix_entries(s, r, 0, 0, out.file()));
         return out.text();
       },
       ""},
      {"print_term",
       [](const model_record&, const expr_node*, const expr_node* t) {
         memory_stream out;
         matlab_writer::print_term(t, out.file());
         return out.text();
       },
       "(*1)"},
      {"find_variable",
       [](const model_record&, const expr_node*, const expr_node* t) { return find_variable(t)->name; }, "x"},
  };
  for (const walker_case& c : cases) {
    SCOPED_TRACE(c.routine);
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.run(*record, side.get(), term.get()), c.written);
    // Comparing the whole captured text also checks that the message appears just once per walk.
    // The routine name serves both as trace label and as part of the message.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string("In ") + c.routine + ":ERROR: Invalid node type.\n");
  }
}

}  // namespace
