// Expansion of products over sums and the linearity checks that the writers rely on.
#pragma once

#include "model_record.h"

// Multiplies out products over sums; the terms come out left to right in multiplication order
// ((a+b)(c+d) gives ac, ad, bc, bd). The bases and exponents of powers are left alone.
node_ptr expand_subtree(node_ptr root);

// Expands both sides of every equation.
void expand_model(model_record& record);

// Number of VARIABLE nodes in the tree.
int count_variables(const expr_node* root);
// Number of variables inside the powers reachable through sums and products.
int power_error_check(const expr_node* root);
// Above 1 when a side has an additive constant or a term nonlinear in the variables.
int product_error_check(const expr_node* root);

// Tests every equation and writes a message for each failing check; returns the number of errors.
int check_errors(const model_record& record);

// The closing line of the checks: "No errors found." or the count of errors.
void report_error_count(int errors);
