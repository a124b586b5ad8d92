// cparser: translates a model file into C source for a MATLAB extension module, on standard output.
#include "c_writer.h"
#include "translator_main.h"

namespace {

int write_c_source_to_standard_output(const model_record& record)
{
  return write_c_source(record);
}

}  // namespace

int main(int argc, char* argv[])
{
  return translator_main(argc, argv, write_c_source_to_standard_output,
                         "\nMain has finished running.\n");
}
