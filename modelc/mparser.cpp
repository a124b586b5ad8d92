// mparser: translates a model file into <name>_zem_data.m and <name>_zem_matrices.m.
#include "matlab_writer.h"
#include "translator_main.h"

int main(int argc, char* argv[]) {
  return translator_main(argc, argv, {write_matlab_files, &matlab_reserved_names, "\nParser has finished running.\n"});
}
