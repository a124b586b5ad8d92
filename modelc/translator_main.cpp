#include "translator_main.h"

#include <cstdio>
#include <new>

#include "front_end.h"
#include "output_files.h"

int translator_main(int argc, char* argv[], const translator& program) {
  try {
    parse_options options;
    options.reserved = program.reserved;
    front_end_result checked = run_front_end(argc, argv, options);
    if (!checked.record) return checked.exit_status;
    // What the parse wrote to standard output (characters outside the language) must have arrived
    // before anything is translated.
    if (!finish_standard_output()) return 1;
    const int status = program.back_end(*checked.record);
    checked.record.reset();
    if (status != 0) return status;
  } catch (const std::bad_alloc&) {
    print_internal_error(2);
    return 1;
  }
  std::fputs(program.final_message, stderr);
  return 0;
}
