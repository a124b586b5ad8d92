// Solution of the one-lag, one-lead model H_lag·x(t−1) + H_cur·x(t) + H_lead·x(t+1) = 0 for its
// reduced form x(t) = cofb·x(t−1), with first and mixed second derivatives.
#pragma once

#include <cstddef>

#include "operand.h"
#include "work_storage.h"

void ZEM_DV_DV(const double* hmat, const double* hmatd0, const double* hmatd, const double* hmatdd, int neq, int nlag,
               int nlead, double* cofb, double* cofbd0, double* cofbd, double* cofbdd, double condn, double uprbnd,
               int& info, int nbdirs, int nbdirs0);

// The same for a caller that knows which elements of hmat hold +0.0 in every member: those that
// hmat_known marks as zeros (neq × 3·neq flags; an empty mask marks none) are not read. The results
// are those of the call above, bit for bit.
void ZEM_DV_DV(const double* hmat, const double* hmatd0, const double* hmatd, const double* hmatdd, int neq, int nlag,
               int nlead, double* cofb, double* cofbd0, double* cofbd, double* cofbdd, double condn, double uprbnd,
               int& info, int nbdirs, int nbdirs0, const dv::ZeroMask& hmat_known);

// The work storage one ZEM_DV_DV call for neq equations and these direction counts holds at once,
// in bytes (its own, and that of the routines it calls): with Extent::most the most any data can
// make it hold (the counts the data decide, such as the rows shifted per round, the order of the
// essential companion matrix and its stable roots, taken at the values that need the most); with
// Extent::least what every call holds at once whatever the data.
std::size_t zem_dv_dv_work_bytes(int neq, int nbdirs, int nbdirs0, work::Extent e = work::Extent::most);
