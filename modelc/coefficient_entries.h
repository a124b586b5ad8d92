// The rule that turns one term of an expanded equation side into a coefficient entry of g or h, and
// the walk over the terms of a side that both writers share; each writer brings its own templates.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "model_record.h"

// The first VARIABLE node of a term, searched left before right through sums and products; powers
// are not searched. None when the term has no variable.
const expr_node* find_variable(const expr_node* term);

// Current values and LAG terms go to g; LEAD and ELAG terms go to h.
bool belongs_to_g(const expr_node& variable);
bool belongs_to_h(const expr_node& variable);

// Sizes and positions are formed in 64 bits: a lag or lead count may be as large as the largest 32-bit
// integer, and the products would overflow 32.

// 0-based column-major position of the entry of variable v in equation i: row i, column
// (offset + nlag)*neq + position of v among the declared variables.
long long element_index(const expr_node& variable, const model_record& record, int equation);

// Columns of g, (nlag + 1)*neq, and of h, (nlag + nlead + 1)*neq.
long long g_columns(const model_record& record);
long long h_columns(const model_record& record);

enum class coefficient_matrix { g, h };

// How one writer spells an entry line.
struct entry_style {
  const char* g_entry;  // printf format taking the element index twice, e.g. "  g(%lld) = g(%lld)"
  const char* h_entry;
  int index_base;  // added to the 0-based element index: 1 in MATLAB, 0 in C
  void (*print_term)(const expr_node* term, std::FILE* out);
};

// Writes the entry lines of matrix m for the terms of one side (side 0 left: the entries add; 1 right:
// they subtract). On a term that yields no entry it writes the message of that entry error, with the
// 1-based equation number, to standard error and returns false; the caller must end the run.
bool print_matrix_entries(const expr_node* node, const model_record& record, int equation, int side,
                          coefficient_matrix m, const entry_style& style, std::FILE* out);

// The entry lines of every equation in order: for each, the g lines of its left and right side, then
// its h lines. False after an entry error, as print_matrix_entries.
bool print_all_entries(const model_record& record, const entry_style& style, std::FILE* out);

// How a writer spells a power in a coefficient text.
enum class power_notation {
  caret,     // "(" base "^" exponent ")"; a negative constant base in parentheses, since a caret binds
             // tighter than a unary minus
  pow_call,  // "pow(" base "," exponent ")"
};

// The coefficient text of a term, the variable standing for 1: constants "%.8f", parameters by name,
// sums "(" left "+" right ")", products "(" left "*" right ")". routine names the caller in the
// message about a node of another type.
void print_coefficient(const expr_node* node, power_notation powers, const char* routine, std::FILE* out);

// The fixed-notation text of a constant, "%.8f".
std::string constant_text(double value);

// Writes n items of a row block: each item printed by the format with (first_index + item, values[item]),
// a line feed after every third item, and after the last one more line feed unless n mod 3 = 1 (the next
// statement then continues that line).
void write_row_block(std::FILE* out, const char* item_format, int n, int first_index, const std::int32_t values[]);
