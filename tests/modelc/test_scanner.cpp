// The scanner on its own: token rules with longest match and earlier-rule tie-break, the echo, the
// characters that match no rule, text-mode reading, the end of input and the token limit.
#include <map>

#include "model_scanner.h"
#include "modelc_testing.h"

using namespace modelc_testing;

namespace {

// Lookups use at(), so a token kind missing from this table throws instead of passing unnoticed.
const std::map<int, std::string> token_names = {
    {TMODEL, "MODEL"},   {TEQUATION, "EQUATION"}, {TEQ, "EQ"},           {TEQTYPE, "EQTYPE"}, {TENDOG, "ENDOG"},
    {TGT, "GT"},         {T_DATA, "_DATA"},       {T_NOTD, "_NOTD"},     {T_DTRM, "_DTRM"},   {TIMPOSED, "IMPOSED"},
    {TSTOCH, "STOCH"},   {TLAG, "LAG"},           {TELAG, "ELAG"},       {TLEAD, "LEAD"},     {TEND, "END"},
    {TEQUALS, "EQUALS"}, {TCOMMA, "COMMA"},       {TLPAREN, "LPAREN"},   {TRPAREN, "RPAREN"}, {TPOWER, "POWER"},
    {TDIVIDE, "DIVIDE"}, {TPLUS, "PLUS"},         {TTIMES, "TIMES"},     {TMINUS, "MINUS"},   {TNAME, "NAME"},
    {TREAL, "REAL"},     {TINTEGER, "INTEGER"},   {TYYerror, "refused"},
};

struct scan_result {
  std::string tokens;  // "KIND" or "KIND:text", separated by blanks
  std::string out;
  std::string err;
};

// Runs one scanner over the bytes until the input ends or a token is refused. The captures start
// before the scanner exists and are read after the inner block has destroyed it, so they cover
// everything it writes in its lifetime.
scan_result scan(const std::string& bytes) {
  scan_result result;
  model_record record;
  file_ptr file = text_file(bytes);
  parse_state state(record, file.get());
  stream_capture out(1), err(2);
  {
    token_scanner scanner(state);
    YYSTYPE value{};
    // The scanner returns 0 at the end of the input.
    for (int token; (token = scanner.next(value)) != 0;) {
      if (!result.tokens.empty()) result.tokens += ' ';
      result.tokens += token_names.at(token);
      // Only names and numbers have a text to show; value.text is not touched for other kinds.
      if (token == TNAME || token == TREAL || token == TINTEGER) result.tokens += ":" + *value.text;
      // Nothing after a refused token is scanned, so in the limit cases the y behind the overlong
      // name never appears.
      if (token == TYYerror) break;
    }
  }
  result.err = err.text();
  result.out = out.text();
  return result;
}

}  // namespace

TEST(Scanner, TokenRules) {
  // Longest match explains the splits: *** gives ** and then *, and 1.5.2 gives 1.5 and then .2.
  // An exponent needs a digit, so 1e+ falls back to the integer 1, the name e and a plus. A sign
  // is never part of a number, and 007 keeps its zeros because the text is passed on as written.
  const std::pair<const char*, const char*> cases[] = {
      {"MODEL EQUATION EQ EQTYPE ENDOG >", "MODEL EQUATION EQ EQTYPE ENDOG GT"},
      {"_DATA _NOTD _DTRM IMPOSED STOCH", "_DATA _NOTD _DTRM IMPOSED STOCH"},
      {"LAG ELAG LEAD END", "LAG ELAG LEAD END"},
      {"=,()^**/+*-", "EQUALS COMMA LPAREN RPAREN POWER POWER DIVIDE PLUS TIMES MINUS"},
      {"***", "POWER TIMES"},
      // a keyword wins only when the longest match is exactly the keyword
      {"EQUATIONS ENDX LAG2 END.1 EQ1 _DATAX", "NAME:EQUATIONS NAME:ENDX NAME:LAG2 NAME:END.1 NAME:EQ1 NAME:_DATAX"},
      {"model Lag end", "NAME:model NAME:Lag NAME:end"},
      {"x.y _a1 _ a..b", "NAME:x.y NAME:_a1 NAME:_ NAME:a..b"},
      {"12", "INTEGER:12"},
      {"12. .5 1.e-3 1E5 1.5e+2 007", "REAL:12. REAL:.5 REAL:1.e-3 REAL:1E5 REAL:1.5e+2 INTEGER:007"},
      {"1.5.2", "REAL:1.5 REAL:.2"},
      {"-3", "MINUS INTEGER:3"},
      {"1e 1e+ 2x", "INTEGER:1 NAME:e INTEGER:1 NAME:e PLUS INTEGER:2 NAME:x"},
      {"LAG(x,2)", "LAG LPAREN NAME:x COMMA INTEGER:2 RPAREN"},
      {"x\ty\nz  ", "NAME:x NAME:y NAME:z"},
  };
  for (const auto& [text, tokens] : cases) {
    const scan_result result = scan(text);
    EXPECT_EQ(result.tokens, tokens) << "input '" << text << "'";
    EXPECT_EQ(result.err, text) << "the echo is the input text";
    EXPECT_EQ(result.out, "");
  }
}

