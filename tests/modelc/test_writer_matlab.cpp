// The two MATLAB files byte for byte: the data function and the matrices script.
#include "matlab_writer.h"
#include "test_writer_support.h"

namespace {

// Checks the text of the two MATLAB outputs, the data function from write_zem_data and the script
// from write_zem_matrices, and the helper lowercase_string. This small model feeds the two tests
// that compare a complete output. Models generated by model_of_size then vary the number of
// equations to show where the blocks of several items per line break. The texts are only compared
// as strings; no MATLAB is run.
const char small_model[] =
    "MODEL > Small ENDOG > y pi EQUATION > e1 EQ > y = b*LAG(y) + c*LEAD(pi) "
    "EQUATION > e2 EQ > pi = pi END";

// lname supplies the prefix of the function name, while the model name in the body comes from the
// record. That is why the small model gives small_zem_data but modname = 'Small'.
std::string data_text(const model_record& record, const std::string& lname) {
  memory_stream out;
  write_zem_data(record, lname, out.file());
  return out.text();
}

TEST(MatlabWriter, DataFunctionOfTheSmallModel) {
  const auto record = checked_model(small_model);
  // Names are collected in cell arrays and turned into character matrices by char, and the results
  // go to the output variables ending in an underscore. Those assignments must follow the items
  // they copy. The two-item blocks end their line before the copy, unlike blocks of one or four
  // items, which the row block test covers.
  EXPECT_EQ(data_text(*record, "small"),
            "function [param_,np,modname,neq,nlag,nlead,eqname_,eqtype_,endog_,delay_,vtype_] = ...\n"
            "     small_zem_data()\n"
            "\n"
            "% small_zem_data()\n"
            "%     This function will return various information about the ZEM model,\n"
            "%     but will not compute the G and H matrices.\n"
            "\n"
            "  eqname = cell(2, 1);\n"
            "  param = cell(2, 1);\n"
            "  endog = cell(2, 1);\n"
            "  delay = zeros(2, 1);\n"
            "  vtype = zeros(2, 1);\n"
            "  eqtype = zeros(2, 1);\n"
            "\n"
            "  modname = 'Small';\n"
            "  neq = 2;\n"
            "  np = 2;\n"
            "  nlag = 1;\n"
            "  nlead = 1;\n"
            "\n"
            "  eqname(1) = cellstr('e1');\n"
            "  eqname(2) = cellstr('e2');\n"
            "  eqname_ = char(eqname);\n"
            "\n"
            "  eqtype(1) = 0;     eqtype(2) = 0;   \n"
            "  eqtype_ = eqtype;\n"
            "\n"
            "  param(1) = cellstr('b');\n"
            "  param(2) = cellstr('c');\n"
            "  param_ = char(param);\n"
            "\n"
            "  endog(1) = cellstr('y');\n"
            "  endog(2) = cellstr('pi');\n"
            "  endog_ = char(endog);\n"
            "\n"
            "  delay(1) = 0;     delay(2) = 0;   \n"
            "  delay_ = delay;\n"
            "\n"
            "  vtype(1) = 0;     vtype(2) = 0;   \n"
            "  vtype_ = vtype;\n"
            "\n"
            "\n"
            "\n");
}

TEST(MatlabWriter, MatricesScriptOfTheSmallModel) {
  const auto record = checked_model(small_model);
  memory_stream out;
  EXPECT_TRUE(write_zem_matrices(*record, "small", out.file()));
  // MATLAB's single index runs down the columns. With two rows, g(5) is row 1, column 3, the
  // current y in e1, and h(11) is row 1, column 6, the lead of pi. The script uses b and c without
  // assigning them, so they must already exist in the workspace where it runs.
  EXPECT_EQ(out.text(),
            "% small_zem_matrices()\n"
            "%     This script will compute the G and H matrices.\n"
            "\n"
            "  g = zeros(2, 4);\n"
            "  h = zeros(2, 6);\n"
            "\n"
            "  g(5) = g(5) + 1;\n"
            "  g(1) = g(1) - (b*1);\n"
            "  h(11) = h(11) - (c*1);\n"
            "  g(8) = g(8) + 1;\n"
            "  g(8) = g(8) - 1;\n"
            "\n"
            "  cofg = g;\n"
            "  cofh = h;\n");
}

// Equations x1 = a*LAG(x1), ..., the even ones IMPOSED, the variables with delays 1, 2, ...
std::string model_of_size(int neq) {
  std::string text = "MODEL > m ENDOG >";
  // Each delay equals the number of its variable, so a skipped or swapped item shows in the
  // output, and _NOTD gives every variable the type 1.
  for (int v = 1; v <= neq; ++v) text += " x" + std::to_string(v) + " " + std::to_string(v) + " _NOTD";
  for (int e = 1; e <= neq; ++e) {
    const std::string x = "x" + std::to_string(e);
    // Types alternate 0, 1, 0, 1 from the first equation on. All equations share the one parameter
    // a, so the param block keeps a single entry at every size.
    text += " EQUATION > e" + std::to_string(e) + (e % 2 == 0 ? " EQTYPE > IMPOSED" : "") + " EQ > " + x + " = a*LAG(" +
            x + ")";
  }
  return text + " END";
}

TEST(MatlabWriter, RowBlocksBreakAfterEveryThirdItem) {
  struct row_block_case {
    int neq;
    const char* eqtype_block;
    const char* vtype_block;
  };
  // The third item ends its line, and a block of three then gets a further line end, which leaves
  // an empty line before the copy. Blocks of one and four items get no line end after the last
  // item, so the copy follows on the same line.
  const row_block_case cases[] = {
      {1, "  eqtype(1) = 0;     eqtype_ = eqtype;\n\n", "  vtype(1) = 1;     vtype_ = vtype;\n\n"},
      {3, "  eqtype(1) = 0;     eqtype(2) = 1;     eqtype(3) = 0;   \n\n  eqtype_ = eqtype;\n\n",
       "  vtype(1) = 1;     vtype(2) = 1;     vtype(3) = 1;   \n\n  vtype_ = vtype;\n\n"},
      {4,
       "  eqtype(1) = 0;     eqtype(2) = 1;     eqtype(3) = 0;   \n"
       "  eqtype(4) = 1;     eqtype_ = eqtype;\n\n",
       "  vtype(1) = 1;     vtype(2) = 1;     vtype(3) = 1;   \n"
       "  vtype(4) = 1;     vtype_ = vtype;\n\n"},
  };
  for (const row_block_case& c : cases) {
    SCOPED_TRACE(c.neq);
    const auto record = checked_model(model_of_size(c.neq));
    const std::string data = data_text(*record, "m");
    // The empty line in front and the start of the param block behind fix both ends, so a stray
    // line end on either side fails the search.
    EXPECT_NE(data.find(std::string("\n\n") + c.eqtype_block + "  param(1) = "), std::string::npos) << data;
    // vtype is the last block of the function, so it is checked against the end of the text,
    // including the two extra line ends that close it.
    EXPECT_TRUE(data.ends_with(std::string("\n\n") + c.vtype_block + "\n\n")) << data;
  }
}

TEST(MatlabWriter, DataFunctionOfALargerModelRunsItsDelayBlockOverSeveralLines) {
  // Seven delays break after the third and the sixth; the seventh stands alone and shares its line
  // with the copy.
  const auto record = checked_model(model_of_size(7));
  EXPECT_NE(data_text(*record, "m")
                .find("  delay(1) = 1;     delay(2) = 2;     delay(3) = 3;   \n"
                      "  delay(4) = 4;     delay(5) = 5;     delay(6) = 6;   \n"
                      "  delay(7) = 7;     delay_ = delay;\n\n"),
            std::string::npos);
}

TEST(MatlabWriter, LowercaseStringChangesOnlyCapitalLetters) {
  // The characters @ and [ come directly before A and after Z in ASCII, so a range check that is
  // off by one at either end would change them. The string is changed in place.
  std::string text = "Small_MODEL.9z@[";
  lowercase_string(text);
  EXPECT_EQ(text, "small_model.9z@[");
}

}  // namespace
