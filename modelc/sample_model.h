// A six-equation model built by hand, without the parser.
#pragma once

#include "model_record.h"

// Fills the record with the model PLOVMOD: variables PI, WDOT, RHO, V, F, ONE; parameters LAMBDA,
// CRHO, RHOBAR, ALPHAPI, PIBAR; one lag and one lead. The trees are as the parser builds them before
// expansion. A seventh equation slot, beyond neq, holds a deeply nested expression over the
// current values A to R, set equal to 0. Returns the record.
model_record& build_sample_model(model_record& record);
