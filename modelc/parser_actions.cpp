/*
 * Puts what the grammar recognises into the model record and builds the expression trees.
 * Variables fill the record's arrays in order of declaration, and a name met in an expression that
 * is not yet among them is taken as a parameter, so a variable has to be declared before it is
 * used. The running counts stay in the parse state until finish_model copies them. An action that
 * fails reports to yyerror and comes back as false or a null node. Stack growth is served here
 * too, through a block that replaces its predecessor.
 */
#include "parser_actions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "model_parser.hpp"

namespace {

bool fail(parse_state& state, yyscan_t scanner, const std::string& message) {
  yyerror(state, scanner, message.c_str());
  return false;
}

// Decimal digits to a 32-bit integer; false when the value does not fit.
bool convert_decimal_integer(const std::string& digits, std::int32_t& value) {
  std::int64_t result = 0;
  for (const char digit : digits) {
    result = result * 10 + (digit - '0');
    // Tested after each digit, so the 64-bit sum never passes 21474836479 and cannot overflow;
    // 2147483647 is accepted and 2147483648 is refused at its last digit.
    if (result > std::numeric_limits<std::int32_t>::max()) return false;
  }
  value = static_cast<std::int32_t>(result);
  return true;
}

bool convert_count(parse_state& state, yyscan_t scanner, const std::string& digits, std::int32_t& value) {
  if (convert_decimal_integer(digits, value)) return true;
  return fail(state, scanner, "Integer too large, limit 2147483647.");
}

bool is_declared_variable(const parse_state& state, const std::string& name) {
  // Only the first nvar entries are searched, the ones declared so far in this parse.
  return find_name(state.record.endog.data(), state.nvar, name) >= 0;
}

bool is_reserved(const parse_state& state, const std::string& name) {
  return state.options.reserved != nullptr && state.options.reserved->holds(name);
}

}  // namespace

bool reserved_names::holds(std::string_view name) const {
  // Catches __x and _X but not _x, which is refused only if listed.
  if (implementation_names && name.size() >= 2 && name[0] == '_' &&
      (name[1] == '_' || (name[1] >= 'A' && name[1] <= 'Z')))
    return true;
  return std::find(names.begin(), names.end(), name) != names.end();
}

