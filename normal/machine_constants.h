// Machine constants of the normal-distribution routines: the integer table and the three
// double-precision constants derived from it.
#pragma once

// The i-th entry (i in 1..10) of the machine integer table: integer base, integer digits, largest
// integer, floating-point base, single-precision digits, single-precision smallest and largest
// exponents, double-precision digits, double-precision smallest and largest exponents.
// An index outside 1..10 gives 0.
int MACHINE_INT_CONST(int i);

// i <= 1: the relative spacing 2^-52; i = 2: the smallest positive normal double 2^-1022;
// i >= 3: the largest finite double. Each is built from the integer table by exact powers of the base.
double MACHINE_REAL_CONST(int i);
