// mparser, cparser and namecheck as programs: command lines, messages, exit status and files.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "modelc_testing.h"

namespace {

using modelc_testing::model_dir;
using modelc_testing::program_run;
using modelc_testing::read_file;

std::vector<std::string> files_in(const std::filesystem::path& directory)
{
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const char* const translators[] = {MPARSER_PATH, CPARSER_PATH};

// The ";" after END matches no token: it goes to standard output, not into the echo.
const char small_model[] =
    "MODEL > Small\nENDOG >\n  y 1 _DATA\n  pi _NOTD\nEQUATION > e1\nEQTYPE > STOCH\n"
    "EQ > y = b*LAG(y) + c*LEAD(pi)\nEQUATION > e2\nEQ > pi = pi\nEND ;\n";
const char small_model_echo[] =
    "MODEL > Small\nENDOG >\n  y 1 _DATA\n  pi _NOTD\nEQUATION > e1\nEQTYPE > STOCH\n"
    "EQ > y = b*LAG(y) + c*LEAD(pi)\nEQUATION > e2\nEQ > pi = pi\nEND \n";

TEST(Translators, RefuseAnythingButOneModelFile)
{
  model_dir dir;
  for (const char* program : translators) {
    SCOPED_TRACE(program);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"a.mod", "b.mod"}}) {
      const program_run r = dir.run(program, args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "You must supply the filename of the model.\n");
      EXPECT_EQ(r.out, "");
    }
    const program_run missing = dir.run(program, {"no such.mod"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "Can't open file no such.mod.\n");
  }
  EXPECT_TRUE(files_in(dir.path()).empty());
}

TEST(Translators, ReportEveryNonlinearEquationAndWriteNothing)
{
  const std::string model =
      "MODEL > bad ENDOG > x y EQUATION > e1 EQ > x = a*LAG(x) EQUATION > e2 EQ > y = x*y\nEND\n";
  for (const char* program : translators) {
    SCOPED_TRACE(program);
    model_dir dir;
    dir.write("bad.mod", model);
    const program_run r = dir.run(program, {"bad.mod"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, model +
                         "Checking for errors......\n"
                         "Error in equation #2: Equation has additive constant or is nonlinear\n"
                         "                    in its variables.\n"
                         "1 error found.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"bad.mod"});
  }
}

TEST(Mparser, WritesBothFilesAndFinishes)
{
  model_dir dir;
  dir.write("small.mod", small_model);
  const program_run r = dir.run(MPARSER_PATH, {"small.mod"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, std::string(small_model_echo) +
                       "Checking for errors......\nNo errors found.\n\nParser has finished running.\n");
  EXPECT_EQ(r.out, ";");
  EXPECT_EQ(files_in(dir.path()),
            (std::vector<std::string>{"small.mod", "small_zem_data.m", "small_zem_matrices.m"}));
  EXPECT_NE(read_file(dir.path() / "small_zem_data.m").find("  modname = 'Small';\n"),
            std::string::npos);
  EXPECT_TRUE(read_file(dir.path() / "small_zem_matrices.m").ends_with("  cofh = h;\n"));
}

TEST(Cparser, WritesTheSourceAfterTheUnmatchedCharactersAndFinishes)
{
  model_dir dir;
  dir.write("small.mod", small_model);
  const program_run r = dir.run(CPARSER_PATH, {"small.mod"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, std::string(small_model_echo) +
                       "Checking for errors......\nNo errors found.\n\nMain has finished running.\n");
  EXPECT_TRUE(r.out.starts_with(";#include <stdlib.h>\n\nextern double pow();\n")) << r.out;
  EXPECT_TRUE(r.out.ends_with("  (*g)[7] = (*g)[7] - 1;\n}\n")) << r.out;
  EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"small.mod"});
}

TEST(Translators, AnEntryErrorEndsTheRunAfterPartOfTheOutput)
{
  const std::string model = "MODEL > m ENDOG > x EQUATION > e EQ > x*a = a*b\nEND\n";
  const std::string message = "Error in equation 1: No variable in term.\n";
  model_dir dir;
  dir.write("m.mod", model);

  const program_run m = dir.run(MPARSER_PATH, {"m.mod"});
  EXPECT_EQ(m.status, 1);
  EXPECT_TRUE(m.err.ends_with("No errors found.\n" + message)) << m.err;
  EXPECT_TRUE(read_file(dir.path() / "m_zem_data.m").ends_with("  vtype_ = vtype;\n\n\n\n"));
  EXPECT_TRUE(read_file(dir.path() / "m_zem_matrices.m").ends_with("  g(1) = g(1) + (1*a);\n"));

  const program_run c = dir.run(CPARSER_PATH, {"m.mod"});
  EXPECT_EQ(c.status, 1);
  EXPECT_TRUE(c.err.ends_with("No errors found.\n" + message)) << c.err;
  EXPECT_TRUE(c.out.ends_with("  (*g)[0] = (*g)[0] + (1*a);\n")) << c.out;
}

TEST(Mparser, RefusesOutputItCannotWrite)
{
  struct refusal_case {
    std::string model_name;
    std::string message;
    std::vector<std::string> files_before;
  };
  const std::string name112(112, 'N'), name113(113, 'N');
  const refusal_case cases[] = {
      {"Small", "Can't open file small_zem_data.m for writing.\n", {"small_zem_data.m"}},
      {"Small", "Can't open file small_zem_matrices.m for writing.\n", {"small_zem_matrices.m"}},
      {name113, "Model name too long for the file names, limit 112 characters.\n", {}},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.message);
    model_dir dir;
    // A directory where a file is to be created makes the creation fail, whoever runs the test.
    for (const std::string& name : c.files_before) std::filesystem::create_directory(dir.path() / name);
    dir.write("x.mod", "MODEL > " + c.model_name + " ENDOG > y EQUATION > e EQ > y = LAG(y) END");
    const program_run r = dir.run(MPARSER_PATH, {"x.mod"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("No errors found.\n" + c.message)) << r.err;
  }

  model_dir dir;
  dir.write("x.mod", "MODEL > " + name112 + " ENDOG > y EQUATION > e EQ > y = LAG(y) END");
  EXPECT_EQ(dir.run(MPARSER_PATH, {"x.mod"}).status, 0);
  std::string lname(112, 'n');
  EXPECT_EQ(files_in(dir.path()),
            (std::vector<std::string>{lname + "_zem_data.m", lname + "_zem_matrices.m", "x.mod"}));
}

TEST(Namecheck, PrintsTheDataFileNameOfTheBuiltInModel)
{
  model_dir dir;
  const program_run r = dir.run(NAMECHECK_PATH, {"ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "realc2_zem_data.m\nParser has finished running.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(files_in(dir.path()).empty());
}

}  // namespace
