// The last steps of the model solution: the auxiliary conditions from the Schur basis of the
// large roots, and the reduced form they determine.
#pragma once

#include "operand.h"

// Rows iq+1..qrows of qmat (all four members) := the transposes of the last qrows − iq columns
// of wmat, placed at the columns js(1..ia). Writes nothing when iq ≥ qrows, when ia = 0, or when
// wmat has fewer than qrows − iq columns (then the solution is not unique and qmat is not used).
void COPY_W_DV(double* qmat, double* qmatd0, double* qmatd, double* qmatdd, int qrows, int qcols, const double* wmat,
               const double* wmatd0, const double* wmatd, const double* wmatdd, int ia, int iq, const int* js,
               int nbdirs, int nbdirs0);

// The same, clearing the marks of the elements written in qmat_known (qrows × qcols flags of
// elements known to hold +0.0 in every member; empty: none).
void COPY_W_DV(double* qmat, double* qmatd0, double* qmatd, double* qmatdd, int qrows, int qcols, const double* wmat,
               const double* wmatd0, const double* wmatd, const double* wmatdd, int ia, int iq, const int* js,
               int nbdirs, int nbdirs0, dv::ZeroMask& qmat_known);

// cofb := −QR⁻¹·QL with QL, QR the left and right neq-column blocks of qmat, with companions.
// info: 0; k > 0 when −QR has an exactly zero pivot k (cofb then holds QL); −1 when work storage
// cannot be acquired (then cofbdd is zero).
void reduced_form_d(const double* qmat, const double* qmatd0, const double* qmatd, const double* qmatdd, int qrows,
                    int qcols, int neq, double* cofb, double* cofbd0, double* cofbd, double* cofbdd, int& info,
                    int nbdirs, int nbdirs0);

// The same for a caller that knows which elements of qmat hold +0.0 in every member (qmat_known,
// qrows × qcols flags; empty: none): those are not read.
void reduced_form_d(const double* qmat, const double* qmatd0, const double* qmatd, const double* qmatdd, int qrows,
                    int qcols, int neq, double* cofb, double* cofbd0, double* cofbd, double* cofbdd, int& info,
                    int nbdirs, int nbdirs0, const dv::ZeroMask& qmat_known);
