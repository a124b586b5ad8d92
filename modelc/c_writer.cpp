/*
 * Turns a model record into the text of two C functions, one handing out the model's names and
 * dimensions, the other filling the coefficient matrices g and h. write_c_source emits the
 * declarations, then each function in turn. The entry lines come from print_all_entries, which
 * c_style supplies with C's spelling and 0-based indices. Inside the matrices function the emitted
 * order matters: the parameters must have their values and both matrices must be zero before the
 * first entry line, since each entry adds to or subtracts from the element's present value.
 */
#include "c_writer.h"

#include <string>

#include "coefficient_entries.h"

namespace {

// The object-like macros are those that <stdlib.h> and the compiler define on GNU systems; the names
// beginning with an underscore and a capital letter (_Bool and the like) are refused by their form.
// clang-format off
constexpr std::string_view c_names[] = {
    "p", "g", "h", "i", "pow", "mxCalloc",
    "NULL", "EXIT_FAILURE", "EXIT_SUCCESS", "RAND_MAX", "MB_CUR_MAX", "WNOHANG", "WUNTRACED",
    "WSTOPPED", "WEXITED", "WCONTINUED", "WNOWAIT", "FD_SETSIZE", "NFDBITS", "LITTLE_ENDIAN",
    "BIG_ENDIAN", "PDP_ENDIAN", "BYTE_ORDER", "linux", "unix",
    "auto", "break", "case", "char", "const", "continue", "default", "do", "double", "else", "enum",
    "extern", "float", "for", "goto", "if", "inline", "int", "long", "register", "restrict", "return",
    "short", "signed", "sizeof", "static", "struct", "switch", "typedef", "union", "unsigned", "void",
    "volatile", "while", "alignas", "alignof", "bool", "constexpr", "false", "nullptr",
    "static_assert", "thread_local", "true", "typeof", "typeof_unqual"};
// clang-format on

}  // namespace

// A const object at namespace scope is local to its file by default; the extern declaration in the
// header is what lets the main program take this one's address.
const reserved_names c_reserved_names{"C", c_names, true};

namespace c_writer {

namespace {

// Each format takes the same element index twice, as a long long, and stops before the sign, which
// print_matrix_entries adds. Element 7 of g starts as "  (*g)[7] = (*g)[7]".
const entry_style c_style{"  (*g)[%lld] = (*g)[%lld]", "  (*h)[%lld] = (*h)[%lld]", 0, print_term};

}  // namespace

bool print_g_matrix_entries(const expr_node* node, const model_record& record, int i, int side, std::FILE* out) {
  return print_matrix_entries(node, record, i, side, coefficient_matrix::g, c_style, out);
}

bool print_h_matrix_entries(const expr_node* node, const model_record& record, int i, int side, std::FILE* out) {
  return print_matrix_entries(node, record, i, side, coefficient_matrix::h, c_style, out);
}

void print_term(const expr_node* node, std::FILE* out) {
  print_coefficient(node, power_notation::pow_call, "print_term", out);
}

}  // namespace c_writer

