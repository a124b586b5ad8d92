// Diagnostic lines of the numerical routines: one blank, the text, carriage return and line
// feed, straight to the process's standard output (not through the host's printing).
#pragma once

void diag_line(const char* text);
// An empty diagnostic line: a single blank, then CR LF.
void diag_empty_line();
