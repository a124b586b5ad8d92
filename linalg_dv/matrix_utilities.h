// Small whole-array matrix routines in the quadruple convention. Arrays have no leading
// dimension: an m × n argument occupies exactly m·n consecutive reals. Nothing is checked;
// sizes and counts of zero or less do nothing. No output may share storage with an input.
#pragma once

#include "operand.h"

// A := identity of order n.
void EYE(double* a, int n);
// A := identity, Ad (nd, n, n) := 0.
void EYE_D(double* a, double* ad, int n, int nd);
// X := identity with zero companions.
void EYE_DV_DV(double* x, double* xd0, double* xd, double* xdd, int n, int nbdirs, int nbdirs0);
// C (ma·mb × na·nb) := A ⊗ B.
void KRON(const double* a, int ma, int na, const double* b, int mb, int nb, double* c);
// C (n × m) := A (n × kk) · B (kk × m) with companions by the product rule.
void MATMUL_DV_DV(const double* a, const double* ad0, const double* ad, const double* add, int n, int kk,
                  const double* b, const double* bd0, const double* bd, const double* bdd, int m, double* c,
                  double* cd0, double* cd, double* cdd, int nbdirs, int nbdirs0);
// B (n × m) := A (m × n) transposed, with one derivative array of nd directions.
void TRANSPOSE_D(const double* a, const double* ad, int m, int n, double* b, double* bd, int nd);
// Y (n × m) := X (m × n) transposed, all four members.
void TRANSPOSE_DV_DV(const double* x, const double* xd0, const double* xd, const double* xdd, int m, int n, double* y,
                     double* yd0, double* yd, double* ydd, int nbdirs, int nbdirs0);

namespace dv {
// MATMUL_DV_DV on operands: C (a.rows × b.cols) := A (a.rows × a.cols) · B (a.cols × b.cols), each
// read and written through its leading dimension. What a and b know of their zeros (null: found
// here) lets a known zero be skipped where the other operand is known finite. c.known, when given,
// receives the elements of C to which no term contributed (left unwritten when its zeros_unwritten
// is set: the caller then reads C only through that mask) and whether the elements formed are
// finite. Only the elements c reads are formed (c.known marks the others). With scratch lent (see
// ProductScratch) it acquires none of its own.
void matmul(const Operand& a, const Operand& b, const Result& c, const Dirs& k, ProductScratch* scratch = nullptr);
// C := D − A·B with a and b as in matmul (d has C's rows and columns); the values are those of the
// product followed by the difference, without storing the product. Only the elements c reads are
// formed; c.known, when given, receives the zeros of C where it is formed (the others are marked as
// unstored zeros) and whether the elements formed are finite. scratch as in matmul.
void matmul_subtract(const Operand& d, const Operand& a, const Operand& b, const Result& c, const Dirs& k,
                     ProductScratch* scratch = nullptr);
// EYE_DV_DV on a quadruple: X (n × n) := identity with zero companions.
void identity(const Quad& x, int n, const Dirs& k);
// TRANSPOSE_DV_DV on quadruples: Y (n × m) := X (m × n) transposed, all four members.
void transpose(const CQuad& x, int m, int n, const Quad& y, const Dirs& k);
}  // namespace dv