namespace {

void write_name_list(std::FILE* out, const char* list, const std::string names[], int count) {
  for (int n = 0; n < count; ++n) std::fprintf(out, "  (*%s)[%d] = \"%s\";\n", list, n, names[n].c_str());
  std::fputs("\n", out);
}

// The list name is spliced into a printf format, so it must hold no percent sign; the two %d left
// over take the index and the value in write_row_block.
void write_number_list(std::FILE* out, const char* list, const std::int32_t values[], int count) {
  const std::string item = std::string("  (*") + list + ")[%d] = %d;   ";
  write_row_block(out, item.c_str(), count, 0, values);
}

void write_data_function(const model_record& r, std::FILE* out) {
  std::fputs("void compute_zem_data(param, np, modname, neq, nlag, nlead,\n", out);
  // The 22 blanks are the length of "void compute_zem_data(", so the second row of arguments lines
  // up under param.
  std::fprintf(out, "%22s%s", "", "eqname, eqtype, endog, delay, vtype)\n");
  std::fputs("     char ***param, **modname, ***eqname, ***endog;\n", out);
  std::fputs("     int *np, *neq, *nlag, *nlead, **eqtype, **delay, **vtype;\n", out);
  std::fputs("{\n", out);

  // The arrays must be allocated before the assignments written further down, which store through
  // these pointers.
  std::fprintf(out, "  *eqname = (char **) mxCalloc(%d, sizeof(char*));\n", r.neq);
  std::fprintf(out, "  *param = (char **) mxCalloc(%d, sizeof(char*));\n", r.np);
  std::fprintf(out, "  *endog = (char **) mxCalloc(%d, sizeof(char*));\n", r.neq);
  std::fprintf(out, "  *delay = (int *) mxCalloc(%d, sizeof(int));\n", r.neq);
  std::fprintf(out, "  *vtype = (int *) mxCalloc(%d, sizeof(int));\n", r.neq);
  std::fprintf(out, "  *eqtype = (int *) mxCalloc(%d, sizeof(int));\n", r.neq);
  std::fputs("\n", out);

  std::fprintf(out, "  *modname = \"%s\";\n", r.modname.c_str());
  std::fprintf(out, "  *neq = %d;\n", r.neq);
  std::fprintf(out, "  *np = %d;\n", r.np);
  std::fprintf(out, "  *nlag = %d;\n", r.nlag);
  std::fprintf(out, "  *nlead = %d;\n", r.nlead);
  std::fputs("\n", out);

  write_name_list(out, "eqname", r.eqname.data(), r.neq);
  write_number_list(out, "eqtype", r.eqtype.data(), r.neq);
  write_name_list(out, "param", r.param.data(), r.np);
  write_name_list(out, "endog", r.endog.data(), r.neq);
  write_number_list(out, "delay", r.delay.data(), r.neq);
  write_number_list(out, "vtype", r.vtype.data(), r.neq);
  std::fputs("}\n\n\n", out);
}

// "  double a, b, c,\n         d;\n": three names to a line.
void write_parameter_declaration(const model_record& r, std::FILE* out) {
  // Without parameters even the word double must be left out, since a declaration needs a name.
  if (r.np <= 0) return;
  std::fputs("  double ", out);
  for (int l = 0; l < r.np; ++l) {
    std::fputs(r.param[l].c_str(), out);
    // The last name is tested first, so with exactly three parameters the third is followed by the
    // semicolon and not by a comma and a new line.
    if (l == r.np - 1)
      std::fputs(";\n", out);
    else if (l % 3 == 2)
      std::fprintf(out, ",\n%9s", "");
    else
      std::fputs(", ", out);
  }
}

void write_zero_loop(std::FILE* out, const char* matrix, long long size) {
  std::fprintf(out, "  for (i = 0; i < %lld; i++)\n", size);
  std::fprintf(out, "    (*%s)[i] = 0.0;\n", matrix);
  std::fputs("\n", out);
}

bool write_matrices_function(const model_record& r, std::FILE* out) {
  const long long g_size = g_columns(r) * r.neq;
  const long long h_size = h_columns(r) * r.neq;

  std::fputs("void compute_zem_matrices(p, g, h)\n", out);
  std::fputs("     double *p, **g, **h;\n", out);
  std::fputs("{\n", out);
  write_parameter_declaration(r, out);
  std::fputs("  int i;\n", out);
  std::fputs("\n", out);

  std::fprintf(out, "  *g = (double *) mxCalloc(%lld, sizeof(double));\n", g_size);
  std::fprintf(out, "  *h = (double *) mxCalloc(%lld, sizeof(double));\n", h_size);
  std::fputs("\n", out);

  // The caller's p must follow the order of the param list from compute_zem_data, because p[l] is
  // given to the l-th name of that same list. The entry lines then use the parameters by name.
  for (int l = 0; l < r.np; ++l) std::fprintf(out, "  %s = p[%d];\n", r.param[l].c_str(), l);
  std::fputs("\n", out);

  write_zero_loop(out, "g", g_size);
  write_zero_loop(out, "h", h_size);

  if (!print_all_entries(r, c_writer::c_style, out)) return false;
  std::fputs("}\n", out);
  return true;
}

}  // namespace

int write_c_source(const model_record& record, std::FILE* out) {
  std::fputs("#include <stdlib.h>\n\n", out);
  // Gives pow a double result for the pow(base,exponent) calls in the coefficients, as the text
  // includes only <stdlib.h>.
  std::fputs("extern double pow();\n\n", out);
  write_data_function(record, out);
  return write_matrices_function(record, out) ? 0 : 1;
}
