// cparser's back end: the C functions compute_zem_data and compute_zem_matrices, written as text for
// a MATLAB extension module that the user builds.
#pragma once

#include <cstdio>

#include "model_record.h"
#include "parse_state.h"

// Writes both functions (to standard output unless told otherwise). Returns the exit status of the
// run: 0, or 1 after an entry error, when the text before the failing term has been written.
int write_c_source(const model_record& record, std::FILE* out = stdout);

// Names a parameter may not take: those in scope in compute_zem_matrices (p, g, h, i, pow, mxCalloc),
// the object-like macros of <stdlib.h> and of the compiler, the keywords of C up to C23, and the
// names C keeps for its implementations.
extern const reserved_names c_reserved_names;

namespace c_writer {

// The g (h) lines of the terms of one side of equation i (0-based, as are the indices written);
// side 0 left, 1 right. False after an entry error, whose message has been written to standard error.
bool print_g_matrix_entries(const expr_node* node, const model_record& record, int i, int side,
                            std::FILE* out = stdout);
bool print_h_matrix_entries(const expr_node* node, const model_record& record, int i, int side,
                            std::FILE* out = stdout);

// The coefficient text of a term, the variable standing for 1; powers as pow(base,exponent).
void print_term(const expr_node* node, std::FILE* out = stdout);

}  // namespace c_writer
