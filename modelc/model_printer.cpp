/*
 * Turns expression trees back into model text by recursion, left operand first, so call depth
 * grows with tree depth. Sums and products bring their own parentheses, so no operator precedence
 * has to be worked out.
 */
#include "model_printer.h"

void print_equation(const equation_sides& equation, std::FILE* out) {
  print_subtree(equation.lhs.get(), out);
  std::fprintf(out, " =\n%9s", "");
  print_subtree(equation.rhs.get(), out);
  std::fputs("\n\n", out);
}

namespace {

void print_variable(const expr_node& v, std::FILE* out) {
  // elag is tested before the offset, so the ELAG form is kept even at offset 0; offset -2 prints
  // ELAG(x,2), or LAG(x,2) without the flag.
  if (v.elag == 1)
    std::fprintf(out, "ELAG(%s,%d)", v.name.c_str(), -v.offset);
  else if (v.offset == 0)
    std::fputs(v.name.c_str(), out);
  else if (v.offset < 0)
    std::fprintf(out, "LAG(%s,%d)", v.name.c_str(), -v.offset);
  else
    std::fprintf(out, "LEAD(%s,%d)", v.name.c_str(), v.offset);
}

}  // namespace

void print_subtree(const expr_node* node, std::FILE* out) {
  if (node == nullptr) return;
  switch (node->type) {
    // The parentheses keep the sign with the number when it is the base of a power:
    // (-2.00000000)^(2.00000000).
    case node_type::CONSTANT: std::fprintf(out, node->value < 0.0 ? "(%.8f)" : "%.8f", node->value); return;
    case node_type::PARAMETER: std::fputs(node->name.c_str(), out); return;
    case node_type::VARIABLE: print_variable(*node, out); return;
    case node_type::SUM:
      std::fputs("(", out);
      print_subtree(node->left.get(), out);
      std::fprintf(out, " +\n%12s", "");
      print_subtree(node->right.get(), out);
      std::fputs(")", out);
      return;
    case node_type::PRODUCT:
      std::fputs("(", out);
      print_subtree(node->left.get(), out);
      std::fputs(" * ", out);
      print_subtree(node->right.get(), out);
      std::fputs(")", out);
      return;
    case node_type::POWER:
      print_subtree(node->left.get(), out);
      std::fputs("^(", out);
      print_subtree(node->right.get(), out);
      std::fputs(")", out);
      return;
  }
  report_invalid_node("print_subtree");
}
