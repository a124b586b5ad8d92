// The common first half of mparser and cparser: from the command line to a checked model.
#pragma once

#include <memory>

#include "model_record.h"
#include "parse_state.h"

struct front_end_result {
  std::unique_ptr<model_record> record;  // none when the run must end
  int exit_status = 0;                   // 1 when the run must end, 0 otherwise
};

// Takes the program's arguments: exactly one, the model file. Parses the file (echoing it to standard
// error), expands both sides of every equation and runs the linearity checks, writing every message
// on the way ("No errors found." on success). The back end runs on the record returned; when none
// is returned the program ends with exit_status. The options go to the parse.
front_end_result run_front_end(int argc, char* argv[], const parse_options& options = {});
