// Reading a model file into the model record.
#pragma once

#include <cstdio>

#include "model_record.h"
#include "parse_state.h"

// Parses the model text of input into record. False when the model was refused; the reason has then
// been written (a "[Error 1] " line on standard error, or the scanner's message on standard output).
bool parse_model(std::FILE* input, model_record& record, const parse_options& options = {});
