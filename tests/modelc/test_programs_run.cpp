// mparser, cparser and namecheck as programs: command lines, messages, exit status and files.
#include "test_writer_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace {

struct run_result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs a program in a directory with standard output and standard error caught in files there.
run_result run_program(const char* program, std::vector<std::string> args,
                       const std::filesystem::path& directory)
{
  const std::filesystem::path out_path = directory / ".stdout", err_path = directory / ".stderr";
  const pid_t child = fork();
  if (child == 0) {
    if (chdir(directory.c_str()) != 0) _exit(127);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> argv{const_cast<char*>(program)};
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    execv(program, argv.data());
    _exit(127);
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  run_result result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return result;
}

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
  scratch_directory dir;
  for (const char* program : translators) {
    SCOPED_TRACE(program);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"a.mod", "b.mod"}}) {
      const run_result r = run_program(program, args, dir.path());
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err, "You must supply the filename of the model.\n");
      EXPECT_EQ(r.out, "");
    }
    const run_result missing = run_program(program, {"no such.mod"}, dir.path());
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
    scratch_directory dir;
    write_file(dir.path() / "bad.mod", model);
    const run_result r = run_program(program, {"bad.mod"}, dir.path());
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
  scratch_directory dir;
  write_file(dir.path() / "small.mod", small_model);
  const run_result r = run_program(MPARSER_PATH, {"small.mod"}, dir.path());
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
  scratch_directory dir;
  write_file(dir.path() / "small.mod", small_model);
  const run_result r = run_program(CPARSER_PATH, {"small.mod"}, dir.path());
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
  scratch_directory dir;
  write_file(dir.path() / "m.mod", model);

  const run_result m = run_program(MPARSER_PATH, {"m.mod"}, dir.path());
  EXPECT_EQ(m.status, 1);
  EXPECT_TRUE(m.err.ends_with("No errors found.\n" + message)) << m.err;
  EXPECT_TRUE(read_file(dir.path() / "m_zem_data.m").ends_with("  vtype_ = vtype;\n\n\n\n"));
  EXPECT_TRUE(read_file(dir.path() / "m_zem_matrices.m").ends_with("  g(1) = g(1) + (1*a);\n"));

  const run_result c = run_program(CPARSER_PATH, {"m.mod"}, dir.path());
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
    scratch_directory dir;
    // A directory where a file is to be created makes the creation fail, whoever runs the test.
    for (const std::string& name : c.files_before) std::filesystem::create_directory(dir.path() / name);
    write_file(dir.path() / "x.mod", "MODEL > " + c.model_name + " ENDOG > y EQUATION > e EQ > y = LAG(y) END");
    const run_result r = run_program(MPARSER_PATH, {"x.mod"}, dir.path());
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("No errors found.\n" + c.message)) << r.err;
  }

  scratch_directory dir;
  write_file(dir.path() / "x.mod", "MODEL > " + name112 + " ENDOG > y EQUATION > e EQ > y = LAG(y) END");
  EXPECT_EQ(run_program(MPARSER_PATH, {"x.mod"}, dir.path()).status, 0);
  std::string lname(112, 'n');
  EXPECT_EQ(files_in(dir.path()),
            (std::vector<std::string>{lname + "_zem_data.m", lname + "_zem_matrices.m", "x.mod"}));
}

TEST(Namecheck, PrintsTheDataFileNameOfTheBuiltInModel)
{
  scratch_directory dir;
  const run_result r = run_program(NAMECHECK_PATH, {"ignored"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "realc2_zem_data.m\nParser has finished running.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(files_in(dir.path()).empty());
}

}  // namespace
