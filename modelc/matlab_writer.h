// mparser's back end: the data function <name>_zem_data.m and the script <name>_zem_matrices.m.
#pragma once

#include <cstdio>
#include <string>

#include "model_record.h"
#include "parse_state.h"

// The file names are formed in buffers of this size, so a model name may have at most
// 128 - 15 - 1 = 112 characters ("_zem_matrices.m" and the terminator).
inline constexpr int file_name_capacity = 128;
inline constexpr int longest_model_name = file_name_capacity - 16;

// Lower-cases the text in place; only "A" to "Z" change.
void lowercase_string(std::string& text);

// Writes both files into the current directory, named after the lower-cased model name. Returns the
// exit status of the run: 0, or 1 after a message on standard error (a model name too long for the
// file names, a file that cannot be created or written, an entry error); files of an earlier run are
// then left as they were.
int write_matlab_files(const model_record& record);

// The contents of the two files, written to the given streams; lname is the lower-cased model name.
void write_zem_data(const model_record& record, const std::string& lname, std::FILE* out);
// False after an entry error; the lines written before it stay in out.
bool write_zem_matrices(const model_record& record, const std::string& lname, std::FILE* out);

// Names a parameter may not take: the matrices script runs in its caller's workspace, where it reads
// the parameters by name and sets g, h, cofg and cofh with the help of zeros; and the keywords of
// MATLAB and GNU Octave.
extern const reserved_names matlab_reserved_names;

namespace matlab_writer {

// The g (h) lines of the terms of one side of equation i (0-based); side 0 left, 1 right. False after
// an entry error, whose message has been written to standard error.
bool print_g_matrix_entries(const expr_node* node, const model_record& record, int i, int side, std::FILE* out);
bool print_h_matrix_entries(const expr_node* node, const model_record& record, int i, int side, std::FILE* out);

// The coefficient text of a term, the variable standing for 1. A negative constant that is the base of a
// power is put in parentheses: MATLAB's "^" binds tighter than its unary minus.
void print_term(const expr_node* node, std::FILE* out);

}  // namespace matlab_writer
