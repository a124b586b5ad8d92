#include "translator_main.h"

#include <cstdio>

#include "front_end.h"

int translator_main(int argc, char* argv[], translator_back_end back_end, const char* final_message)
{
  front_end_result checked = run_front_end(argc, argv);
  if (!checked.record) return checked.exit_status;
  const int status = back_end(*checked.record);
  checked.record.reset();
  if (status != 0) return status;
  std::fputs(final_message, stderr);
  return 0;
}
