// Small whole-array matrix routines in the quadruple convention. Arrays have no leading
// dimension: an m × n argument occupies exactly m·n consecutive reals. Nothing is checked;
// sizes and counts of zero or less do nothing. No output may share storage with an input.
#pragma once

#include "accumulate.h"

// A := identity of order n.
void EYE(double* a, int n);
// A := identity, Ad (nd, n, n) := 0.
void EYE_D(double* a, double* ad, int n, int nd);
// X := identity with zero companions.
void EYE_DV_DV(double* x, double* xd0, double* xd, double* xdd, int n, int nbdirs, int nbdirs0);
// C (ma·mb × na·nb) := A ⊗ B.
void KRON(const double* a, int ma, int na, const double* b, int mb, int nb, double* c);
// C (n × m) := A (n × k) · B (k × m) with companions by the product rule.
void MATMUL_DV_DV(const double* a, const double* ad0, const double* ad, const double* add, int n, int k,
                  const double* b, const double* bd0, const double* bd, const double* bdd, int m, double* c,
                  double* cd0, double* cd, double* cdd, int nbdirs, int nbdirs0);
// B (n × m) := A (m × n) transposed, with one derivative array of nd directions.
void TRANSPOSE_D(const double* a, const double* ad, int m, int n, double* b, double* bd, int nd);
// Y (n × m) := X (m × n) transposed, all four members.
void TRANSPOSE_DV_DV(const double* x, const double* xd0, const double* xd, const double* xdd, int m, int n, double* y,
                     double* yd0, double* yd, double* ydd, int nbdirs, int nbdirs0);

namespace dv {
// MATMUL_DV_DV for a caller that knows zeros (the inner dimension is kk; k holds the direction
// counts): za and zb (null: found here) are the masks of A (n × kk) and B (kk × m); a known zero is skipped only where
// the other operand is known finite. zc, when given, receives the elements of C to which no term contributed (left
// unwritten when zc->zeros_unwritten is set: the caller then reads C only through zc) and whether the elements formed
// are finite. With want, only the wanted elements of C are formed (zc marks the others).
void matmul(const CQuad& a, const ZeroMask* za, int n, int kk, const CQuad& b, const ZeroMask* zb, int m, const Quad& c,
            ZeroMask* zc, const Dirs& k, const Wanted* want = nullptr);
// C := D − A·B with the masks of A and B as in matmul; the values are those of the product followed by
// the difference, without storing the product. With want, only the wanted elements are formed.
// formed_finite, when given, tells whether every member of every element formed is finite.
void matmul_subtract(const CQuad& d, const CQuad& a, const ZeroMask* za, int n, int kk, const CQuad& b,
                     const ZeroMask* zb, int m, const Quad& c, const Dirs& k, const Wanted* want = nullptr,
                     bool* formed_finite = nullptr);
}  // namespace dv
