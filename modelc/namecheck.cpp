// namecheck: shows how the translator forms the data-file name of the built-in model name.
#include <cstdio>
#include <string>

#include "matlab_writer.h"

int main() {
  std::string lname = "REALC2";
  lowercase_string(lname);
  std::fprintf(stderr, "%s", lname.c_str());
  std::fprintf(stderr, "%s", "_zem_data.m");
  std::fputs("\nParser has finished running.\n", stderr);
  return 0;
}
