/*
 * Takes the program from its arguments to an expanded, checked model record, or to exit status 1.
 * Each stage runs only if the one before succeeded, and expansion must precede check_errors, which
 * examines the expanded sides. The caller owns the record returned.
 */
#include "front_end.h"

#include <cstdio>
#include <cstdlib>
#include <new>

#include "model_checks.h"
#include "model_language.h"

namespace {

front_end_result end_run() { return {nullptr, 1}; }

std::unique_ptr<model_record> acquire_record() {
  std::unique_ptr<model_record> record(new (std::nothrow) model_record);
  if (!record) {
    print_internal_error(2);
    std::exit(1);
  }
  return record;
}

// Closes the model file however the parse ends.
struct file_closer {
  // unique_ptr calls this only for a non-null pointer, so a failed fopen never reaches fclose.
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

front_end_result run_front_end(int argc, char* argv[], const parse_options& options) {
  std::unique_ptr<model_record> record = acquire_record();
  if (argc != 2) {
    std::fputs("You must supply the filename of the model.\n", stderr);
    return end_run();
  }
  std::unique_ptr<std::FILE, file_closer> file(std::fopen(argv[1], "r"));
  if (!file) {
    std::fprintf(stderr, "Can't open file %s.\n", argv[1]);
    return end_run();
  }
  if (!parse_model(file.get(), *record, options)) return end_run();
  file.reset();

  expand_model(*record);
  const int errors = check_errors(*record);
  report_error_count(errors);
  if (errors > 0) return end_run();
  return {std::move(record), 0};
}
