// mparser, cparser and namecheck as programs: command lines, messages, exit status and files.
#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "modelc_testing.h"

namespace {

namespace fs = std::filesystem;
using modelc_testing::model_dir;
using modelc_testing::program_run;
using modelc_testing::read_file;

// Directory iteration has no fixed order, so the names are sorted to let tests compare them with a
// literal list. Subfolders appear by name and are not entered.
std::vector<std::string> files_in(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// What a folder holds: each name with its contents, the target of a symbolic link, or a mark for a
// folder.
std::map<std::string, std::string> contents_of(const fs::path& directory) {
  std::map<std::string, std::string> contents;
  for (const auto& entry : fs::directory_iterator(directory)) {
    const std::string name = entry.path().filename().string();
    // The link test has to come first, because is_directory and reading both follow links. A link
    // to /dev/full would otherwise be read as a file, and that device delivers zero bytes without
    // end.
    if (entry.is_symlink())
      contents[name] = "link to " + fs::read_symlink(entry.path()).string();
    else if (entry.is_directory())
      contents[name] = "folder";
    else
      contents[name] = read_file(entry.path());
  }
  return contents;
}

// The tests tell the two programs apart by comparing the pointer with translators[0], so mparser
// must stay first.
const char* const translators[] = {MPARSER_PATH, CPARSER_PATH};

// The ";" after END matches no token: it goes to standard output, not into the echo.
const char small_model[] =
    "MODEL > Small\nENDOG >\n  y 1 _DATA\n  pi _NOTD\nEQUATION > e1\nEQTYPE > STOCH\n"
    "EQ > y = b*LAG(y) + c*LEAD(pi)\nEQUATION > e2\nEQ > pi = pi\nEND ;\n";
const char small_model_echo[] =
    "MODEL > Small\nENDOG >\n  y 1 _DATA\n  pi _NOTD\nEQUATION > e1\nEQTYPE > STOCH\n"
    "EQ > y = b*LAG(y) + c*LEAD(pi)\nEQUATION > e2\nEQ > pi = pi\nEND \n";

// A model m over x whose equation is 'x = <right side>'.
std::string model_m(const std::string& right_side) {
  return "MODEL > m ENDOG > x EQUATION > e EQ > x = " + right_side + " END\n";
}

// A model m of twelve equations xk = LAG(xk): its data file is longer than 1024 bytes, its text shorter.
std::string model_m_of_twelve_equations() {
  // Serves the case that limits the size of files: the data file has to outgrow the limit so that
  // a write fails part of the way through.
  std::string text = "MODEL > m ENDOG >";
  for (int k = 0; k < 12; ++k) text += " x" + std::to_string(k);
  for (int k = 0; k < 12; ++k) {
    const std::string x = "x" + std::to_string(k);
    text += " EQUATION > e" + std::to_string(k) + " EQ > " + x + " = LAG(" + x + ")";
  }
  return text + " END\n";
}

// Tells the loop below which translators a case applies to; a name reserved in one target's code
// is no error for the other.
enum program_set { mparser_only, cparser_only, both };

// Rows of the table fill these members by position. The defaults let a simple row stop after the
// message, and a row that needs a later member must spell out those before it.
struct bad_input_case {
  const char* what;
  program_set programs;
  std::string model;    // written to m.mod
  std::string message;  // how standard error ends
  // An explicit {} in a row means a run without arguments, which differs from leaving the member
  // out.
  std::vector<std::string> args = {"m.mod"};
  std::string folder_in_place_of = {};  // an output file of the earlier run that is a folder
  // The first string is shell text put before the command, the second the target of standard
  // output. Ignoring XFSZ along with "ulimit -f" matters: the signal would otherwise kill the
  // program at the limit, whereas now the write fails and the program can report it.
  model_dir::run_options options = {};
  // Makes m_zem_data.m a link to /dev/full. The expected message is the one for opening, not for
  // writing, so the program has to turn the device down before it writes any data.
  bool data_file_links_to_dev_full = false;
};

// Every refused input ends the run with exit status 1 and its message on standard error, and leaves
// the folder as it was: the files of an earlier run of model m keep their contents, and no other file
// (no temporary either) is left behind.
TEST(Translators, BadInputsEndTheRunAndLeaveTheFolderAsItWas) {
  // One character over the limit of 112; AcceptsTheLongestModelName covers the other side of the
  // boundary.
  const std::string name113(113, 'N');
  const std::string c_clash = " clashes with a name reserved in the generated C code.\n";
  const std::string matlab_clash = " clashes with a name reserved in the generated MATLAB code.\n";
  // The messages show how far a run came. Those with "[Error 1]" arise while the model is read, "1
  // error found." comes from the check of the equations, and whatever follows "No errors found."
  // belongs to the later work on entries and files. For example, x*a = a*b passes the check, and
  // only the term a*b without a variable stops the run afterwards.
  const bad_input_case cases[] = {
      {"no argument", both, model_m("LAG(x)"), "You must supply the filename of the model.\n", {}},
      {"two arguments", both, model_m("LAG(x)"), "You must supply the filename of the model.\n", {"m.mod", "m.mod"}},
      {"no such file", both, model_m("LAG(x)"), "Can't open file absent.mod.\n", {"absent.mod"}},
      {"syntax error", both, model_m("= LAG(x)"), "[Error 1] syntax error\n"},
      {"lag count", both, model_m("LAG(x,0)"), "[Error 1] LAG must be positive.\n"},
      {"variable declared twice", both, "MODEL > m ENDOG > x y x EQUATION > e EQ > x = LAG(x) END\n",
       "[Error 1] Variable x is declared twice.\n"},
      {"constant beyond double range", both, model_m("1e999*LAG(x)"),
       "[Error 1] Constant 1e999 is beyond the range of a double.\n"},
      {"integer beyond double range", both, model_m(std::string(400, '9') + "*LAG(x)"),
       "[Error 1] Constant " + std::string(400, '9') + " is beyond the range of a double.\n"},
      {"nonlinear equation", both, model_m("x*x"), "1 error found.\n"},
      {"term without variable", both, "MODEL > m ENDOG > x EQUATION > e EQ > x*a = a*b END\n",
       "No errors found.\nError in equation 1: No variable in term.\n"},
      {"additive constant", both, "MODEL > m ENDOG > x EQUATION > e EQ > x = 0 END\n",
       "No errors found.\nError in equation 1: Additive constants not permitted.\n"},
      {"script's own name g", mparser_only, model_m("g*LAG(x)"), "[Error 1] Parameter g" + matlab_clash},
      {"script's own name cofh", mparser_only, model_m("cofh*LAG(x)"), "[Error 1] Parameter cofh" + matlab_clash},
      {"zeros, called by the script", mparser_only, model_m("zeros*LAG(x)"),
       "[Error 1] Parameter zeros" + matlab_clash},
      {"MATLAB keyword", mparser_only, model_m("a*LAG(x) + end*x"), "[Error 1] Parameter end" + matlab_clash},
      {"C code's own name h", cparser_only, model_m("h*LAG(x)"), "[Error 1] Parameter h" + c_clash},
      {"C code's own name i", cparser_only, model_m("i*LAG(x)"), "[Error 1] Parameter i" + c_clash},
      {"parameter vector p", cparser_only, model_m("p*LAG(x)"), "[Error 1] Parameter p" + c_clash},
      {"pow, called by the C code", cparser_only, model_m("pow*LAG(x)"), "[Error 1] Parameter pow" + c_clash},
      {"C keyword", cparser_only, model_m("for*LAG(x)"), "[Error 1] Parameter for" + c_clash},
      {"macro of stdlib.h", cparser_only, model_m("NULL*LAG(x)"), "[Error 1] Parameter NULL" + c_clash},
      {"macro of a header stdlib.h includes", cparser_only, model_m("LITTLE_ENDIAN*LAG(x)"),
       "[Error 1] Parameter LITTLE_ENDIAN" + c_clash},
      {"macro of the compiler", cparser_only, model_m("linux*LAG(x)"), "[Error 1] Parameter linux" + c_clash},
      {"C23 keyword", cparser_only, model_m("typeof*LAG(x)"), "[Error 1] Parameter typeof" + c_clash},
      {"keyword of an underscore and a capital", cparser_only, model_m("_Bool*LAG(x)"),
       "[Error 1] Parameter _Bool" + c_clash},
      {"name of two underscores", cparser_only, model_m("__LINE__*LAG(x)"), "[Error 1] Parameter __LINE__" + c_clash},
      {"script's own name cofg", mparser_only, model_m("cofg*LAG(x)"), "[Error 1] Parameter cofg" + matlab_clash},
      {"keyword of GNU Octave", mparser_only, model_m("unwind_protect*LAG(x)"),
       "[Error 1] Parameter unwind_protect" + matlab_clash},
      {"model name too long for the file names", mparser_only,
       "MODEL > " + name113 + " ENDOG > x EQUATION > e EQ > x = LAG(x) END\n",
       "No errors found.\nModel name too long for the file names, limit 112 characters.\n"},
      {"folder in place of the data file",
       mparser_only,
       model_m("LAG(x)"),
       "No errors found.\nCan't open file m_zem_data.m for writing.\n",
       {"m.mod"},
       "m_zem_data.m"},
      {"folder in place of the matrices file",
       mparser_only,
       model_m("LAG(x)"),
       "No errors found.\nCan't open file m_zem_matrices.m for writing.\n",
       {"m.mod"},
       "m_zem_matrices.m"},
      {"data file linked to a device",
       mparser_only,
       model_m("LAG(x)"),
       "No errors found.\nCan't open file m_zem_data.m for writing.\n",
       {"m.mod"},
       {},
       {},
       true},
      {"disk full while writing",
       mparser_only,
       model_m_of_twelve_equations(),
       "No errors found.\nCan't write file m_zem_data.m.\n",
       {"m.mod"},
       {},
       {"ulimit -f 2 && trap '' XFSZ &&", ""}},
      {"character outside the language with standard output full",
       both,
       model_m("LAG(x) #"),
       "No errors found.\nCan't write standard output.\n",
       {"m.mod"},
       {},
       {"", "/dev/full"}},
      {"standard output full",
       cparser_only,
       model_m("LAG(x)"),
       "No errors found.\nCan't write standard output.\n",
       {"m.mod"},
       {},
       {"", "/dev/full"}},
  };
  for (const bad_input_case& c : cases) {
    for (const char* program : translators) {
      const bool mparser = program == translators[0];
      // Skips the translator a case is not meant for; cases marked both run twice, each time in a
      // new folder.
      if ((c.programs == mparser_only && !mparser) || (c.programs == cparser_only && mparser)) continue;
      SCOPED_TRACE(std::string(c.what) + ", " + program);
      model_dir dir;
      dir.write("m.mod", c.model);
      // The earlier outputs are laid out for cparser as well, which must leave them alone. When
      // the matrices file is the folder, the data file beside it still has to keep its old text,
      // so mparser may not replace one output before it knows that the other can be opened.
      for (const std::string name : {"m_zem_data.m", "m_zem_matrices.m"}) {
        if (name == c.folder_in_place_of)
          fs::create_directory(dir.path() / name);
        else if (name == "m_zem_data.m" && c.data_file_links_to_dev_full)
          fs::create_symlink("/dev/full", dir.path() / name);
        else
          dir.write(name, name + " of an earlier run\n");
      }
      // Taken after the set-up and before the run, so that a changed, added or missing entry shows
      // up as a difference.
      const auto before = contents_of(dir.path());

      const program_run r = dir.run(program, c.args, c.options);
      EXPECT_EQ(r.status, 1);
      // Only the end is compared, because the echo of the model and the progress lines may stand
      // before the message.
      EXPECT_TRUE(r.err.ends_with(c.message)) << r.err;
      EXPECT_EQ(contents_of(dir.path()), before);
    }
  }
}

TEST(Translators, ReportEveryNonlinearEquationAndWriteNothing) {
  // Equation e1 is linear and e2 multiplies two variables, so the count is 1 and the number
  // reported is 2, counted from one.
  const std::string model = "MODEL > bad ENDOG > x y EQUATION > e1 EQ > x = a*LAG(x) EQUATION > e2 EQ > y = x*y\nEND\n";
  for (const char* program : translators) {
    SCOPED_TRACE(program);
    model_dir dir;
    dir.write("bad.mod", model);
    const program_run r = dir.run(program, {"bad.mod"});
    EXPECT_EQ(r.status, 1);
    // The whole of standard error is compared here: each character of this model belongs to a
    // token or to white space, so the echo equals the input.
    EXPECT_EQ(r.err, model +
                         "Checking for errors......\n"
                         "Error in equation #2: Equation has additive constant or is nonlinear\n"
                         "                    in its variables.\n"
                         "1 error found.\n");
    // Holds for cparser too, whose source goes to standard output: no line of it may appear before
    // the check has passed.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"bad.mod"});
  }
}

std::string repeated(const std::string& piece, int count) {
  std::string text;
  for (int k = 0; k < count; ++k) text += piece;
  return text;
}

// Occurrences of a text.
int count_of(const std::string& text, const std::string& piece) {
  // The search resumes one character after the last match, so overlapping occurrences would count
  // as well. The pieces used below begin with a line break and cannot overlap themselves.
  int count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
  return count;
}

// Expressions far deeper than a quarter of a megabyte of call stack could hold in nested calls are
// read, expanded, checked and written (or refused by the checks) by both programs alike.
TEST(Translators, DeepExpressionsNeedNoDeepCallStack) {
  struct deep_case {
    const char* what;
    std::string right_side;  // of 'x = ...'
    int entry_lines;         // g and h lines written; none when the checks refuse the equation
  };
  // Each term left after expansion gives one line, and the x on the left side gives one more. So
  // 30,000 terms make 30,001 lines, and 20,000 nested terms plus the innermost x make 20,002.
  // Twelve factors (a + b) multiply out to 2^12 = 4096 terms, hence 4097. Parentheses, negations,
  // powers and divisions leave a single term, hence 2. The last two rows are refused, as nonlinear
  // and for their additive constants.
  const deep_case cases[] = {
      {"sum of 30,000 terms", "a*x" + repeated(" + a*x", 29999), 30001},
      {"sum of 20,000 terms under a product", "(a*x" + repeated(" + a*x", 19999) + ")*b", 20001},
      {"sum nested to the right", repeated("a*x + (", 20000) + "x" + repeated(")", 20000), 20002},
      {"100,000 parentheses", repeated("(", 100000) + "a*x" + repeated(")", 100000), 2},
      {"100,000 negations", repeated("-", 100000) + "a*x", 2},
      {"chain of 20,000 powers", "x*a" + repeated("^a", 20000), 2},
      {"chain of 20,000 divisions", "x" + repeated("/a", 20000), 2},
      {"product of 12 sums", repeated("(a + b)*", 12) + "LAG(x)", 4097},
      {"product of 20,000 variables", "x" + repeated("*x", 20000), 0},
      {"20,000 additive constants", "x" + repeated(" + 1", 20000), 0},
  };
  // The limit is given in kilobytes and is set in the shell that starts the program, so the test's
  // own stack is unaffected.
  const model_dir::run_options small_stack = {"ulimit -s 256 &&", ""};
  for (const deep_case& c : cases) {
    model_dir dir;
    dir.write("m.mod", model_m(c.right_side));
    const bool refused = c.entry_lines == 0;
    for (const char* program : translators) {
      SCOPED_TRACE(std::string(c.what) + ", " + program);
      const program_run r = dir.run(program, {"m.mod"}, small_stack);
      const bool mparser = program == translators[0];
      EXPECT_EQ(r.status, refused ? 1 : 0);
      // A refusal must come from the check of the equations, with its normal message and status 1,
      // and not from a crash; no output file may appear either.
      if (refused) {
        EXPECT_TRUE(r.err.ends_with("1 error found.\n")) << r.err.substr(r.err.size() - 200);
        EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"m.mod"});
        continue;
      }
      EXPECT_TRUE(r.err.ends_with(mparser ? "\nParser has finished running.\n" : "\nMain has finished running.\n"))
          << r.err.substr(r.err.size() - 200);
      // The entries are in the matrices file for mparser and on standard output for cparser.
      const std::string entries = mparser ? read_file(dir.path() / "m_zem_matrices.m") : r.out;
      // The line break in each pattern ties the match to the start of a line. Without it, a C line
      // such as (*g)[0] = (*g)[0] + ... would count twice.
      EXPECT_EQ(
          count_of(entries, mparser ? "\n  g(" : "\n  (*g)[") + count_of(entries, mparser ? "\n  h(" : "\n  (*h)["),
          c.entry_lines);
    }
  }
}

