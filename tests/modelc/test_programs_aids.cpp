// The aids: the model-syntax printer, the hand-built sample model and the text length.
#include "model_printer.h"
#include "sample_model.h"
#include "string_length.h"
#include "test_writer_support.h"

namespace {

// The tree is written to an in-memory stream and read back, so the tests can compare the printer's
// output as a string.
std::string printed(const expr_node* node) {
  memory_stream out;
  print_subtree(node, out.file());
  return out.text();
}

TEST(ModelPrinter, PrintsEachNodeTypeInModelSyntax) {
  struct subtree_case {
    node_ptr tree;
    const char* text;
  };
  // The sign of the offset picks the word and its size is the count: -2 gives LAG(x,2), 3 gives
  // LEAD(x,3), and a last argument of 1 turns offset -1 into ELAG(x,1). A negative constant brings
  // its own parentheses, which is why it has one pair as a base but two as an exponent, where the
  // power adds another.
  subtree_case cases[] = {
      {make_constant_node(-2.0), "(-2.00000000)"},
      {make_constant_node(2.5), "2.50000000"},
      {make_parameter_node("a"), "a"},
      {make_variable_node("x", 0, 0), "x"},
      {make_variable_node("x", -2, 0), "LAG(x,2)"},
      {make_variable_node("x", 3, 0), "LEAD(x,3)"},
      {make_variable_node("x", -1, 1), "ELAG(x,1)"},
      {make_sum_node(make_parameter_node("a"), make_variable_node("x", 0, 0)), "(a +\n            x)"},
      {make_product_node(make_parameter_node("a"), make_variable_node("x", 1, 0)), "(a * LEAD(x,1))"},
      {make_power_node(make_constant_node(-2.0), make_parameter_node("b")), "(-2.00000000)^(b)"},
      {make_power_node(make_sum_node(make_parameter_node("a"), make_parameter_node("b")), make_constant_node(-1.0)),
       "(a +\n            b)^((-1.00000000))"},
  };
  for (const subtree_case& c : cases) EXPECT_EQ(printed(c.tree.get()), c.text);

  node_ptr invalid = make_constant_node(0.0);
  // A type the printer does not know must give no text at all, only the message on standard error.
  invalid->type = static_cast<node_type>(6);
  testing::internal::CaptureStderr();
  EXPECT_EQ(printed(invalid.get()), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "In print_subtree:ERROR: Invalid node type.\n");
}

TEST(ModelPrinter, PrintsAnEquationOverTwoLines) {
  equation_sides equation{make_variable_node("y", 0, 0),
                          make_product_node(make_parameter_node("a"), make_variable_node("y", -1, 0))};
  memory_stream out;
  print_equation(equation, out.file());
  EXPECT_EQ(out.text(), "y =\n         (a * LAG(y,1))\n\n");
}

// Operands are compared in order, so a + b and b + a count as different trees. The elag flag has
// to be compared too, because LAG(x,1) and ELAG(x,1) share the offset -1.
bool same_tree(const expr_node* a, const expr_node* b) {
  // Leaves have no children to visit; two missing nodes are equal, one missing node is a
  // difference.
  if (a == nullptr || b == nullptr) return a == b;
  if (a->type != b->type) return false;
  switch (a->type) {
    // Exact comparison works for the round trip only while the sample's constants survive being
    // printed with eight decimals.
    case node_type::CONSTANT: return a->value == b->value;
    case node_type::PARAMETER: return a->name == b->name;
    case node_type::VARIABLE: return a->name == b->name && a->offset == b->offset && a->elag == b->elag;
    default: return same_tree(a->left.get(), b->left.get()) && same_tree(a->right.get(), b->right.get());
  }
}

// The printed sample model, given the headers of the model language, parses back into the same record.
TEST(SampleModel, PrintedEquationsParseBackIntoTheSameModel) {
  auto sample = std::make_unique<model_record>();
  build_sample_model(*sample);
  ASSERT_EQ(sample->neq, 6);
  // With neq at 6 the model's own equations are 0 to 5. Entry 6 is one more that the sample fills
  // in; it is checked here and not printed below.
  EXPECT_EQ(printed(sample->equations[6].rhs.get()), "0.00000000");
  EXPECT_EQ(count_variables(sample->equations[6].lhs.get()), 18);

  // Indexed by vtype, so the order must follow its values 0, 1 and 2.
  const char* vtype_names[] = {"_DATA", "_NOTD", "_DTRM"};
  memory_stream text;
  std::fprintf(text.file(), "MODEL > %s\nENDOG >\n", sample->modname.c_str());
  for (int v = 0; v < sample->neq; ++v)
    std::fprintf(text.file(), "  %s %d %s\n", sample->endog[v].c_str(), sample->delay[v],
                 vtype_names[sample->vtype[v]]);
  for (int e = 0; e < sample->neq; ++e) {
    std::fprintf(text.file(), "EQUATION > %s\nEQTYPE > %s\nEQ > ", sample->eqname[e].c_str(),
                 sample->eqtype[e] == 1 ? "IMPOSED" : "STOCH");
    print_equation(sample->equations[e], text.file());
  }
  std::fputs("END\n", text.file());

  const auto parsed = checked_model(text.text());
  EXPECT_EQ(parsed->modname, "PLOVMOD");
  EXPECT_EQ(parsed->nlag, 1);
  EXPECT_EQ(parsed->nlead, 1);
  ASSERT_EQ(parsed->np, 5);
  for (int l = 0; l < 5; ++l) EXPECT_EQ(parsed->param[l], sample->param[l]);

  // checked_model expanded the parsed trees; expand the sample's before comparing.
  expand_model(*sample);
  for (int e = 0; e < 6; ++e) {
    SCOPED_TRACE(sample->eqname[e]);
    EXPECT_EQ(parsed->eqname[e], sample->eqname[e]);
    EXPECT_EQ(parsed->eqtype[e], sample->eqtype[e]);
    EXPECT_TRUE(same_tree(parsed->equations[e].lhs.get(), sample->equations[e].lhs.get()));
    EXPECT_TRUE(same_tree(parsed->equations[e].rhs.get(), sample->equations[e].rhs.get()));
  }
}

TEST(StringLength, CountsTheCharactersBeforeTheTerminator) {
  EXPECT_EQ(string_length(""), 0);
  EXPECT_EQ(string_length("PLOVMOD"), 7);
  // The literal holds five characters, but counting stops at the embedded zero after "ab".
  EXPECT_EQ(string_length("ab\0cd"), 2);
}

}  // namespace
