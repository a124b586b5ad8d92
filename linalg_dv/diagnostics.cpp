/*
 * Writes each diagnostic line through C stdio and flushes before returning.
 */
#include "diagnostics.h"

#include <cstdio>

void diag_line(const char* text) {
  std::fputs(" ", stdout);
  std::fputs(text, stdout);
  std::fputs("\r\n", stdout);
  std::fflush(stdout);
}

void diag_empty_line() { diag_line(""); }
