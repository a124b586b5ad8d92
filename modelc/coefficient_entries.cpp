#include "coefficient_entries.h"

#include <cstdint>

const expr_node* find_variable(const expr_node* term)
{
  if (term == nullptr) return nullptr;
  switch (term->type) {
    case node_type::VARIABLE:
      return term;
    case node_type::SUM:
    case node_type::PRODUCT:
      if (const expr_node* found = find_variable(term->left.get())) return found;
      return find_variable(term->right.get());
    case node_type::CONSTANT:
    case node_type::PARAMETER:
    case node_type::POWER:
      return nullptr;
  }
  report_invalid_node("find_variable");
  return nullptr;
}

bool belongs_to_g(const expr_node& variable)
{
  return variable.offset <= 0 && variable.elag == 0;
}

bool belongs_to_h(const expr_node& variable)
{
  return variable.offset > 0 || variable.elag == 1;
}

long long element_index(const expr_node& variable, const model_record& record, int equation)
{
  const long long neq = record.neq;
  const int j = find_name(record.endog.data(), record.neq, variable.name);
  return ((static_cast<long long>(variable.offset) + record.nlag) * neq + j) * neq + equation;
}

long long g_columns(const model_record& record)
{
  return (static_cast<long long>(record.nlag) + 1) * record.neq;
}

long long h_columns(const model_record& record)
{
  return (static_cast<long long>(record.nlag) + record.nlead + 1) * record.neq;
}

namespace {

bool belongs_to(const expr_node& variable, coefficient_matrix m)
{
  return m == coefficient_matrix::g ? belongs_to_g(variable) : belongs_to_h(variable);
}

void write_entry_start(const expr_node& variable, const model_record& record, int equation,
                       coefficient_matrix m, const entry_style& style, std::FILE* out)
{
  const long long index = element_index(variable, record, equation) + style.index_base;
  std::fprintf(out, m == coefficient_matrix::g ? style.g_entry : style.h_entry, index, index);
}

bool entry_error(const char* text, int equation)
{
  std::fprintf(stderr, "Error in equation %d: %s\n", equation + 1, text);
  return false;
}

}  // namespace

bool print_matrix_entries(const expr_node* node, const model_record& record, int equation, int side,
                          coefficient_matrix m, const entry_style& style, std::FILE* out)
{
  if (node == nullptr) return true;
  switch (node->type) {
    case node_type::SUM:
      return print_matrix_entries(node->left.get(), record, equation, side, m, style, out) &&
             print_matrix_entries(node->right.get(), record, equation, side, m, style, out);
    case node_type::VARIABLE:
      if (belongs_to(*node, m)) {
        write_entry_start(*node, record, equation, m, style, out);
        std::fputs(side == 0 ? " + 1;\n" : " - 1;\n", out);
      }
      return true;
    case node_type::PRODUCT: {
      const expr_node* variable = find_variable(node);
      if (variable == nullptr) return entry_error("No variable in term.", equation);
      if (belongs_to(*variable, m)) {
        write_entry_start(*variable, record, equation, m, style, out);
        std::fputs(side == 0 ? " + " : " - ", out);
        style.print_term(node, out);
        std::fputs(";\n", out);
      }
      return true;
    }
    case node_type::CONSTANT:
    case node_type::PARAMETER:
    case node_type::POWER:
      return entry_error("Additive constants not permitted.", equation);
  }
  report_invalid_node(m == coefficient_matrix::g ? "print_g_matrix_entries" : "print_h_matrix_entries");
  return true;
}

namespace {

void print_power_base(const expr_node* base, const char* routine, std::FILE* out)
{
  if (base != nullptr && base->type == node_type::CONSTANT) {
    const std::string text = constant_text(base->value);
    if (text.front() == '-') {
      std::fprintf(out, "(%s)", text.c_str());
      return;
    }
  }
  print_coefficient(base, power_notation::caret, routine, out);
}

}  // namespace

void print_coefficient(const expr_node* node, power_notation powers, const char* routine,
                       std::FILE* out)
{
  if (node == nullptr) return;
  switch (node->type) {
    case node_type::CONSTANT:
      std::fputs(constant_text(node->value).c_str(), out);
      return;
    case node_type::PARAMETER:
      std::fputs(node->name.c_str(), out);
      return;
    case node_type::VARIABLE:
      std::fputs("1", out);
      return;
    case node_type::SUM:
    case node_type::PRODUCT:
      std::fputs("(", out);
      print_coefficient(node->left.get(), powers, routine, out);
      std::fputs(node->type == node_type::SUM ? "+" : "*", out);
      print_coefficient(node->right.get(), powers, routine, out);
      std::fputs(")", out);
      return;
    case node_type::POWER:
      if (powers == power_notation::caret) {
        std::fputs("(", out);
        print_power_base(node->left.get(), routine, out);
        std::fputs("^", out);
      } else {
        std::fputs("pow(", out);
        print_coefficient(node->left.get(), powers, routine, out);
        std::fputs(",", out);
      }
      print_coefficient(node->right.get(), powers, routine, out);
      std::fputs(")", out);
      return;
  }
  report_invalid_node(routine);
}

std::string constant_text(double value)
{
  const int length = std::snprintf(nullptr, 0, "%.8f", value);
  std::string text(static_cast<std::size_t>(length), '\0');
  std::snprintf(text.data(), text.size() + 1, "%.8f", value);
  return text;
}

void write_row_block(std::FILE* out, const char* item_format, int n, int first_index,
                     const std::int32_t values[])
{
  for (int item = 1; item <= n; ++item) {
    std::fprintf(out, item_format, first_index + item - 1, values[item - 1]);
    if (item % 3 == 0) std::fputc('\n', out);
  }
  if (n % 3 != 1) std::fputc('\n', out);
}