// The folder is empty and standard error is compared as a whole, so an echo or any progress line
// would fail the test. The blank in "no such.mod" also shows that the name arrives as one
// argument.
TEST(Translators, RefuseAnythingButOneModelFileWithoutReadingIt) {
  for (const char* program : translators) {
    SCOPED_TRACE(program);
    model_dir dir;
    const program_run r = dir.run(program, {});
    EXPECT_EQ(r.err, "You must supply the filename of the model.\n");
    EXPECT_EQ(r.out, "");
    const program_run missing = dir.run(program, {"no such.mod"});
    EXPECT_EQ(missing.err, "Can't open file no such.mod.\n");
  }
}

TEST(Mparser, WritesBothFilesAndFinishes) {
  model_dir dir;
  dir.write("small.mod", small_model);
  const program_run r = dir.run(MPARSER_PATH, {"small.mod"});
  EXPECT_EQ(r.status, 0);
  // The echo lacks the ";" but keeps the blank before it and the line break after it.
  EXPECT_EQ(r.err, std::string(small_model_echo) +
                       "Checking for errors......\nNo errors found.\n\nParser has finished running.\n");
  EXPECT_EQ(r.out, ";");
  EXPECT_EQ(files_in(dir.path()), (std::vector<std::string>{"small.mod", "small_zem_data.m", "small_zem_matrices.m"}));
  // The model name keeps its capital inside the data file, while the file names use it in lower
  // case.
  EXPECT_NE(read_file(dir.path() / "small_zem_data.m").find("  modname = 'Small';\n"), std::string::npos);
  // Checking the last line shows that the file was written to its end.
  EXPECT_TRUE(read_file(dir.path() / "small_zem_matrices.m").ends_with("  cofh = h;\n"));
}

