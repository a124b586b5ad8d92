/*
 * Maps the terms of an equation side to assignment lines for g or h and spells their coefficients,
 * for both the C and the MATLAB writer. print_all_entries takes each equation through
 * print_matrix_entries, which splits a side at its sums, finds the variable of each term, picks
 * the matrix from its timing and the element from element_index. The sides must already be
 * expanded: a product still holding a sum of two variables would get a single line, for the first
 * variable found.
 */
#include "coefficient_entries.h"

#include <cstdint>
#include <vector>

// The walk stops at the first variable. A variable that occurs only inside a power is not found,
// so such a product ends in the "No variable in term." error.
const expr_node* find_variable(const expr_node* term) {
  const expr_node* found = nullptr;
  walk_tree(term, [&found](const expr_node& node) {
    switch (node.type) {
      case node_type::VARIABLE: found = &node; return walk_step::stop;
      case node_type::SUM:
      case node_type::PRODUCT: return walk_step::descend;
      case node_type::CONSTANT:
      case node_type::PARAMETER:
      case node_type::POWER: return walk_step::skip;
    }
    report_invalid_node("find_variable");
    return walk_step::skip;
  });
  return found;
}

bool belongs_to_g(const expr_node& variable) { return variable.offset <= 0 && variable.elag == 0; }

// With elag 0 or 1 this is the exact complement of belongs_to_g, so a term gets its line in one
// matrix only. An elag of 1 sends even a term with offset 0 or below to h.
bool belongs_to_h(const expr_node& variable) { return variable.offset > 0 || variable.elag == 1; }

// With neq = 2 and nlag = 1, the second variable (j = 1) at offset 0 in equation 1 gives ((0 +
// 1)*2 + 1)*2 + 1 = 7, the last of g's 8 elements. The offset must lie between -nlag and nlead for
// the index to stay inside the matrix.
long long element_index(const expr_node& variable, const model_record& record, int equation) {
  const long long neq = record.neq;
  const int j = find_name(record.endog.data(), record.neq, variable.name);
  return ((static_cast<long long>(variable.offset) + record.nlag) * neq + j) * neq + equation;
}

long long g_columns(const model_record& record) { return (static_cast<long long>(record.nlag) + 1) * record.neq; }

// The first (nlag + 1)*neq columns are laid out as in g, which is why one element_index serves
// both matrices; the lead columns follow them.
long long h_columns(const model_record& record) {
  return (static_cast<long long>(record.nlag) + record.nlead + 1) * record.neq;
}

namespace {

bool belongs_to(const expr_node& variable, coefficient_matrix m) {
  return m == coefficient_matrix::g ? belongs_to_g(variable) : belongs_to_h(variable);
}

void write_entry_start(const expr_node& variable, const model_record& record, int equation, coefficient_matrix m,
                       const entry_style& style, std::FILE* out) {
  const long long index = element_index(variable, record, equation) + style.index_base;
  std::fprintf(out, m == coefficient_matrix::g ? style.g_entry : style.h_entry, index, index);
}

walk_step entry_error(const char* text, int equation) {
  std::fprintf(stderr, "Error in equation %d: %s\n", equation + 1, text);
  return walk_step::stop;
}

}  // namespace

bool print_matrix_entries(const expr_node* node, const model_record& record, int equation, int side,
                          coefficient_matrix m, const entry_style& style, std::FILE* out) {
  // The terms are the nodes below the sums, visited left to right.
  return walk_tree(node, [&](const expr_node& term) {
    switch (term.type) {
      case node_type::SUM: return walk_step::descend;
      case node_type::VARIABLE:
        if (belongs_to(term, m)) {
          write_entry_start(term, record, equation, m, style, out);
          std::fputs(side == 0 ? " + 1;\n" : " - 1;\n", out);
        }
        return walk_step::skip;
      case node_type::PRODUCT: {
        const expr_node* variable = find_variable(&term);
        // Errors are tested before the matrix is considered, so a faulty term is already reported
        // in the pass for g.
        if (variable == nullptr) return entry_error("No variable in term.", equation);
        if (belongs_to(*variable, m)) {
          write_entry_start(*variable, record, equation, m, style, out);
          // The coefficient of a product opens with a parenthesis, so a negative constant never
          // directly follows this sign. On the right side -2*x becomes " - (-2.00000000*1)".
          std::fputs(side == 0 ? " + " : " - ", out);
          style.print_term(&term, out);
          std::fputs(";\n", out);
        }
        return walk_step::skip;
      }
      case node_type::CONSTANT:
      case node_type::PARAMETER:
      case node_type::POWER: return entry_error("Additive constants not permitted.", equation);
    }
    report_invalid_node(m == coefficient_matrix::g ? "print_g_matrix_entries" : "print_h_matrix_entries");
    return walk_step::skip;
  });
}

