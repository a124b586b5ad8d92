// Length of a terminated text.
#pragma once

// The number of characters before the terminator.
int string_length(const char* text);
