// The work of the grammar's actions. Each helper that can fail reports through yyerror and returns
// false or none; the action then abandons the parse.
#pragma once

#include <cstddef>
#include <string>

#include "parse_state.h"

// LAG, ELAG and LEAD: the direction of the offset, the ELAG flag and the operator's name in messages.
struct time_operator {
  const char* name;
  int direction;
  int elag;
};

inline constexpr time_operator lag_operator{"LAG", -1, 0};
inline constexpr time_operator elag_operator{"ELAG", -1, 1};
inline constexpr time_operator lead_operator{"LEAD", +1, 0};

bool declare_variable(parse_state& state, yyscan_t scanner, const std::string& name, const std::string* delay_text,
                      int vtype);
bool store_equation(parse_state& state, yyscan_t scanner, const std::string& name, int eqtype, node_ptr lhs,
                    node_ptr rhs);
bool finish_model(parse_state& state, yyscan_t scanner);

// A declared variable's current value, or a parameter (collected on its first appearance).
node_ptr name_node(parse_state& state, yyscan_t scanner, const std::string& name);
// The variable node of LAG, ELAG or LEAD; count_text is none when no count was written.
node_ptr operator_node(parse_state& state, yyscan_t scanner, const time_operator& op, const std::string& name,
                       const std::string* count_text);

// A constant; one beyond the range of a double is refused.
node_ptr constant_node(parse_state& state, yyscan_t scanner, const std::string& number_text);
node_ptr difference_node(node_ptr minuend, node_ptr subtrahend);
node_ptr quotient_node(node_ptr dividend, node_ptr divisor);
node_ptr negation_node(node_ptr operand);

// Doubles both parser stacks; false when that is not possible.
template <class State, class Value, class Size>
bool grow_parser_stacks(parse_state& state, State** states, Size state_bytes, Value** values, Size value_bytes,
                        Size* size) {
  if (*size > state.options.max_stack_entries / 2) return false;
  const Size entries = *size * 2;
  void* grown_states = state.state_stack.resize(*states, static_cast<std::size_t>(state_bytes),
                                                static_cast<std::size_t>(entries) * sizeof(State));
  if (grown_states == nullptr) return false;
  *states = static_cast<State*>(grown_states);
  void* grown_values = state.value_stack.resize(*values, static_cast<std::size_t>(value_bytes),
                                                static_cast<std::size_t>(entries) * sizeof(Value));
  if (grown_values == nullptr) return false;
  *values = static_cast<Value*>(grown_values);
  *size = entries;
  return true;
}
