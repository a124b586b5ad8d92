// The entry routine that mparser and cparser share; they differ in the back end and the final line.
#pragma once

#include "model_record.h"

// A back end writes the translation of a checked model and returns the exit status of the run.
using translator_back_end = int (*)(const model_record& record);

// From the command line (exactly one argument, the model file) through the parse, the expansion and the
// checks to the back end; then final_message on standard error. Returns the program's exit status.
int translator_main(int argc, char* argv[], translator_back_end back_end, const char* final_message);
