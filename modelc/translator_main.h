// The entry routine that mparser and cparser share; they differ in the back end, in the names their
// generated code keeps for itself, and in the final line.
#pragma once

#include "model_record.h"
#include "parse_state.h"

// A back end writes the translation of a checked model and returns the exit status of the run.
using translator_back_end = int (*)(const model_record& record);

struct translator {
  translator_back_end back_end;
  const reserved_names* reserved;  // refused as parameter names
  const char* final_message;
};

// From the command line (exactly one argument, the model file) through the parse, the expansion and the
// checks to the back end; then the final message on standard error. Returns the program's exit status.
// When standard output could not take what the parse wrote to it, the run ends before the back end.
// Storage that runs out ends the run with "ERROR: Cannot allocate memory." and exit status 1.
int translator_main(int argc, char* argv[], const translator& program);
