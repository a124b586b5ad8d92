// Exact and numeric shifts of the model solution: rows of the work matrix hw whose lead block is
// zero (exactly, or in a singular direction of the lead block) become auxiliary conditions in qmat
// and are shifted one block to the right.
#pragma once

void exact_shift(double* hw, double* hwd0, double* hwd, double* hwdd, double* qmat, double* qmatd0, double* qmatd,
                 double* qmatdd, int& iq, int qrows, int qcols, int neq, int& nexact, int nbdirs, int nbdirs0);

void NUMERIC_SHIFT(double* hw, double* hwd0, double* hwd, double* hwdd, double* qmat, double* qmatd0, double* qmatd,
                   double* qmatdd, int& iq, int qrows, int qcols, int neq, double condn, int& nnumeric, int nbdirs,
                   int nbdirs0);
