// What the scanner and the parser share while one model file is read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "model_record.h"

typedef void* yyscan_t;

// A match of this many characters or more is refused by the scanner.
inline constexpr int scanner_token_limit = 512;

// Storage for one of the parser's two stacks once it has outgrown its initial room.
class stack_store {
 public:
  // Moves the used_bytes in use at stack into a block of new_bytes; none when that cannot be acquired
  // (the old contents then stay where they were).
  void* resize(const void* stack, std::size_t used_bytes, std::size_t new_bytes);

 private:
  std::unique_ptr<std::max_align_t[]> block_;
};

// Names that a parameter may not take because the generated code of one target language uses them
// for itself or reserves them.
struct reserved_names {
  const char* language;  // in the message, e.g. "C"
  std::span<const std::string_view> names;
  // Also every name that begins with two underscores or with an underscore and a capital letter,
  // the names the language keeps for its implementations.
  bool implementation_names = false;

  bool holds(std::string_view name) const;
};

struct parse_options {
  // Largest number of entries either parser stack may grow to; beyond it, as when storage cannot be
  // acquired, the parse fails with "yacc stack overflow". The default only keeps the byte counts of
  // the stacks far from overflowing; in practice storage runs out first.
  std::ptrdiff_t max_stack_entries = std::numeric_limits<std::ptrdiff_t>::max() / 64;
  // Refused as parameter names; none when not set.
  const reserved_names* reserved = nullptr;
};

struct parse_state {
  parse_state(model_record& target, std::FILE* file, const parse_options& opts = {})
      : record(target), input(file), options(opts) {}

  model_record& record;
  std::FILE* input;
  parse_options options;
  bool input_ended = false;  // end of file or a NUL byte seen

  // Counters of the parse; the record receives neq, nlag, nlead and np only once the whole model
  // has been recognised.
  int equation_count = 0;
  int nvar = 0;
  int largest_lag = 0;
  int largest_lead = 0;
  int parameter_count = 0;

  int error_count = 0;
  bool failure_reported = false;

  // Texts of the NAME, INTEGER and REAL tokens; token values point into it.
  std::deque<std::string> texts;

  stack_store state_stack;
  stack_store value_stack;
};

// The scanner's input: the model file read as text (CR LF reads as LF); a NUL byte ends it.
std::size_t read_model_text(parse_state& state, char* buffer, std::size_t capacity);
