// The companion matrix of the one-lag, one-lead model and the search for its inessential lags.
#pragma once

#include "operand.h"
#include "sparing_storage.h"

// amat (qcols × qcols, qcols = 2·neq) maps (x(t−1); x(t)) to (x(t); x(t+1)): rows 1..neq hold
// [0 I] with zero companions, rows neq+1..qcols hold C = −H_right⁻¹·H_left with companions, where
// H_left = hw(:, 1..qcols) and H_right = hw(:, qcols+1..qcols+neq). ia = the number of essential
// columns, js(1..ia) their numbers in ascending order. Without its work storage BUILD_A writes
// its line and leaves ia and js unwritten (and, when the first acquisition fails, amat and
// amatd too, with amatd0 and amatdd zero). No status is reported.
void BUILD_A(const double* hw, const double* hwd0, const double* hwd, const double* hwdd, int qcols, int neq,
             double* amat, double* amatd0, double* amatd, double* amatdd, int& ia, int* js, int nbdirs, int nbdirs0);

// What a caller reads of amat's companions: all of them, or only those of its essential block
// amat(js, js), the driver's case (it gathers that block and reads nothing else of amat). The values
// are formed in full either way, since the search for the inessential columns reads them all.
enum class AmatReads { all, essential_block };

// The same for a caller whose amat holds +0.0 in every member (storage just acquired, as the
// driver's is): rows 1..neq are then not read before they are written. With
// AmatReads::essential_block the companions outside amat(js, js) are left as they were (and when the
// flags of the search cannot be had, all of them).
void BUILD_A(const double* hw, const double* hwd0, const double* hwd, const double* hwdd, int qcols, int neq,
             double* amat, double* amatd0, double* amatd, double* amatdd, int& ia, int* js, int nbdirs, int nbdirs0,
             sparing::Target amat_target, AmatReads reads = AmatReads::all);

// What becomes of hw: kept as it came, or, for a caller that does not read it after the call (the
// driver's), H_right factored where it stands instead of in a copy (the block then holds its factors).
enum class HwAfter { kept, not_read };

// The same as the overload above, hw as `after` says. With hw_known, its zeros (neq × 3·neq flags;
// empty: none) are elements of hw that hold +0.0 in every member: those of H_left are not read.
void BUILD_A(double* hw, double* hwd0, double* hwd, double* hwdd, int qcols, int neq, double* amat, double* amatd0,
             double* amatd, double* amatdd, int& ia, int* js, int nbdirs, int nbdirs0, sparing::Target amat_target,
             AmatReads reads, HwAfter after, const dv::ZeroMask* hw_known = nullptr);

// One pass of the search: each column j not yet flagged whose absolute sum over the rows not yet
// flagged is at most tol is flagged (flag is indexed by row and column number alike, so it has
// max(m, n) entries) and counted. A NaN sum never flags.
void MARK_ZERO_COLUMNS(const double* a, int m, int n, double tol, bool* flag, int& count);