bool print_all_entries(const model_record& record, const entry_style& style, std::FILE* out) {
  for (int i = 0; i < record.neq; ++i) {
    const expr_node* lhs = record.equations[i].lhs.get();
    const expr_node* rhs = record.equations[i].rhs.get();
    // The short circuit ends the output at the first side that fails. A variable occurring several
    // times in an equation gets several lines, which accumulate: x on both sides adds 1 and then
    // subtracts 1.
    if (!print_matrix_entries(lhs, record, i, 0, coefficient_matrix::g, style, out) ||
        !print_matrix_entries(rhs, record, i, 1, coefficient_matrix::g, style, out) ||
        !print_matrix_entries(lhs, record, i, 0, coefficient_matrix::h, style, out) ||
        !print_matrix_entries(rhs, record, i, 1, coefficient_matrix::h, style, out))
      return false;
  }
  return true;
}

void print_coefficient(const expr_node* node, power_notation powers, const char* routine, std::FILE* out) {
  // What is still to be written, last piece first: fixed texts and subtrees. A subtree that is the
  // base of a power in caret notation is marked: a negative constant there goes in parentheses,
  // since a caret binds tighter than a unary minus.
  struct piece {
    const char* text;  // a fixed text, or none for a subtree
    const expr_node* node;
    bool power_base;
  };
  // The stack is last in, first out, so the pieces of a node are pushed in reverse. For 2*x, "("
  // is written at once and ")", x, "*" and 2 are pushed, which gives "(2.00000000*1)".
  std::vector<piece> pending{{nullptr, node, false}};
  auto push_text = [&pending](const char* text) { pending.push_back({text, nullptr, false}); };
  auto push_node = [&pending](const expr_node* n, bool power_base = false) {
    pending.push_back({nullptr, n, power_base});
  };
  while (!pending.empty()) {
    const piece p = pending.back();
    pending.pop_back();
    if (p.text != nullptr) {
      std::fputs(p.text, out);
      continue;
    }
    const expr_node* n = p.node;
    if (n == nullptr) continue;
    switch (n->type) {
      case node_type::CONSTANT: {
        const std::string text = constant_text(n->value);
        // The sign is read from the text, so a value that rounds to "-0.00000000" is parenthesised
        // too. Base -2 with exponent 3 gives "((-2.00000000)^3.00000000)".
        const bool parenthesised = p.power_base && text.front() == '-';
        std::fprintf(out, parenthesised ? "(%s)" : "%s", text.c_str());
        break;
      }
      case node_type::PARAMETER: std::fputs(n->name.c_str(), out); break;
      case node_type::VARIABLE: std::fputs("1", out); break;
      case node_type::SUM:
      case node_type::PRODUCT:
        std::fputs("(", out);
        push_text(")");
        push_node(n->right.get());
        push_text(n->type == node_type::SUM ? "+" : "*");
        push_node(n->left.get());
        break;
      case node_type::POWER:
        std::fputs(powers == power_notation::caret ? "(" : "pow(", out);
        push_text(")");
        push_node(n->right.get());
        push_text(powers == power_notation::caret ? "^" : ",");
        push_node(n->left.get(), powers == power_notation::caret);
        break;
      default: report_invalid_node(routine); break;
    }
  }
}

// The first call only measures, since a large value can need hundreds of digits; 1.5 gives length
// 10. The extra byte in the second call is for the terminator.
std::string constant_text(double value) {
  const int length = std::snprintf(nullptr, 0, "%.8f", value);
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, "%.8f", value);
  return text;
}

void write_row_block(std::FILE* out, const char* item_format, int n, int first_index, const std::int32_t values[]) {
  for (int item = 1; item <= n; ++item) {
    std::fprintf(out, item_format, first_index + item - 1, values[item - 1]);
    if (item % 3 == 0) std::fputc('\n', out);
  }
  // Two items get their line end here, three get a blank line as well, four get nothing, and an
  // empty list still gets one line feed.
  if (n % 3 != 1) std::fputc('\n', out);
}
