/* Grammar of the model language and the actions that fill the model record. */

%code requires {
#include "parse_state.h"
}

%code provides {
int yylex(YYSTYPE* yylval_param, yyscan_t yyscanner);
void yyerror(parse_state& state, yyscan_t scanner, const char* message);
}

%{
#include <cstdio>
#include <cstdlib>
#include <string>

#include "model_parser.hpp"
#include "parser_actions.h"

/* Both stacks start with room for 150 entries and double whenever they are full. */
#define YYINITDEPTH 150
#define yyoverflow(message, states, state_bytes, values, value_bytes, size)                      \
  do {                                                                                         \
    if (!grow_parser_stacks(state, states, state_bytes, values, value_bytes, size)) {          \
      yyerror(state, scanner, "yacc stack overflow");                                          \
      YYABORT;                                                                                 \
    }                                                                                          \
  } while (0)
%}

%define api.pure full
%define api.token.prefix {T}
%parse-param {parse_state& state} {yyscan_t scanner}
%lex-param {yyscan_t scanner}

%union {
  const std::string* text;
  expr_node* node;
  int code;
}

%token MODEL EQUATION EQ EQTYPE ENDOG GT _DATA _NOTD _DTRM IMPOSED STOCH LAG ELAG LEAD END
%token EQUALS COMMA LPAREN RPAREN POWER DIVIDE PLUS TIMES MINUS
%token <text> NAME REAL INTEGER

%type <node> expr
%type <code> var_type opt_var_type eq_type
%type <text> opt_delay

%destructor { delete $$; } <node>

%left PLUS MINUS
%left TIMES DIVIDE
%right POWER
%left UMINUS

%%

model_file
  : model { if (!finish_model(state, scanner)) YYABORT; }
  ;

model
  : MODEL GT NAME ENDOG GT var_list eq_list END { state.record.modname = *$3; }
  ;

var_list
  : var_decl
  | var_list var_decl
  ;

var_decl
  : NAME opt_delay opt_var_type { if (!declare_variable(state, scanner, *$1, $2, $3)) YYABORT; }
  ;

opt_delay
  : %empty { $$ = nullptr; }
  | INTEGER { $$ = $1; }
  ;

opt_var_type
  : %empty { $$ = 0; }
  | var_type { $$ = $1; }
  ;

var_type
  : _DATA { $$ = 0; }
  | _NOTD { $$ = 1; }
  | _DTRM { $$ = 2; }
  ;

eq_list
  : equation
  | eq_list equation
  ;

equation
  : EQUATION GT NAME EQTYPE GT eq_type EQ GT expr EQUALS expr
      { if (!store_equation(state, scanner, *$3, $6, node_ptr($9), node_ptr($11))) YYABORT; }
  | EQUATION GT NAME EQ GT expr EQUALS expr
      { if (!store_equation(state, scanner, *$3, 0, node_ptr($6), node_ptr($8))) YYABORT; }
  ;

eq_type
  : IMPOSED { $$ = 1; }
  | STOCH { $$ = 0; }
  ;

expr
  : NAME { if (!($$ = name_node(state, scanner, *$1).release())) YYABORT; }
  | LAG LPAREN NAME COMMA INTEGER RPAREN
      { if (!($$ = operator_node(state, scanner, lag_operator, *$3, $5).release())) YYABORT; }
  | LAG LPAREN NAME RPAREN
      { if (!($$ = operator_node(state, scanner, lag_operator, *$3, nullptr).release())) YYABORT; }
  | ELAG LPAREN NAME COMMA INTEGER RPAREN
      { if (!($$ = operator_node(state, scanner, elag_operator, *$3, $5).release())) YYABORT; }
  | ELAG LPAREN NAME RPAREN
      { if (!($$ = operator_node(state, scanner, elag_operator, *$3, nullptr).release())) YYABORT; }
  | LEAD LPAREN NAME COMMA INTEGER RPAREN
      { if (!($$ = operator_node(state, scanner, lead_operator, *$3, $5).release())) YYABORT; }
  | LEAD LPAREN NAME RPAREN
      { if (!($$ = operator_node(state, scanner, lead_operator, *$3, nullptr).release())) YYABORT; }
  | REAL { if (!($$ = constant_node(state, scanner, *$1).release())) YYABORT; }
  | INTEGER { if (!($$ = constant_node(state, scanner, *$1).release())) YYABORT; }
  | expr PLUS expr { $$ = make_sum_node(node_ptr($1), node_ptr($3)).release(); }
  | expr MINUS expr { $$ = difference_node(node_ptr($1), node_ptr($3)).release(); }
  | expr TIMES expr { $$ = make_product_node(node_ptr($1), node_ptr($3)).release(); }
  | expr DIVIDE expr { $$ = quotient_node(node_ptr($1), node_ptr($3)).release(); }
  | expr POWER expr { $$ = make_power_node(node_ptr($1), node_ptr($3)).release(); }
  | LPAREN expr RPAREN { $$ = $2; }
  | MINUS expr %prec UMINUS { $$ = negation_node(node_ptr($2)).release(); }
  ;

%%

void yyerror(parse_state& state, yyscan_t, const char* message)
{
  ++state.error_count;
  state.failure_reported = true;
  std::fprintf(stderr, "[Error %d] ", state.error_count);
  std::fprintf(stderr, "%s\n", message);
}
