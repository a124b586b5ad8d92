/*
 * Writes a model record as two MATLAB files: a function returning the model's names and
 * dimensions, and a script computing g and h. write_matlab_files derives the file names from the
 * lowercased model name, stages both files and commits them at the end. The entry lines come from
 * print_all_entries, given MATLAB's spelling through matlab_style.
 */
#include "matlab_writer.h"

#include "coefficient_entries.h"
#include "output_files.h"

namespace {

// clang-format off
constexpr std::string_view matlab_names[] = {
    "g", "h", "cofg", "cofh", "zeros",
    "__FILE__", "__LINE__", "break", "case", "catch", "classdef", "continue", "do", "else", "elseif",
    "end", "end_try_catch", "end_unwind_protect", "endarguments", "endclassdef", "endenumeration",
    "endevents", "endfor", "endfunction", "endif", "endmethods", "endparfor", "endproperties",
    "endspmd", "endswitch", "endwhile", "for", "function", "global", "if", "otherwise", "parfor",
    "persistent", "return", "spmd", "switch", "try", "until", "unwind_protect",
    "unwind_protect_cleanup", "while"};
// clang-format on

}  // namespace

// The first five names are those the generated script itself uses. A parameter named zeros, for
// example, would hide the function that the script calls to create its matrices.
const reserved_names matlab_reserved_names{"MATLAB", matlab_names};

// Changes only the ASCII letters A to Z, whatever the locale; other bytes stay as they are.
void lowercase_string(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

namespace matlab_writer {

namespace {

// The base of 1 turns the 0-based position into MATLAB's linear index, which also runs down the
// columns: element 7 is written as g(8).
const entry_style matlab_style{"  g(%lld) = g(%lld)", "  h(%lld) = h(%lld)", 1, print_term};

}  // namespace

bool print_g_matrix_entries(const expr_node* node, const model_record& record, int i, int side, std::FILE* out) {
  return print_matrix_entries(node, record, i, side, coefficient_matrix::g, matlab_style, out);
}

bool print_h_matrix_entries(const expr_node* node, const model_record& record, int i, int side, std::FILE* out) {
  return print_matrix_entries(node, record, i, side, coefficient_matrix::h, matlab_style, out);
}

void print_term(const expr_node* node, std::FILE* out) {
  print_coefficient(node, power_notation::caret, "print_term", out);
}

}  // namespace matlab_writer

namespace {

// The names are collected in a cell array, since they differ in length; char then turns it into a
// matrix with one blank-padded row per name, under the underscored name that the function returns.
void write_name_list(std::FILE* out, const char* list, const std::string names[], int count) {
  for (int n = 0; n < count; ++n) std::fprintf(out, "  %s(%d) = cellstr('%s');\n", list, n + 1, names[n].c_str());
  std::fprintf(out, "  %s_ = char(%s);\n\n", list, list);
}

// The underscored copy is needed because the function's output list names eqtype_, delay_ and
// vtype_. When the count leaves a remainder of 1 by three, the copy continues the line of the last
// item, which its semicolon permits.
void write_number_list(std::FILE* out, const char* list, const std::int32_t values[], int count) {
  const std::string item = std::string("  ") + list + "(%d) = %d;   ";
  write_row_block(out, item.c_str(), count, 1, values);
  std::fprintf(out, "  %s_ = %s;\n\n", list, list);
}

}  // namespace

// The function name must match the file name for MATLAB, so both are built from lname, while the
// modname value keeps the model's own spelling.
void write_zem_data(const model_record& r, const std::string& lname, std::FILE* out) {
  std::fputs("function [param_,np,modname,neq,nlag,nlead,eqname_,eqtype_,endog_,delay_,vtype_] = ...\n", out);
  std::fprintf(out, "     %s_zem_data()\n\n", lname.c_str());
  std::fprintf(out, "%s %s_zem_data()\n", "%", lname.c_str());
  std::fprintf(out, "%s     This function will return various information about the ZEM model,\n", "%");
  std::fprintf(out, "%s     but will not compute the G and H matrices.\n\n", "%");

  std::fprintf(out, "  eqname = cell(%d, 1);\n", r.neq);
  std::fprintf(out, "  param = cell(%d, 1);\n", r.np);
  std::fprintf(out, "  endog = cell(%d, 1);\n", r.neq);
  std::fprintf(out, "  delay = zeros(%d, 1);\n", r.neq);
  std::fprintf(out, "  vtype = zeros(%d, 1);\n", r.neq);
  std::fprintf(out, "  eqtype = zeros(%d, 1);\n\n", r.neq);

  std::fprintf(out, "  modname = '%s';\n", r.modname.c_str());
  std::fprintf(out, "  neq = %d;\n", r.neq);
  std::fprintf(out, "  np = %d;\n", r.np);
  std::fprintf(out, "  nlag = %d;\n", r.nlag);
  std::fprintf(out, "  nlead = %d;\n\n", r.nlead);

  write_name_list(out, "eqname", r.eqname.data(), r.neq);
  write_number_list(out, "eqtype", r.eqtype.data(), r.neq);
  write_name_list(out, "param", r.param.data(), r.np);
  write_name_list(out, "endog", r.endog.data(), r.neq);
  write_number_list(out, "delay", r.delay.data(), r.neq);
  write_number_list(out, "vtype", r.vtype.data(), r.neq);
  std::fputs("\n\n", out);
}

// The text is a script, so it runs in the caller's workspace: the coefficients use the parameters
// by name, and these must have values there before it runs. No line here assigns them, unlike the
// C version, which unpacks p.
bool write_zem_matrices(const model_record& r, const std::string& lname, std::FILE* out) {
  std::fprintf(out, "%s %s_zem_matrices()\n", "%", lname.c_str());
  std::fprintf(out, "%s     This script will compute the G and H matrices.\n\n", "%");
  std::fprintf(out, "  g = zeros(%d, %lld);\n", r.neq, g_columns(r));
  std::fprintf(out, "  h = zeros(%d, %lld);\n", r.neq, h_columns(r));
  std::fputs("\n", out);
  // The zeros lines must come first, because every entry line reads the element it changes. On an
  // entry error the closing cofg and cofh lines are not written.
  if (!print_all_entries(r, matlab_writer::matlab_style, out)) return false;
  std::fputs("\n", out);
  std::fputs("  cofg = g;\n", out);
  std::fputs("  cofh = h;\n", out);
  return true;
}

int write_matlab_files(const model_record& record) {
  // Tested before any file is created; a name of exactly the limit still passes.
  if (record.modname.size() > static_cast<std::size_t>(longest_model_name)) {
    std::fprintf(stderr, "Model name too long for the file names, limit %d characters.\n", longest_model_name);
    return 1;
  }
  std::string lname = record.modname;
  lowercase_string(lname);

  // Both files are created before anything is written, the data file first; they replace the files
  // of an earlier run only once both have been written in full.
  staged_file data, matrices;
  if (!data.create(lname + "_zem_data.m") || !matrices.create(lname + "_zem_matrices.m")) return 1;
  write_zem_data(record, lname, data.stream());
  // Leaving here skips both commits, so an entry error keeps the files of an earlier run, the data
  // file included.
  if (!write_zem_matrices(record, lname, matrices.stream())) return 1;
  // Both files are closed before either is committed, so a failure in closing the second also
  // stops the first from replacing its predecessor.
  if (!data.close() || !matrices.close() || !data.commit() || !matrices.commit()) return 1;
  return 0;
}
