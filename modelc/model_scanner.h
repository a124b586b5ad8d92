// The scanner of the model language, one token at a time.
#pragma once

#include "model_parser.hpp"
#include "parse_state.h"

// Owns one scanner reading state.input; next() is yylex. A refused token (too long) comes back as
// TYYerror after its message; the end of the input as 0.
class token_scanner {
 public:
  explicit token_scanner(parse_state& state);
  ~token_scanner();
  token_scanner(const token_scanner&) = delete;
  token_scanner& operator=(const token_scanner&) = delete;

  int next(YYSTYPE& value);
  yyscan_t handle() const { return handle_; }

 private:
  yyscan_t handle_ = nullptr;
};
