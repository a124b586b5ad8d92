// cparser: translates a model file into C source for a MATLAB extension module, on standard output.
#include "c_writer.h"
#include "output_files.h"
#include "translator_main.h"

namespace {

int write_c_source_to_standard_output(const model_record& record) {
  const int status = write_c_source(record);
  if (status == 0 && !finish_standard_output()) return 1;
  return status;
}

}  // namespace

int main(int argc, char* argv[]) {
  return translator_main(argc, argv,
                         {write_c_source_to_standard_output, &c_reserved_names, "\nMain has finished running.\n"});
}
