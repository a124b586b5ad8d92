/*
 * Scans for the NUL, so text must be non-null and terminated.
 */
#include "string_length.h"

int string_length(const char* text) {
  int length = 0;
  while (text[length] != '\0') ++length;
  return length;
}
