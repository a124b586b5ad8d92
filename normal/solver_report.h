// The line printed when NORMAL_CDF_SOLVE rejects its input, with the list-directed number texts
// that it is made of.
#pragma once

#include <string>

// An integer as list-directed output writes it: right-aligned in a field of 12 characters.
std::string list_directed_integer(int value);

// A double as list-directed output writes it: a field of 24 characters in G form with 15
// significant digits. 0.1 <= |value| < 1e15 is written in fixed form, right-aligned in 19 characters
// and followed by 5 blanks; zero and every other value in exponent form, one digit before the point,
// 15 after it and a three-digit exponent ("0.000000000000000E+000"), right-aligned in 24 characters.
std::string list_directed_real(double value);

// The text cut after its last non-blank character; leading blanks stay.
std::string trim_trailing_blanks(const std::string& text);

// "The distribution library encountered an error. Status is <status> and Bound is <bound>\r",
// each number in its list-directed text cut after its last non-blank.
std::string solver_error_line(int status, double bound);
