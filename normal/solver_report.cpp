/*
 * Builds the line that reports a solver failure, with its numbers laid out as list-directed
 * output. Each number is first padded to its field, then trimmed on the right only, so the leading
 * blanks stay in the message. Reals take a fixed or an exponent form depending on their size.
 */
#include "solver_report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int integer_width = 12;
constexpr int real_width = 24;
constexpr int significant_digits = 15;
constexpr int fixed_width = 19;     // the fixed form leaves the exponent's 4 places ...
constexpr int exponent_blanks = 5;  // ... and one more blank at the end

// Text wider than the field is returned whole, never cut.
std::string right_aligned(const std::string& text, int width) {
  const int pad = width - int(text.size());
  return pad > 0 ? std::string(std::size_t(pad), ' ') + text : text;
}

std::string exponent_form(double value) {
  char mantissa[64];
  std::snprintf(mantissa, sizeof mantissa, "%.*E", significant_digits, value);
  // snprintf writes at least two exponent digits; list-directed output always writes three.
  std::string text(mantissa);
  const std::size_t e = text.find('E');
  // atoi starts after the E and takes the sign along, so E+00 is rewritten as E+000.
  const int exponent = std::atoi(text.c_str() + e + 1);
  char tail[16];
  std::snprintf(tail, sizeof tail, "E%c%03d", exponent < 0 ? '-' : '+', std::abs(exponent));
  return right_aligned(text.substr(0, e) + tail, real_width);
}

}  // namespace

std::string list_directed_integer(int value) {
  char text[32];
  std::snprintf(text, sizeof text, "%*d", integer_width, value);
  return text;
}

std::string list_directed_real(double value) {
  if (std::isnan(value)) return right_aligned("NaN", real_width);
  if (std::isinf(value)) return right_aligned(value < 0 ? "-Infinity" : "Infinity", real_width);
  // Zero would otherwise pass the exponent test below and take the fixed form.
  if (value == 0.0) return exponent_form(value);

  // The decimal exponent after rounding to 15 significant digits decides the form.
  char rounded[64];
  std::snprintf(rounded, sizeof rounded, "%.*e", significant_digits - 1, value);
  const int exponent = std::atoi(std::strchr(rounded, 'e') + 1);
  if (exponent < -1 || exponent >= significant_digits) return exponent_form(value);

  const int digits_before_point = exponent + 1;  // 0 for 0.1 <= |value| < 1
  char fixed[64];
  // For 1.0 the exponent is 0, so 14 decimals follow the point: 16 characters, padded to 19, then
  // 5 blanks make 24.
  std::snprintf(fixed, sizeof fixed, "%.*f", significant_digits - digits_before_point, value);
  return right_aligned(fixed, fixed_width) + std::string(exponent_blanks, ' ');
}

std::string trim_trailing_blanks(const std::string& text) {
  const std::size_t last = text.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

// The line ends in a carriage return, without a newline.
std::string solver_error_line(int status, double bound) {
  return "The distribution library encountered an error. Status is " +
         trim_trailing_blanks(list_directed_integer(status)) + " and Bound is " +
         trim_trailing_blanks(list_directed_real(bound)) + "\r";
}
