/*
 * Runs yyparse with a scanner sharing its parse_state, adding a general message only when
 * failure_reported is unset.
 */
#include "model_language.h"

#include "model_scanner.h"

bool parse_model(std::FILE* input, model_record& record, const parse_options& options) {
  parse_state state(record, input, options);
  token_scanner scanner(state);
  if (yyparse(state, scanner.handle()) == 0) return true;
  if (!state.failure_reported) std::fputs("Model didn't parse.\n", stderr);
  return false;
}