// A successful run replaces the files of an earlier one, keeping their permissions; where the data
// file is a symbolic link, the file it points to is replaced and the link stays.
TEST(Mparser, ReplacesTheFilesOfAnEarlierRun) {
  // The run in the fresh folder, with no earlier files, supplies the contents expected after the
  // replacement in the other one.
  model_dir fresh("_fresh"), dir;
  fresh.write("small.mod", small_model);
  ASSERT_EQ(fresh.run(MPARSER_PATH, {"small.mod"}).status, 0);

  dir.write("small.mod", small_model);
  fs::create_directory(dir.path() / "kept");
  const fs::path data = dir.write("kept/data.m", "data of an earlier run\n");
  // A relative target is resolved from the folder that holds the link, so it leads to kept/data.m
  // whatever the working directory is.
  fs::create_symlink("kept/data.m", dir.path() / "small_zem_data.m");
  const fs::path matrices = dir.write("small_zem_matrices.m", "matrices of an earlier run\n");
  // Set explicitly so that the final check can tell whether the new file took over the mode of the
  // old one.
  fs::permissions(matrices, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(dir.run(MPARSER_PATH, {"small.mod"}).status, 0);

  EXPECT_EQ(files_in(dir.path()),
            (std::vector<std::string>{"kept", "small.mod", "small_zem_data.m", "small_zem_matrices.m"}));
  // The link's target lives here, so a temporary file left beside it would show up in this folder
  // and not in the list above.
  EXPECT_EQ(files_in(dir.path() / "kept"), std::vector<std::string>{"data.m"});
  EXPECT_TRUE(fs::is_symlink(dir.path() / "small_zem_data.m"));
  EXPECT_EQ(read_file(data), read_file(fresh.path() / "small_zem_data.m"));
  EXPECT_EQ(read_file(matrices), read_file(fresh.path() / "small_zem_matrices.m"));
  EXPECT_EQ(fs::status(matrices).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(Mparser, AcceptsTheLongestModelName) {
  model_dir dir;
  // The text ends right after END without a line break, which must be accepted as well.
  dir.write("x.mod", "MODEL > " + std::string(112, 'N') + " ENDOG > y EQUATION > e EQ > y = LAG(y) END");
  EXPECT_EQ(dir.run(MPARSER_PATH, {"x.mod"}).status, 0);
  // The files are named after the model in lower case, not after x.mod. The longer name has 112 +
  // 15 = 127 characters.
  const std::string lname(112, 'n');
  EXPECT_EQ(files_in(dir.path()),
            (std::vector<std::string>{lname + "_zem_data.m", lname + "_zem_matrices.m", "x.mod"}));
}

// A name kept by the code of one target is an ordinary parameter for the other; a name that begins
// with an underscore is kept by C only when a capital letter or another underscore follows.
TEST(Translators, NamesReservedForOneTargetOnlyPassTheOther) {
  model_dir dir;
  // Holds one name reserved for each target. The parameter i comes first, yet mparser passes over
  // it and stops at end, while cparser stops at i.
  dir.write("m.mod", model_m("i*LAG(x) + end*x"));
  const program_run m = dir.run(MPARSER_PATH, {"m.mod"}, {});
  EXPECT_EQ(m.status, 1);
  EXPECT_TRUE(
      m.err.ends_with("[Error 1] Parameter end clashes with a name reserved in the generated "
                      "MATLAB code.\n"))
      << m.err;
  const program_run c = dir.run(CPARSER_PATH, {"m.mod"});
  EXPECT_EQ(c.status, 1);
  EXPECT_TRUE(
      c.err.ends_with("[Error 1] Parameter i clashes with a name reserved in the generated "
                      "C code.\n"))
      << c.err;

  // After the underscore come a small letter and a digit, so C accepts both names; end is reserved
  // only for MATLAB.
  dir.write("m.mod", model_m("a*LAG(x) + end*x + _a*x + _0*x"));
  EXPECT_EQ(dir.run(CPARSER_PATH, {"m.mod"}).status, 0);
  // The reverse: i, p and _Bool are refused by cparser but are ordinary names for mparser.
  dir.write("m.mod", model_m("i*LAG(x) + p*x + _Bool*x"));
  EXPECT_EQ(dir.run(MPARSER_PATH, {"m.mod"}).status, 0);
}

TEST(Cparser, WritesTheSourceAfterTheUnmatchedCharactersAndFinishes) {
  model_dir dir;
  dir.write("small.mod", small_model);
  const program_run r = dir.run(CPARSER_PATH, {"small.mod"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, std::string(small_model_echo) +
                       "Checking for errors......\nNo errors found.\n\nMain has finished running.\n");
  // The ";" stands before the source because it is written while the model is being read, and the
  // code is generated only after the check.
  EXPECT_TRUE(r.out.starts_with(";#include <stdlib.h>\n\nextern double pow();\n")) << r.out;
  // The last entry comes from the pi on the right side of pi = pi. Terms of the right side are
  // subtracted, hence the - 1.
  EXPECT_TRUE(r.out.ends_with("  (*g)[7] = (*g)[7] - 1;\n}\n")) << r.out;
  EXPECT_EQ(files_in(dir.path()), std::vector<std::string>{"small.mod"});
}

// Source is written entry by entry, so the term x*a of the left side is already out when a*b turns
// out to have no variable. Whoever uses the output must look at the exit status, since standard
// output then holds an incomplete function.
TEST(Cparser, AnEntryErrorEndsTheRunAfterPartOfTheSource) {
  model_dir dir;
  dir.write("m.mod", "MODEL > m ENDOG > x EQUATION > e EQ > x*a = a*b\nEND\n");
  const program_run c = dir.run(CPARSER_PATH, {"m.mod"});
  EXPECT_EQ(c.status, 1);
  EXPECT_TRUE(c.err.ends_with("No errors found.\nError in equation 1: No variable in term.\n")) << c.err;
  EXPECT_TRUE(c.out.ends_with("  (*g)[0] = (*g)[0] + (1*a);\n")) << c.out;
}

TEST(Namecheck, PrintsTheDataFileNameOfTheBuiltInModel) {
  model_dir dir;
  // No file called "ignored" exists in the folder, so a program that tried to open its argument
  // would not give this result. The name goes to standard error and no file is created.
  const program_run r = dir.run(NAMECHECK_PATH, {"ignored"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "realc2_zem_data.m\nParser has finished running.\n");
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(files_in(dir.path()).empty());
}

}  // namespace