void* stack_store::resize(const void* stack, std::size_t used_bytes, std::size_t new_bytes) {
  // Rounded up to whole units: with 16-byte units, 100 bytes take 7.
  const std::size_t units = (new_bytes + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
  std::unique_ptr<std::max_align_t[]> grown(new (std::nothrow) std::max_align_t[units]);
  if (!grown) return nullptr;
  // The copy has to come before block_ is replaced: from the second growth on, stack points into
  // the old block, which the assignment frees.
  std::memcpy(grown.get(), stack, used_bytes);
  block_ = std::move(grown);
  return block_.get();
}

bool declare_variable(parse_state& state, yyscan_t scanner, const std::string& name, const std::string* delay_text,
                      int vtype) {
  if (state.nvar >= max_variables) return fail(state, scanner, "Too many variables, limit 1000.");
  if (is_declared_variable(state, name)) return fail(state, scanner, "Variable " + name + " is declared twice.");
  std::int32_t delay = 0;
  // Converted before anything is written, so a refused delay leaves the record and nvar as they
  // were; without a delay text the delay is 0.
  if (delay_text != nullptr && !convert_count(state, scanner, *delay_text, delay)) return false;
  model_record& record = state.record;
  record.endog[state.nvar] = name;
  record.delay[state.nvar] = delay;
  record.vtype[state.nvar] = vtype;
  ++state.nvar;
  return true;
}

bool store_equation(parse_state& state, yyscan_t scanner, const std::string& name, int eqtype, node_ptr lhs,
                    node_ptr rhs) {
  // On refusal the trees still belong to the by-value parameters and go away with them.
  if (state.equation_count >= max_equations) return fail(state, scanner, "Too many equations, limit 1000.");
  model_record& record = state.record;
  const int e = state.equation_count;
  record.eqname[e] = name;
  record.eqtype[e] = eqtype;
  record.equations[e].lhs = std::move(lhs);
  record.equations[e].rhs = std::move(rhs);
  ++state.equation_count;
  return true;
}

bool finish_model(parse_state& state, yyscan_t scanner) {
  // The writers index the variables by equation number, so the two counts must agree.
  if (state.nvar != state.equation_count)
    return fail(state, scanner,
                "Number of variables (" + std::to_string(state.nvar) + ") differs from number of equations (" +
                    std::to_string(state.equation_count) + ").");
  model_record& record = state.record;
  record.neq = state.equation_count;
  record.nlag = state.largest_lag;
  record.nlead = state.largest_lead;
  record.np = state.parameter_count;
  return true;
}

node_ptr name_node(parse_state& state, yyscan_t scanner, const std::string& name) {
  if (is_declared_variable(state, name)) return make_variable_node(name, 0, 0);
  model_record& record = state.record;
  // The limit and the reserved names matter only on first appearance; a parameter already
  // collected goes straight to its node.
  if (find_name(record.param.data(), state.parameter_count, name) < 0) {
    if (state.parameter_count >= max_parameters) {
      fail(state, scanner, "Too many parameters, limit 1100.");
      return nullptr;
    }
    if (is_reserved(state, name)) {
      fail(state, scanner,
           "Parameter " + name + " clashes with a name reserved in the generated " + state.options.reserved->language +
               " code.");
      return nullptr;
    }
    record.param[state.parameter_count++] = name;
  }
  return make_parameter_node(name);
}

node_ptr operator_node(parse_state& state, yyscan_t scanner, const time_operator& op, const std::string& name,
                       const std::string* count_text) {
  const std::string op_name = op.name;
  if (!is_declared_variable(state, name)) {
    fail(state, scanner, "First operand of " + op_name + " must be a variable.");
    return nullptr;
  }
  std::int32_t count = 1;
  if (count_text != nullptr) {
    if (!convert_count(state, scanner, *count_text, count)) return nullptr;
    if (count < 1) {
      fail(state, scanner, op_name + " must be positive.");
      return nullptr;
    }
  }
  // LAG and ELAG share one maximum. LAG with count 3 raises largest_lag to at least 3 and gives
  // the offset -3; an omitted count means 1.
  int& largest = op.direction < 0 ? state.largest_lag : state.largest_lead;
  if (count > largest) largest = count;
  return make_variable_node(name, op.direction * count, op.elag);
}

node_ptr constant_node(parse_state& state, yyscan_t scanner, const std::string& number_text) {
  const double value = std::strtod(number_text.c_str(), nullptr);
  // strtod gives infinity on overflow; a number too small for a double is not refused and comes
  // out as zero or close to it.
  if (std::isinf(value)) {
    fail(state, scanner, "Constant " + number_text + " is beyond the range of a double.");
    return nullptr;
  }
  return make_constant_node(value);
}

// a - b becomes a + (-1)*b.
node_ptr difference_node(node_ptr minuend, node_ptr subtrahend) {
  return make_sum_node(std::move(minuend), make_product_node(make_constant_node(-1.0), std::move(subtrahend)));
}

// a / b becomes a * b^(-1).
node_ptr quotient_node(node_ptr dividend, node_ptr divisor) {
  return make_product_node(std::move(dividend), make_power_node(std::move(divisor), make_constant_node(-1.0)));
}

// Negating 5 gives the single constant -5, negating x the product (-1)*x.
node_ptr negation_node(node_ptr operand) {
  // Only a constant folds; its node is released here.
  if (operand->type == node_type::CONSTANT) return make_constant_node(-1.0 * operand->value);
  return make_product_node(make_constant_node(-1.0), std::move(operand));
}
