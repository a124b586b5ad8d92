// Writes equations and expression trees back in model syntax (an aid for looking at parsed models).
#pragma once

#include <cstdio>

#include "model_record.h"

// The left side, " =" and a line feed with 9 blanks, the right side, then an empty line.
void print_equation(const equation_sides& equation, std::FILE* out = stdout);

// A tree in model syntax: negative constants in parentheses, LAG/LEAD/ELAG(name,k), sums
// "(left +" line feed, 12 blanks, "right)", products "(left * right)", powers base "^(" exponent ")".
void print_subtree(const expr_node* node, std::FILE* out = stdout);