TEST(Scanner, CharactersOutsideTheRules) {
  struct stream_case {
    std::string input, tokens, out, err;
  };
  // An ASCII character that matches no rule moves from the echo to standard output, while bytes
  // from 0x80 up vanish from both. Only the carriage return directly before a line feed is
  // dropped, so \r\r\n still leaves one. The literal with \xa9 is split because the c and d after
  // it would be read as further hex digits, and the text with a NUL needs its explicit length of 5
  // to reach past it.
  const stream_case cases[] = {
      {"a;b", "NAME:a NAME:b", ";", "ab"},
      {"x # [y]", "NAME:x NAME:y", "#[]", "x  y"},
      {"a\rb", "NAME:a NAME:b", "\r", "ab"},  // a lone carriage return is no white space
      {"ab\xc3\xa9"
       "cd \x80",
       "NAME:ab NAME:cd", "", "abcd "},               // skipped silently, yet it splits
      {"a\r\nb\r\n", "NAME:a NAME:b", "", "a\nb\n"},  // CR LF reads as LF
      {"a\r\r\nb", "NAME:a NAME:b", "\r", "a\nb"},
      {std::string("x\0y z", 5), "NAME:x", "", "x"},  // NUL ends the input
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    const scan_result result = scan(c.input);
    EXPECT_EQ(result.tokens, c.tokens) << "input '" << c.input << "'";
    EXPECT_EQ(result.out, c.out) << "input '" << c.input << "'";
    EXPECT_EQ(result.err, c.err) << "input '" << c.input << "'";
  }
}

TEST(Scanner, TokenLimit) {
  // 1 + 510 characters, the longest token accepted; one more letter makes 512 and is refused.
  const std::string name511 = "n" + std::string(510, 'a');
  const std::string too_long = "Input string too long, limit 512\n";
  struct limit_case {
    std::string input, tokens, out, err;
  };
  // The limit applies to a single match of any kind. A run of white space is one match: 511 blanks
  // pass, but 300 line feeds and 212 tabs make 512 and are refused. The message goes to standard
  // output, and the refused text is missing from the echo.
  const limit_case cases[] = {
      {name511 + " ", "NAME:" + name511, "", name511 + " "},
      {"x " + name511 + "b y", "NAME:x refused", too_long, "x "},
      {std::string(511, '7'), "INTEGER:" + std::string(511, '7'), "", std::string(511, '7')},
      {std::string(512, '7'), "refused", too_long, ""},
      {"1." + std::string(510, '5'), "refused", too_long, ""},
      {"a" + std::string(511, ' ') + "b", "NAME:a NAME:b", "", "a" + std::string(511, ' ') + "b"},
      {"a" + std::string(300, '\n') + std::string(212, '\t') + "b", "NAME:a refused", too_long, "a"},
  };
  for (const auto& c : cases) {
    const scan_result result = scan(c.input);
    EXPECT_EQ(result.tokens, c.tokens) << "input of " << c.input.size() << " characters";
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
  }
}
