// The C source of cparser byte for byte.
#include "c_writer.h"
#include "test_writer_support.h"

namespace {

// Turns short model texts into records, has write_c_source write each one to a memory stream and
// compares the C text that comes back. One test compares a whole output, so a single changed space
// fails it. The other two cut or search the text for the parts whose layout depends on how many
// parameters, equations and variables there are. Each test builds its own record, so they share no
// state and can run in any order.
std::string c_source(const model_record& record) {
  memory_stream out;
  EXPECT_EQ(write_c_source(record, out.file()), 0);
  return out.text();
}

TEST(CWriter, SourceOfTheSmallModel) {
  // The expected counts follow from this text: two equations, the parameters b and c in order of
  // appearance, one lag from LAG(y) and one lead from LEAD(pi).
  const auto record = checked_model(
      "MODEL > Small ENDOG > y pi EQUATION > e1 EQ > y = b*LAG(y) + c*LEAD(pi) "
      "EQUATION > e2 EQ > pi = pi END");
  // Elements are numbered from 0 down the columns, with one block of two columns per lag, for the
  // current values and per lead. So g has 2*2*(1+1) = 8 elements and h has 2*2*(1+1+1) = 12. The
  // current y in e1 is row 0, column 2, hence g[4]; LEAD(pi) is row 0, column 5, hence h[10]. In
  // e2, pi stands on both sides, and both lines for g[7] are written although they cancel.
  EXPECT_EQ(c_source(*record),
            "#include <stdlib.h>\n"
            "\n"
            "extern double pow();\n"
            "\n"
            "void compute_zem_data(param, np, modname, neq, nlag, nlead,\n"
            "                      eqname, eqtype, endog, delay, vtype)\n"
            "     char ***param, **modname, ***eqname, ***endog;\n"
            "     int *np, *neq, *nlag, *nlead, **eqtype, **delay, **vtype;\n"
            "{\n"
            "  *eqname = (char **) mxCalloc(2, sizeof(char*));\n"
            "  *param = (char **) mxCalloc(2, sizeof(char*));\n"
            "  *endog = (char **) mxCalloc(2, sizeof(char*));\n"
            "  *delay = (int *) mxCalloc(2, sizeof(int));\n"
            "  *vtype = (int *) mxCalloc(2, sizeof(int));\n"
            "  *eqtype = (int *) mxCalloc(2, sizeof(int));\n"
            "\n"
            "  *modname = \"Small\";\n"
            "  *neq = 2;\n"
            "  *np = 2;\n"
            "  *nlag = 1;\n"
            "  *nlead = 1;\n"
            "\n"
            "  (*eqname)[0] = \"e1\";\n"
            "  (*eqname)[1] = \"e2\";\n"
            "\n"
            "  (*eqtype)[0] = 0;     (*eqtype)[1] = 0;   \n"
            "  (*param)[0] = \"b\";\n"
            "  (*param)[1] = \"c\";\n"
            "\n"
            "  (*endog)[0] = \"y\";\n"
            "  (*endog)[1] = \"pi\";\n"
            "\n"
            "  (*delay)[0] = 0;     (*delay)[1] = 0;   \n"
            "  (*vtype)[0] = 0;     (*vtype)[1] = 0;   \n"
            "}\n"
            "\n"
            "\n"
            "void compute_zem_matrices(p, g, h)\n"
            "     double *p, **g, **h;\n"
            "{\n"
            "  double b, c;\n"
            "  int i;\n"
            "\n"
            "  *g = (double *) mxCalloc(8, sizeof(double));\n"
            "  *h = (double *) mxCalloc(12, sizeof(double));\n"
            "\n"
            "  b = p[0];\n"
            "  c = p[1];\n"
            "\n"
            "  for (i = 0; i < 8; i++)\n"
            "    (*g)[i] = 0.0;\n"
            "\n"
            "  for (i = 0; i < 12; i++)\n"
            "    (*h)[i] = 0.0;\n"
            "\n"
            "  (*g)[4] = (*g)[4] + 1;\n"
            "  (*g)[0] = (*g)[0] - (b*1);\n"
            "  (*h)[10] = (*h)[10] - (c*1);\n"
            "  (*g)[7] = (*g)[7] + 1;\n"
            "  (*g)[7] = (*g)[7] - 1;\n"
            "}\n");
}

TEST(CWriter, ParametersAreDeclaredThreeToALine) {
  struct declaration_case {
    const char* coefficient;
    const char* declaration;
    const char* assignments;
  };
  // Seven names break into lines of three, three and one. With the coefficient 2 there is no
  // parameter: the declaration disappears completely, but the empty line that closes the
  // assignments stays.
  const declaration_case cases[] = {
      {"a*b*c*d", "  double a, b, c,\n         d;\n", "  a = p[0];\n  b = p[1];\n  c = p[2];\n  d = p[3];\n\n"},
      {"a", "  double a;\n", "  a = p[0];\n\n"},
      {"2", "", "\n"},
      {"k1*k2*k3*k4*k5*k6*k7", "  double k1, k2, k3,\n         k4, k5, k6,\n         k7;\n",
       "  k1 = p[0];\n  k2 = p[1];\n  k3 = p[2];\n  k4 = p[3];\n  k5 = p[4];\n  k6 = p[5];\n"
       "  k7 = p[6];\n\n"},
  };
  for (const declaration_case& c : cases) {
    SCOPED_TRACE(c.coefficient);
    // One variable with a lead of 3 and no lag keeps the matrices at 1 and 1*(0+1+3) = 4 elements
    // in each case, so the loop bounds checked below do not depend on the coefficient.
    const auto record =
        checked_model(std::string("MODEL > m ENDOG > x EQUATION > e EQ > x = ") + c.coefficient + "*LEAD(x,3) END");
    const std::string source = c_source(*record);
    EXPECT_EQ(text_between(source, "     double *p, **g, **h;\n{\n", "  int i;\n"), c.declaration);
    // The empty line in the start marker matters: the allocation of g also ends in
    // sizeof(double)); but is followed directly by that of h, so the match falls after h.
    EXPECT_EQ(text_between(source, "sizeof(double));\n\n", "  for (i = 0;"), c.assignments);
    EXPECT_NE(source.find("  for (i = 0; i < 1; i++)\n    (*g)[i] = 0.0;\n\n"
                          "  for (i = 0; i < 4; i++)\n    (*h)[i] = 0.0;\n\n"),
              std::string::npos);
  }
}

TEST(CWriter, RowBlocksRunOnWithoutEmptyLines) {
  // The four variables mix the optional parts: w has only a delay, x only a type, y both and z
  // neither. That gives the delays 2, 0, 1, 0 and the types 0, 1, 2, 0, and IMPOSED gives equation
  // a the type 1.
  const auto record = checked_model(
      "MODEL > M4 ENDOG > w 2 x _NOTD y 1 _DTRM z EQUATION > a EQTYPE > IMPOSED EQ > w = LAG(w) "
      "EQUATION > b EQ > x = LAG(x) EQUATION > c EQ > y = LAG(y) EQUATION > d EQ > z = k*LAG(z) END");
  // A line ends after the third item, and the fourth is left without a line end, so the next block
  // starts on the same line. For vtype, the last block, it is the closing brace of the function
  // that follows on that line.
  EXPECT_NE(
      c_source(*record).find("  (*eqname)[3] = \"d\";\n\n"
                             "  (*eqtype)[0] = 1;     (*eqtype)[1] = 0;     (*eqtype)[2] = 0;   \n"
                             "  (*eqtype)[3] = 0;     (*param)[0] = \"k\";\n\n"
                             "  (*endog)[0] = \"w\";\n  (*endog)[1] = \"x\";\n  (*endog)[2] = \"y\";\n"
                             "  (*endog)[3] = \"z\";\n\n"
                             "  (*delay)[0] = 2;     (*delay)[1] = 0;     (*delay)[2] = 1;   \n"
                             "  (*delay)[3] = 0;     (*vtype)[0] = 0;     (*vtype)[1] = 1;     (*vtype)[2] = 2;   \n"
                             "  (*vtype)[3] = 0;   }\n\n\n"),
      std::string::npos);
}

}  // namespace
